"""The tray icon, its menu and the panel, against a StatusNotifierWatcher stand-in, a listener for
the taskbar launcher's signal and the real windows."""
import os
import stat
import subprocess
import time
import unittest

from tray_peers import Item, LauncherListener, Watcher
from velmio_window import APP, App, Driver, Home, geometry, press_keys, wait_for, windows

LAUNCHER_URI = "application://com.brenic.zibbo.desktop"


def focused():
    out = subprocess.run(["xdotool", "getwindowfocus", "-f"], capture_output=True, text=True).stdout.strip()
    return int(out) if out.isdigit() else None


def menu_takes_focus():
    """What a host's menu does once it opens: the focus leaves our windows (here for the root)."""
    out = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, check=True).stdout
    root = int(out.split("Window id: ")[1].split()[0], 16)
    subprocess.run(["xdotool", "windowfocus", str(root)], check=True)
    wait_for(lambda: focused() == root, 10, what="the menu's focus")
    time.sleep(0.3)  # our windows have seen it


def net_wm_state(window):
    return subprocess.run(["xprop", "-id", str(window), "_NET_WM_STATE"], capture_output=True, text=True).stdout


class TrayAndPanel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.watcher = Watcher()
        cls.launcher = LauncherListener(os.path.join(cls.home.root, "launcher.log"))
        cls.driver = Driver(cls.home)
        cls.driver.navigate("zibbo://localhost/input.html")
        wait_for(lambda: cls.driver.run("return document.body && document.body.dataset.ready === '1'"), 20,
                 what="the input page")
        path = wait_for(cls.watcher.registered, 20, what="the icon's registration")[0]
        cls.item = Item(path)

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.launcher.close()
        cls.watcher.close()
        cls.home.cleanup()

    def seen(self):
        return self.driver.run("return window.__seen || []")

    def main_window(self):
        return next(w for w in windows() if geometry(w)[2:] != (400, 560))

    def panel_window(self):
        shown = [w for w in windows() if geometry(w)[2:] == (400, 560)]
        return shown[0] if shown else None

    def icon_changes(self, before):
        return wait_for(lambda: self.item.icon_file() if self.item.icon_file() != before else None, 10,
                        what="a new icon")

    def test_icon_title_badges_and_launcher_count(self):
        item = self.item
        self.assertEqual(str(item.prop("Title")), "Velmio")
        self.assertEqual(str(item.prop("Status")), "Active")
        folder = str(item.prop("IconThemePath"))
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)

        self.assertEqual(os.path.dirname(folder), self.home.runtime)
        files, pixels = {}, {}
        for count in (7, 100, 150, 0, -3):
            before = item.icon_file()
            self.assertEqual(self.driver.invoke("set_dock_badge", {"count": count}), ("ok", None))
            files[count] = self.icon_changes(before)
            with open(files[count], "rb") as f:
                pixels[count] = f.read()
            self.assertFalse(os.path.exists(before), f"{count}: the old icon was left behind")
            self.assertEqual(os.path.dirname(files[count]), folder)
            self.assertEqual(len(os.listdir(folder)), 1, os.listdir(folder))
        self.assertEqual(len(set(files.values())), 5, "each drawing has a new name")
        self.assertEqual(pixels[100], pixels[150], "both read 99+")
        self.assertNotEqual(pixels[7], pixels[150])
        self.assertNotEqual(pixels[7], pixels[0])
        self.assertEqual(pixels[-3], pixels[0], "no badge below 1")

        expected = [
            (LAUNCHER_URI, {"count": 7, "count-visible": True}),
            (LAUNCHER_URI, {"count": 100, "count-visible": True}),
            (LAUNCHER_URI, {"count": 150, "count-visible": True}),
            (LAUNCHER_URI, {"count": 0, "count-visible": False}),
            (LAUNCHER_URI, {"count": 0, "count-visible": False}),
        ]
        try:
            wait_for(lambda: self.launcher.updates()[-5:] == expected, 10, what="the launcher signals")
        except AssertionError:
            self.assertEqual(self.launcher.updates()[-5:], expected)

    def test_hiding_the_icon_and_alert_texts_on_the_test_clock(self):
        d, item = self.driver, self.item
        d.invoke("set_dock_badge", {"count": 4})
        counted = wait_for(lambda: item.icon_file(), 10)
        self.assertEqual(d.invoke("set_menu_bar_icon", {"on": False}), ("ok", None))
        wait_for(lambda: str(item.prop("Status")) == "Passive", 10, what="the icon to hide")
        d.invoke("set_menu_bar_icon", {"on": True})
        wait_for(lambda: str(item.prop("Status")) == "Active", 10, what="the icon to show")

        d.invoke("__test_menu_bar_alert", {"text": "Ann: lunch?"})
        wait_for(lambda: item.label() == "Ann: lunch?", 10, what="the first text")
        self.assertNotEqual(item.icon_file(), counted)
        d.invoke("__test_advance_clock", {"ms": 3000})
        d.invoke("__test_menu_bar_alert", {"text": "Bo: the report"})
        wait_for(lambda: item.label() == "Bo: the report", 10, what="the second text")
        # Showing the icon again during a text leaves the text.
        d.invoke("set_menu_bar_icon", {"on": True})
        d.invoke("__test_advance_clock", {"ms": 2000})  # 5 s after the first
        time.sleep(0.3)
        self.assertEqual(item.label(), "Bo: the report")
        d.invoke("__test_advance_clock", {"ms": 2999})
        time.sleep(0.3)
        self.assertEqual(item.label(), "Bo: the report")
        d.invoke("__test_advance_clock", {"ms": 1})  # 5 s after the second
        wait_for(lambda: item.label() == "", 10, what="the count to come back")
        self.assertTrue(os.path.isfile(item.icon_file()))

    def test_settings_item_shows_the_main_window_and_asks_for_the_settings_without_a_toggle(self):
        d = self.driver
        d.run("window.__seen.length = 0")
        self.item.choose("Settings…")
        wait_for(lambda: {"event": "open-settings", "payload": None} in self.seen(), 10, what="open-settings")
        self.assertTrue(any(geometry(w)[2:] != (400, 560) for w in windows()), "the main window is shown")

    def test_panel_toggle_and_main_toggle(self):
        d, item = self.driver, self.item
        main = self.main_window()
        self.assertEqual(list(item.menu_items()), ["Panel", "Main Window", "Settings…", "Quit"])

        # By the pointer near the bottom-right corner of the 1600 x 1000 screen: kept 6 px inside
        # the right edge, and above the pointer since it would run off the bottom.
        subprocess.run(["xdotool", "mousemove", "1500", "900"], check=True)
        item.choose("Panel")
        panel = wait_for(self.panel_window, 10, what="the panel")
        self.assertEqual(geometry(panel), (1600 - 406, 900 - 560, 400, 560))
        wait_for(lambda: focused() == panel, 10, what="the panel's focus")
        state = net_wm_state(panel)
        for atom in ("ABOVE", "STICKY", "SKIP_TASKBAR", "SKIP_PAGER"):
            self.assertIn("_NET_WM_STATE_" + atom, state)
        # No title bar (Motif decorations 0) and a fixed size.
        hints = subprocess.run(["xprop", "-id", str(panel), "_MOTIF_WM_HINTS", "WM_NORMAL_HINTS"], capture_output=True,
                               text=True).stdout
        self.assertIn("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0", hints)
        self.assertIn("program specified minimum size: 400 by 560", hints)
        self.assertIn("program specified maximum size: 400 by 560", hints)
        self.assertNotIn("SKIP_TASKBAR", net_wm_state(main))
        # The dock icon switch is the main window's taskbar entry. Without a window manager the
        # state reaches the window's property when it is mapped: hidden and shown again.
        for on, check in ((False, self.assertIn), (True, self.assertNotIn)):
            d.invoke("set_dock_icon", {"on": on})
            d.invoke("hide_this_window")
            wait_for(lambda: main not in windows(), 10, what="the main window to hide")
            d.invoke("show_main_window")
            wait_for(lambda: main in windows(), 10, what="the main window to show")
            check("SKIP_TASKBAR", net_wm_state(main), on)

        # The panel shares the main window's local storage.
        d.run("localStorage.setItem('shared', 'from the main window')")
        # The other view learns of the write a moment later: ask until it has.
        def answered():
            d.run("window.__VELMIO__.emitTo('panel', 'ask-panel', 'shared')")
            time.sleep(0.2)
            return {"event": "panel-answer", "payload": {"stored": "from the main window"}} in self.seen()
        wait_for(answered, 10, what="the panel's answer")

        # Ctrl+comma in the panel: the main window shows and its page hears the accelerator's
        # "open-settings".
        press_keys(panel, "ctrl+comma")
        wait_for(lambda: {"event": "open-settings", "payload": {"toggle": True}} in self.seen(), 10, what="open-settings")
        wait_for(lambda: focused() == main, 10, what="the main window's focus")

        # Back and forward buttons over the panel travel nowhere.
        subprocess.run(["xdotool", "windowfocus", "--sync", str(panel)], check=True)
        subprocess.run(["xdotool", "mousemove", "--window", str(panel), "200", "300", "click", "8"], check=True)
        time.sleep(0.5)
        self.assertFalse([e for e in self.seen() if e.get("event") == "travel"])

        # The panel had the focus when the menu opened: the toggle hides it.
        subprocess.run(["xdotool", "windowfocus", "--sync", str(panel)], check=True)
        wait_for(lambda: focused() == panel, 10, what="the panel's focus")
        item.choose("Panel", while_open=menu_takes_focus)
        wait_for(lambda: self.panel_window() is None, 10, what="the panel to hide")
        # The icon's secondary activation (a middle click) is the same toggle.
        item.middle_click()
        wait_for(lambda: focused() == self.panel_window(), 10, what="the panel by a middle click")
        item.middle_click()
        wait_for(lambda: self.panel_window() is None, 10, what="the panel to hide again")

        # The main toggle hides a main window that had the focus, and shows one that had not.
        subprocess.run(["xdotool", "windowfocus", "--sync", str(main)], check=True)
        wait_for(lambda: focused() == main, 10, what="the main window's focus")
        item.choose("Main Window", while_open=menu_takes_focus)
        wait_for(lambda: main not in windows(), 10, what="the main window to hide")
        item.choose("Main Window")
        wait_for(lambda: main in windows(), 10, what="the main window to show")
        wait_for(lambda: focused() == main, 10, what="the main window's focus")



class WithoutAWatcher(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.watcher = None
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.stop()
        if self.watcher:
            self.watcher.close()
        self.home.cleanup()

    def test_the_app_runs_and_registers_once_a_watcher_starts(self):
        self.app = App(self.home, "--background")
        self.app.wait_log("test hold started")
        time.sleep(1)
        self.assertIsNone(self.app.proc.poll())
        self.watcher = Watcher()
        [path] = wait_for(self.watcher.registered, 20, what="the icon's registration")
        # A second launch still shows the main window.
        second = subprocess.run([APP], env=self.home.env(), capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        wait_for(windows, 10, what="the main window again")
        # "Quit" ends the app at once, although a command worker is still busy.
        Item(path).choose("Quit")
        self.assertEqual(self.app.proc.wait(10), 0)


class Restart(unittest.TestCase):
    def test_local_storage_lasts_across_a_restart_for_both_windows(self):
        home = Home()
        watcher = Watcher()
        try:
            d = Driver(home)
            d.run("localStorage.setItem('kept', 'written before the restart')")
            self.assertEqual(d.invoke("call", {"cmd": "set_setting", "args": {"key": "show_in_menu_bar", "value": "off"}})[0],
                             "ok")
            d.close()
            d = Driver(home)
            try:
                # The icon starts hidden when "show_in_menu_bar" is off.
                path = wait_for(lambda: watcher.registered()[1:], 20, what="the icon's second registration")[0]
                self.assertEqual(str(Item(path).prop("Status")), "Passive")
                self.assertEqual(d.run("return localStorage.getItem('kept')"), "written before the restart")
                d.run("window.__seen = []; window.__VELMIO__.listen('panel-answer', p => window.__seen.push(p));")

                # The panel's page loads after the main page's (at the latest a few seconds after the
                # start): until it listens, the question is asked again.
                def answered():
                    d.run("window.__VELMIO__.emitTo('panel', 'ask-panel', 'kept')")
                    return {"stored": "written before the restart"} in d.run("return window.__seen")
                wait_for(answered, 20, step=0.5, what="the panel's answer")
            finally:
                d.close()
        finally:
            watcher.close()
            home.cleanup()


if __name__ == "__main__":
    unittest.main()
