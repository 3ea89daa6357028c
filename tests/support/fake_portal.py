#!/usr/bin/python3
"""A desktop portal that offers only GlobalShortcuts, on the session bus, for
tests. It checks the calls as a portal would (request and session paths made
of the caller's name and its tokens, a session that exists and is open) and
keeps them; the test reads them with Calls() and presses a shortcut with
Activate(id) (on the newest open session) or ActivateOn(session, id).

Answers come as Response signals after the call's reply, as a portal's do.
"""
import json

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
CONTROL = "test.FakePortal"


def sender_part(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.path = path
        self.portal = portal
        self.open = True

    @dbus.service.method("org.freedesktop.portal.Session", in_signature="", out_signature="")
    def Close(self):
        self.open = False
        self.portal.calls.append({"call": "Close", "session": self.path})
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.calls = []
        self.errors = []
        self.sessions = {}
        self.refusal = ""

    def answer(self, sender, token, response, results):
        path = f"{PATH}/request/{sender_part(sender)}/{token}"
        request = Request(self.bus, path)

        def send():
            request.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        GLib.timeout_add(20, send)
        return dbus.ObjectPath(path)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SHORTCUTS and name == "version":
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        if self.refusal:
            raise dbus.exceptions.DBusException(self.refusal, name="org.freedesktop.portal.Error.Failed")
        token = str(options.get("handle_token", ""))
        session_token = str(options.get("session_handle_token", ""))
        if not token or not session_token:
            self.errors.append("CreateSession without handle_token or session_handle_token")
        path = f"{PATH}/session/{sender_part(sender)}/{session_token}"
        if path in self.sessions and self.sessions[path].open:
            self.errors.append("CreateSession for an open session " + path)
        self.sessions[path] = Session(self.bus, path, self)
        self.calls.append({"call": "CreateSession", "session": path})
        return self.answer(sender, token, 0, {"session_handle": dbus.String(path)})

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
        session = str(session)
        if session not in self.sessions or not self.sessions[session].open:
            self.errors.append("BindShortcuts on a session that is not open: " + session)
        listed = {str(id): {str(k): str(v) for k, v in opts.items()} for id, opts in shortcuts}
        self.calls.append({"call": "BindShortcuts", "session": session, "shortcuts": listed})
        token = str(options.get("handle_token", ""))
        bound = [(id, {"description": opts.get("description", ""),
                       "trigger_description": opts.get("preferred_trigger", "")})
                 for id, opts in listed.items()]
        return self.answer(sender, token, 0, {"shortcuts": dbus.Array(bound, signature="(sa{sv})")})

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps({"calls": self.calls, "errors": self.errors})

    # As xdg-desktop-portal does when it cannot tell which program asks.
    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def RefuseSessions(self, message):
        self.refusal = str(message)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="b")
    def Activate(self, shortcut):
        open_sessions = [path for path, session in self.sessions.items() if session.open]
        if not open_sessions:
            return False
        self.ActivateOn(open_sessions[-1], shortcut)
        return True

    @dbus.service.method(CONTROL, in_signature="os", out_signature="")
    def ActivateOn(self, session, shortcut):
        self.Activated(dbus.ObjectPath(session), shortcut, dbus.UInt64(0), dbus.Dictionary({}, signature="sv"))


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus)
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    print("fake portal ready", flush=True)
    loop = GLib.MainLoop()
    try:
        loop.run()
    finally:
        del name, portal


if __name__ == "__main__":
    main()
