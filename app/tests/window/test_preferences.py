"""The device preference pages in the real window: "Open at login" writing and removing the
autostart entry, the tray switch hiding and showing the icon (the tray watcher stand-in), "Send a
test" reaching a python3-dbusmock notification daemon, and choosing the Glass tone playing it once
(the test-kind app records tones instead of playing them). The built front end over the real core
with one inbox on a throw-away Dovecot, under a temporary XDG_CONFIG_HOME."""
import os
import time
import unittest

import test_settings_pages
from test_login import entry_path
from test_notify import WORKING, Daemon, close_all
from test_reader import open_synced_inbox
from tray_peers import Item, Watcher
from velmio_window import APP, Dovecot, Driver, Home, wait_for, windows


class PreferencePages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.dovecot = Dovecot()
        cls.watcher = Watcher()
        cls.daemon = None
        cls.driver = None
        try:
            account = cls.dovecot.add_u1()
            cls.dovecot.ask({"deliver": "u1", "folder": "INBOX", "message": (
                "From: Ann Lee <ann@example.org>\r\nTo: u1@example.org\r\nSubject: Hello\r\n"
                "Message-ID: <prefs-1@example.org>\r\nContent-Type: text/plain\r\n\r\nHi.\r\n")})
            cls.daemon = Daemon("body actions sound")
            cls.driver = Driver(cls.home, binary=APP, wait_ready=False)
            open_synced_inbox(cls.driver, account)
            path = wait_for(cls.watcher.registered, 20, what="the icon's registration")[0]
            cls.item = Item(path)
            [cls.window] = wait_for(lambda: windows() or None, 10, what="the main window")
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        close_all(cls.driver, cls.daemon, cls.watcher, cls.dovecot)
        cls.home.cleanup()

    def setUp(self):
        # Each case starts more than 2 s after the last sound.
        self.driver.invoke("__test_advance_clock", {"ms": 6000})

    def stored(self, key):
        status, settings = self.driver.invoke("call", {"cmd": "app_settings", "args": {}})
        self.assertEqual(status, "ok", settings)
        return settings.get(key)

    # The settings suite's real clicks: on an element by its text, and on a page of the navigation.
    click_text = test_settings_pages.SettingsPages.click_text
    open_page = test_settings_pages.SettingsPages.open_page

    def flip(self, label, key, to):
        self.driver.click(f"[role=switch][aria-label='{label}']")
        wait_for(lambda: self.stored(key) == to, 10, what=f"{key} {to}")

    def test_open_at_login_writes_and_removes_the_autostart_entry(self):
        self.open_page("General")
        self.assertFalse(os.path.exists(entry_path(self.home)))
        self.flip("Open at login", "open_at_login", "on")
        wait_for(lambda: os.path.isfile(entry_path(self.home)), 10, what="the autostart entry")
        self.flip("Open at login", "open_at_login", "off")
        wait_for(lambda: not os.path.exists(entry_path(self.home)), 10, what="the entry removed")

    def test_the_tray_switch_hides_and_shows_the_icon(self):
        self.open_page("General")
        self.assertEqual(str(self.item.prop("Status")), "Active")
        self.flip("Show in the tray", "show_in_menu_bar", "off")
        wait_for(lambda: str(self.item.prop("Status")) == "Passive", 10, what="the icon to hide")
        # With the tray off, the taskbar switch can't go off too.
        self.assertTrue(self.driver.run("return document.querySelector(\"[role=switch][aria-label='Show in the taskbar']\").disabled"))
        self.flip("Show in the tray", "show_in_menu_bar", "on")
        wait_for(lambda: str(self.item.prop("Status")) == "Active", 10, what="the icon to show")

    def test_send_a_test_reaches_the_notification_daemon(self):
        self.open_page("Notifications")
        before = len(self.daemon.notes())
        self.click_text(".settings button", "Send a test")
        note = self.daemon.next_note(before)
        self.assertEqual(note["body"], WORKING)

    def test_choosing_glass_plays_it_once(self):
        d = self.driver
        d.invoke("call", {"cmd": "set_setting", "args": {"key": "alert_tone", "value": "Chime"}})
        self.open_page("Notifications")
        wait_for(lambda: d.run("return !!document.querySelector(\"button[aria-label='Sound']\")"), 10, what="the Sound row")
        before = d.invoke("__test_tones")[1]
        d.click("button[aria-label='Sound']")
        self.click_text("[role=menuitem]", "Glass")
        wait_for(lambda: self.stored("alert_tone") == "Glass", 10, what="Glass stored")
        wait_for(lambda: len(d.invoke("__test_tones")[1]) > len(before), 10, what="the tone")
        time.sleep(0.5)
        self.assertEqual(d.invoke("__test_tones")[1][len(before):],
                         [os.path.join(self.home.folder, "sounds", "Tobri Glass.wav")])
        # The same tone again plays nothing.
        d.click("button[aria-label='Sound']")
        self.click_text("[role=menuitem]", "Glass")
        time.sleep(0.5)
        self.assertEqual(len(d.invoke("__test_tones")[1]), len(before) + 1)


if __name__ == "__main__":
    unittest.main()
