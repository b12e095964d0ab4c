#!/usr/bin/python3
"""A minimal tray host on the session bus, as a desktop's panel would be one.

  tray_host.py watch FILE          owns org.kde.StatusNotifierWatcher and writes each registered
                                   item ("<bus name> <object path>") to FILE, one a line
  tray_host.py describe FILE       prints the last item's Id, Title and menu labels as JSON
  tray_host.py click FILE LABEL    clicks the menu item with this label, as a user would
"""
import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def watch(path):
    items = []
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)

    def on_call(conn, sender, obj, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            arg = params.unpack()[0]
            item = f"{sender} {arg}" if arg.startswith("/") else f"{arg} /StatusNotifierItem"
            items.append(item)
            with open(path, "a") as f:
                f.write(item + "\n")
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
        invocation.return_value(None)

    def on_get(conn, sender, obj, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def on_bus(conn, name):
        conn.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)

    open(path, "w").close()
    Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                     on_bus, None, lambda *a: sys.exit(1))
    GLib.MainLoop().run()


def last_item(path):
    with open(path) as f:
        lines = [l.split() for l in f if l.strip()]
    if not lines:
        sys.exit("no tray item registered")
    return lines[-1]


def prop(bus, name, path, iface, key):
    v = bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (iface, key)),
                      None, Gio.DBusCallFlags.NONE, 5000, None)
    return v.unpack()[0]


def menu_items(bus, name, menu_path):
    layout = bus.call_sync(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None).unpack()[1]
    out = []
    for child in layout[2]:
        cid, props, _ = child
        if props.get("visible", True):
            out.append((cid, props.get("label", "")))
    return out


def main():
    cmd, path = sys.argv[1], sys.argv[2]
    if cmd == "watch":
        return watch(path)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    name, obj = last_item(path)
    iface = "org.kde.StatusNotifierItem"
    menu_path = prop(bus, name, obj, iface, "Menu")
    items = menu_items(bus, name, menu_path)
    if cmd == "describe":
        print(json.dumps({"id": prop(bus, name, obj, iface, "Id"), "title": prop(bus, name, obj, iface, "Title"),
                          "items": [label for _, label in items]}, ensure_ascii=False))
    elif cmd == "click":
        for cid, label in items:
            if label == sys.argv[3]:
                bus.call_sync(name, menu_path, "com.canonical.dbusmenu", "Event",
                              GLib.Variant("(isvu)", (cid, "clicked", GLib.Variant("i", 0), 0)), None,
                              Gio.DBusCallFlags.NONE, 5000, None)
                return
        sys.exit(f"no menu item {sys.argv[3]!r} among {items}")


if __name__ == "__main__":
    main()
