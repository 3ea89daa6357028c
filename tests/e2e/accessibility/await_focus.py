#!/usr/bin/python3
"""Waits, up to a minute, for a program to tell screen readers that a control
took the focus, as they hear it over AT-SPI: a focus event from the process
for a control with the role and name given. Then walks the window the control
is in as walk_window.py does; this finds popups too, which Qt leaves out of the
program's list of windows. Writes "listening" to the file given once it
listens, so that the caller acts only then.

    await_focus.py <pid> "<role>:<name>" <ready file>
"""
import os
import sys

import pyatspi
from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from walk_window import inspect_window  # noqa: E402

pid, expected, ready = int(sys.argv[1]), sys.argv[2], sys.argv[3]
role, _, name = expected.partition(":")
heard = []


def on_focus(event):
    source = event.source
    try:
        if event.detail1 != 1 or source.get_process_id() != pid:
            return
        if source.getRoleName() == role and source.name == name:
            heard.append(source)
            pyatspi.Registry.stop()
    except Exception:  # a control gone while asked
        pass


def give_up():
    pyatspi.Registry.stop()
    return False


pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
with open(ready, "w") as file:
    file.write("listening\n")
GLib.timeout_add_seconds(60, give_up)
pyatspi.Registry.start()
if not heard:
    print(f"no focus event for {expected}")
    sys.exit(1)
window = heard[0]
while window.parent is not None and window.parent.getRole() != pyatspi.ROLE_APPLICATION:
    window = window.parent
faults = inspect_window(window, expected)
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
