#!/usr/bin/python3
"""Walks the accessible tree of one window of a running program, as a screen
reader sees it over AT-SPI, and reports what a screen-reader user could not
use: a window that is not a frame or dialog, a focusable control without a
name, or with a role that says nothing (filler, panel, unknown), a button or
check box that cannot be pressed, and more than one thing claiming the focus.

    walk_window.py <pid> <window name> [expected focus: "<role>" or "<role>:<name>"]

Waits up to a minute for the window to appear and for the focus to settle on
what is expected. Prints one line per fault; the exit status is 1 when there
are faults, 2 when the window never appeared.
"""
import sys
import time

import pyatspi

# Roles that tell a user nothing about what a focusable thing does.
MEANINGLESS = {
    pyatspi.ROLE_FILLER,
    pyatspi.ROLE_PANEL,
    pyatspi.ROLE_UNKNOWN,
    pyatspi.ROLE_REDUNDANT_OBJECT,
    pyatspi.ROLE_INVALID,
}
PRESSABLE = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON}
PRESS_ACTIONS = {"press", "click", "toggle", "activate"}
WINDOW_ROLES = {pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG}
# Long lists are looked at in their first rows only: they are all made alike.
ROWS_LOOKED_AT = 12


# The shown window of that name; the active one where several share it.
def find_window(pid, title):
    shown = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.get_process_id() != pid:
            continue
        for window in app:
            if window is not None and window.name == title and window.getState().contains(pyatspi.STATE_SHOWING):
                shown.append(window)
    active = [window for window in shown if window.getState().contains(pyatspi.STATE_ACTIVE)]
    return (active or shown or [None])[0]


def describe(node):
    return f"{node.getRoleName()} {node.name!r}"


def action_names(node):
    try:
        actions = node.queryAction()
    except NotImplementedError:
        return []
    return [actions.getName(i).lower() for i in range(actions.nActions)]


def walk(node, path, faults, focused):
    states = node.getState()
    if not states.contains(pyatspi.STATE_SHOWING):
        return
    here = f"{path} > {describe(node)}"
    if states.contains(pyatspi.STATE_FOCUSABLE):
        if not node.name.strip():
            faults.append(f"unnamed focusable control: {here} (description {node.description!r})")
        if node.getRole() in MEANINGLESS:
            faults.append(f"focusable control with the role {node.getRoleName()}: {here}")
        if node.getRole() in PRESSABLE and states.contains(pyatspi.STATE_ENABLED) and not PRESS_ACTIONS & set(action_names(node)):
            faults.append(f"{node.getRoleName()} that cannot be pressed: {here} (actions {action_names(node)})")
        # A tab bar's selected tab is left out: Qt says it has the focus
        # whenever it is selected. A focused list's row stands for its list.
        if states.contains(pyatspi.STATE_FOCUSED) and node.getRole() != pyatspi.ROLE_PAGE_TAB:
            if focused and focused[-1] == node.parent:
                focused.pop()
            focused.append(node)
    children = list(node)
    if node.getRole() in (pyatspi.ROLE_LIST, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE):
        children = children[:ROWS_LOOKED_AT]
    for child in children:
        if child is not None:
            walk(child, here, faults, focused)


def matches(node, expected):
    role, _, name = expected.partition(":")
    return node.getRoleName() == role and (not name or node.name == name)


def inspect(pid, title, expected):
    window = find_window(pid, title)
    if window is None:
        return None
    return inspect_window(window, expected)


def inspect_window(window, expected):
    title = window.name
    faults, focused = [], []
    if window.getRole() not in WINDOW_ROLES:
        faults.append(f"window {title!r} has the role {window.getRoleName()}, not frame or dialog")
    for child in window:
        if child is not None:
            walk(child, describe(window), faults, focused)
    if len(focused) > 1:
        faults.append("more than one control claims the focus: " + ", ".join(describe(n) for n in focused))
    if expected and not (len(focused) == 1 and matches(focused[0], expected)):
        faults.append(f"the focus is on {[describe(n) for n in focused]}, expected {expected}")
    return faults


def main():
    pid, title = int(sys.argv[1]), sys.argv[2]
    expected = sys.argv[3] if len(sys.argv) > 3 else ""
    faults = None
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            faults = inspect(pid, title, expected)
        except Exception as error:  # a window that changes while walked
            faults = [f"walk failed: {error}"]
        if faults == []:
            break
        time.sleep(0.2)
    if faults is None:
        print(f"window {title!r} of process {pid} did not appear")
        return 2
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
