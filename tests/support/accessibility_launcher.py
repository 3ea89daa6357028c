#!/usr/bin/python3
"""Announces a private accessibility bus on the session bus, as the desktop's
bus launcher does: org.a11y.Bus answers GetAddress with the address given, and
its org.a11y.Status says that accessibility and a screen reader are on, which
is what makes Qt programs publish their windows.

    accessibility_launcher.py <accessibility bus address>
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.a11y.Bus"
PATH = "/org/a11y/bus"
STATUS = "org.a11y.Status"


class Launcher(dbus.service.Object):
    def __init__(self, bus, address):
        super().__init__(bus, PATH)
        self.address = address

    @dbus.service.method("org.a11y.Bus", in_signature="", out_signature="s")
    def GetAddress(self):
        return self.address

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != STATUS:
            raise dbus.exceptions.DBusException("org.freedesktop.DBus.Error.UnknownInterface", interface)
        return {"IsEnabled": dbus.Boolean(True), "ScreenReaderEnabled": dbus.Boolean(True)}


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    launcher = Launcher(bus, sys.argv[1])
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    GLib.MainLoop().run()
    del launcher, name


if __name__ == "__main__":
    main()
