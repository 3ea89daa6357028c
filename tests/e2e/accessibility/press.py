#!/usr/bin/python3
"""Presses a control as a screen reader does, through its AT-SPI press action:
the first control with the role and name given in the shown window of that
name. Waits up to a minute for it; exits 1 when it never came or cannot be
pressed.

    press.py <pid> <window name> "<role>:<name>"
"""
import sys
import time

import pyatspi


def find(node, role, name):
    if node.getRoleName() == role and node.name == name:
        return node
    for child in node:
        found = child and find(child, role, name)
        if found:
            return found
    return None


def main():
    pid, title = int(sys.argv[1]), sys.argv[2]
    role, _, name = sys.argv[3].partition(":")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is None or app.get_process_id() != pid:
                continue
            for window in app:
                control = window is not None and window.name == title and find(window, role, name)
                if control:
                    actions = control.queryAction()
                    names = [actions.getName(i).lower() for i in range(actions.nActions)]
                    return 0 if "press" in names and actions.doAction(names.index("press")) else 1
        time.sleep(0.1)
    return 1


if __name__ == "__main__":
    sys.exit(main())
