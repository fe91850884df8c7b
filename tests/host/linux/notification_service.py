#!/usr/bin/python3
"""A small freedesktop Notifications service for the host tests.

Serves org.freedesktop.Notifications on the session bus it is started on,
writes every call as a JSON line to the log file, and offers a control
interface (dev.pellix.Test) with Click(id) and Expire(id), which emit the
service's own ActionInvoked / NotificationClosed signals, as a desktop does
when a user clicks a notification or it times out.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.freedesktop.Notifications"


class Service(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log = log
        self.next_id = 0
        self.open = set()

    def record(self, **entry):
        self.log.write(json.dumps(entry, ensure_ascii=False) + "\n")
        self.log.flush()

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.next_id += 1
        self.open.add(self.next_id)
        self.record(call="Notify", id=self.next_id, app=str(app), summary=str(summary), body=str(body),
                    actions=[str(a) for a in actions], timeout=int(timeout),
                    hints={str(k): str(v) for k, v in hints.items()})
        return self.next_id

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.record(call="CloseNotification", id=int(nid))
        if nid in self.open:
            self.open.discard(nid)
            self.NotificationClosed(nid, 3)

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["pellix-test-notifications", "pellix", "1", "1.2"]

    @dbus.service.signal(IFACE, signature="us")
    def ActionInvoked(self, nid, key):
        pass

    @dbus.service.signal(IFACE, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.method("dev.pellix.Test", in_signature="u", out_signature="")
    def Click(self, nid):
        self.ActionInvoked(nid, "default")

    @dbus.service.method("dev.pellix.Test", in_signature="u", out_signature="")
    def Expire(self, nid):
        self.open.discard(nid)
        self.NotificationClosed(nid, 1)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    log = open(sys.argv[1], "a", encoding="utf-8")
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    Service(bus, log)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
