"""Peers of the tray icon for the window tests, on the session bus of `run`: a StatusNotifierWatcher
from python3-dbusmock, a reader of the icon's properties and its menu (python3-dbus), and a
listener for the taskbar launcher's signal (dbus-monitor)."""
import os
import re
import subprocess
import time

import dbus

from velmio_window import end_process, wait_for

APP_NAME = "com.brenic.zibbo"
ITEM_IFACE = "org.kde.StatusNotifierItem"
WATCHER = "org.kde.StatusNotifierWatcher"
MENU_IFACE = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"


class Watcher:
    """A StatusNotifierWatcher with a host: items register with it; their calls are kept."""

    def __init__(self):
        self.bus = dbus.SessionBus()
        template = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sni_watcher.py")
        self.proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", "-t", template],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.bus.name_has_owner(WATCHER), 20, what="the watcher stand-in")
        self.mock = dbus.Interface(self.bus.get_object(WATCHER, "/StatusNotifierWatcher"), "org.freedesktop.DBus.Mock")

    def registered(self):
        """The paths (or names) items registered, in order."""
        return [str(args[0]) for _, method, args in self.mock.GetCalls() if method == "RegisterStatusNotifierItem"]

    def close(self):
        end_process(self.proc)


class Item:
    """The app's StatusNotifierItem, read over D-Bus."""

    def __init__(self, path):
        self.bus = dbus.SessionBus()
        self.obj = self.bus.get_object(APP_NAME, path if path.startswith("/") else "/StatusNotifierItem")

    def prop(self, name):
        return self.obj.Get(ITEM_IFACE, name, dbus_interface=PROPS)

    def icon_file(self):
        return os.path.join(str(self.prop("IconThemePath")), str(self.prop("IconName")) + ".png")

    def label(self):
        return str(self.prop("XAyatanaLabel"))

    def _menu(self):
        return self.bus.get_object(APP_NAME, str(self.prop("Menu")))

    def menu_items(self):
        """{label: id} of the menu's top level."""
        _, layout = self._menu().GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU_IFACE)
        items = {}
        for child in layout[2]:
            item_id, props = child[0], child[1]
            if "label" in props:
                items[str(props["label"])] = int(item_id)
        return items

    def choose(self, label, time_stamp=0):
        """What a tray host does when the user opens the menu and picks an item."""
        menu = self._menu()
        item_id = self.menu_items()[label]
        menu.AboutToShow(dbus.Int32(0), dbus_interface=MENU_IFACE)
        menu.Event(dbus.Int32(0), "opened", dbus.String("", variant_level=1), dbus.UInt32(time_stamp),
                   dbus_interface=MENU_IFACE)
        menu.Event(dbus.Int32(item_id), "clicked", dbus.String("", variant_level=1), dbus.UInt32(time_stamp),
                   dbus_interface=MENU_IFACE)
        menu.Event(dbus.Int32(0), "closed", dbus.String("", variant_level=1), dbus.UInt32(time_stamp),
                   dbus_interface=MENU_IFACE)


class LauncherListener:
    """Collects the com.canonical.Unity.LauncherEntry Update signals on the bus."""

    SIGNAL = re.compile(r"member=Update\n(.*?)(?=\n\S|\Z)", re.S)

    def __init__(self, log_path):
        self.log_path = log_path
        self.log = open(log_path, "w")
        self.proc = subprocess.Popen(["dbus-monitor", "--session", "type='signal',interface='com.canonical.Unity.LauncherEntry'"],
                                     stdout=self.log, stderr=subprocess.DEVNULL)
        time.sleep(0.5)  # the match rule is in place

    def updates(self):
        """[(app uri, {"count": int, "count-visible": bool})] in order."""
        with open(self.log_path) as f:
            text = f.read()
        found = []
        for body in self.SIGNAL.findall(text):
            uri = re.search(r'string "([^"]*)"', body)
            count = re.search(r'string "count"\s+variant\s+int64 (-?\d+)', body)
            visible = re.search(r'string "count-visible"\s+variant\s+boolean (true|false)', body)
            if uri and count and visible:
                found.append((uri.group(1), {"count": int(count.group(1)), "count-visible": visible.group(1) == "true"}))
        return found

    def close(self):
        end_process(self.proc)
        self.log.close()
