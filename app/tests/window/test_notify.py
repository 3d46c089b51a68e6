"""Desktop notifications from the real app: a python3-dbusmock notification daemon on the run's
session bus (its capabilities set per case), the tray watcher stand-in for the text beside the
icon, and a throw-away Dovecot for real new mail. Sounds are recorded by the test-kind app
(__test_tones) instead of played, and its 2-second rule runs on the test clock."""
import hashlib
import json
import os
import subprocess
import time
import unittest
from email.utils import formatdate

import dbus

from tray_peers import Item, Watcher
from velmio_window import APP, App, Dovecot, Driver, Home, end_process, geometry, wait_for, windows

HERE = os.path.dirname(os.path.abspath(__file__))
SOUNDS = os.path.join(HERE, "..", "..", "data", "sounds")
SERVICE = "org.freedesktop.Notifications"
WORKING = "Notifications are working."


def input_page(home):
    """The test-kind app through WebKitWebDriver, on the page that records the shell's events."""
    d = Driver(home)
    d.navigate("zibbo://localhost/input.html")
    wait_for(lambda: d.run("return document.body && document.body.dataset.ready === '1'"), 20, what="the input page")
    return d


def close_all(*peers):
    """Closes what a test class started, in order; None stands for what never started."""
    for peer in peers:
        if peer:
            peer.close()


class Daemon:
    """The notification daemon template of python3-dbusmock with the given capabilities."""

    def __init__(self, capabilities):
        self.bus = dbus.SessionBus()
        params = json.dumps({"capabilities": capabilities})
        self.proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon",
                                      "-p", params], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.bus.name_has_owner(SERVICE), 20, what="the notification daemon")
        obj = self.bus.get_object(SERVICE, "/org/freedesktop/Notifications")
        self.mock = dbus.Interface(obj, "org.freedesktop.DBus.Mock")

    def calls(self, method):
        return [args for _, name, args in self.mock.GetCalls() if name == method]

    def notes(self):
        """Each Notify as a dict, with the id the daemon gave it (1, 2, ... in order)."""
        out = []
        for n, args in enumerate(self.calls("Notify"), 1):
            _, _, _, summary, body, actions, hints, _ = args
            out.append({"id": n, "summary": str(summary), "body": str(body), "actions": [str(a) for a in actions],
                        "hints": {str(k): (bool(v) if isinstance(v, dbus.Boolean) else str(v)) for k, v in hints.items()}})
        return out

    def next_note(self, before):
        return wait_for(lambda: self.notes()[before] if len(self.notes()) > before else None, 20,
                        what="a notification")

    def click(self, note_id):
        self.mock.EmitSignal(SERVICE, "ActionInvoked", "us", [dbus.UInt32(note_id), "default"])

    def close(self):
        end_process(self.proc)
        wait_for(lambda: not self.bus.name_has_owner(SERVICE), 20, what="the daemon to leave the bus")


class Notifications(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.watcher = Watcher()
        cls.daemon = Daemon("body actions sound")
        cls.driver = None
        try:
            cls.driver = input_page(cls.home)
            path = wait_for(cls.watcher.registered, 20, what="the icon's registration")[0]
            cls.item = Item(path)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        close_all(cls.driver, cls.daemon, cls.watcher)
        cls.home.cleanup()

    def setUp(self):
        # Every case starts more than 2 s after the last sound, with no text beside the icon.
        self.driver.invoke("__test_advance_clock", {"ms": 6000})
        wait_for(lambda: self.item.label() == "", 10, what="no text beside the icon")

    def call(self, cmd, args=None):
        status, answer = self.driver.invoke("call", {"cmd": cmd, "args": args or {}})
        self.assertEqual(status, "ok", answer)
        return answer

    def setting(self, key, value):
        self.call("set_setting", {"key": key, "value": value})

    def alert_test(self):
        before = len(self.daemon.notes())
        self.assertEqual(self.call("alert_test"), {"sent": True})
        return self.daemon.next_note(before)

    def tones(self):
        return self.driver.invoke("__test_tones")[1]

    def tone_path(self, name="Chime"):
        return os.path.join(self.home.folder, "sounds", f"Tobri {name}.wav")

    def test_alert_test_posts_with_our_tone_and_shows_the_tray_text_for_five_seconds(self):
        d, item = self.driver, self.item
        path = self.tone_path()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"an old tone of another size")
        note = self.alert_test()
        self.assertEqual(note["summary"], "Velmio")
        self.assertEqual(note["body"], WORKING)
        self.assertEqual(note["hints"].get("sound-file"), path)
        self.assertEqual(note["hints"].get("desktop-entry"), "com.brenic.zibbo")
        self.assertNotIn("suppress-sound", note["hints"])
        self.assertEqual(note["actions"][0], "default")
        with open(os.path.join(SOUNDS, "Chime.wav"), "rb") as f, open(path, "rb") as g:
            self.assertEqual(g.read(), f.read(), "the file of another size was replaced by our tone")
        self.assertEqual([n for n in os.listdir(os.path.dirname(path)) if ".part-" in n], [])

        wait_for(lambda: item.label() == "Velmio \u00b7 " + WORKING, 10, what="the tray text")
        d.invoke("__test_advance_clock", {"ms": 4999})
        time.sleep(0.3)
        self.assertEqual(item.label(), "Velmio \u00b7 " + WORKING)
        d.invoke("__test_advance_clock", {"ms": 1})
        wait_for(lambda: item.label() == "", 10, what="the text to go")

    def test_a_second_alert_within_two_seconds_is_silent_and_an_equal_size_file_is_kept(self):
        self.alert_test()
        second = self.alert_test()
        self.assertIs(second["hints"].get("suppress-sound"), True)
        self.assertNotIn("sound-file", second["hints"])

        path = self.tone_path()
        size = os.path.getsize(path)
        with open(path, "wb") as f:
            f.write(b"\0" * size)
        self.driver.invoke("__test_advance_clock", {"ms": 2000})
        third = self.alert_test()
        self.assertEqual(third["hints"].get("sound-file"), path)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"\0" * size, "a file of the same size is left as it is")
        os.remove(path)

    def test_the_desktops_own_sound_and_no_tray_text_when_it_is_off(self):
        self.setting("alert_tone", "Mac Mail")
        self.addCleanup(self.setting, "alert_tone", "Chime")
        note = self.alert_test()
        self.assertEqual(note["hints"].get("sound-name"), "message-new-email")
        self.assertNotIn("sound-file", note["hints"])

        self.setting("alert_menu_bar", "off")
        self.addCleanup(self.setting, "alert_menu_bar", "on")
        self.driver.invoke("__test_advance_clock", {"ms": 6000})
        wait_for(lambda: self.item.label() == "", 10, what="the earlier text to go")
        note = self.alert_test()
        self.assertEqual(note["body"], WORKING)
        time.sleep(0.5)
        self.assertEqual(self.item.label(), "", "no text beside the icon")

    def test_a_click_without_a_conversation_shows_the_main_window_and_the_page_gets_null(self):
        d = self.driver
        note = self.alert_test()
        main = next(w for w in windows() if geometry(w)[2:] != (400, 560))
        self.assertEqual(d.invoke("hide_this_window", {}), ("ok", None))
        wait_for(lambda: main not in windows(), 10, what="the main window to hide")
        d.run("window.__seen.length = 0")
        self.daemon.click(note["id"])
        wait_for(lambda: {"event": "banner-clicked", "payload": None} in d.run("return window.__seen"), 10,
                 what="banner-clicked")
        wait_for(lambda: main in windows(), 10, what="the main window")
        self.assertEqual(d.invoke("clicked_banner"), ("ok", None))

    def test_preview_plays_one_of_the_five_tones_once(self):
        d = self.driver
        before = self.tones()
        self.assertEqual(d.invoke("preview_alert_tone", {"tone": "Glass"}), ("ok", None))
        self.assertEqual(self.tones()[len(before):], [self.tone_path("Glass")])
        with open(os.path.join(SOUNDS, "Glass.wav"), "rb") as f, open(self.tone_path("Glass"), "rb") as g:
            self.assertEqual(g.read(), f.read())
        self.assertEqual(d.invoke("preview_alert_tone", {"tone": "Mac Mail"}), ("ok", None))
        self.assertEqual(d.invoke("preview_alert_tone", {"tone": "Bells"}), ("ok", None))
        self.assertEqual(self.tones()[len(before):], [self.tone_path("Glass"), "message-new-email"])
        status, _ = d.invoke("preview_alert_tone", {})
        self.assertEqual(status, "err")

    def test_zz_a_daemon_without_sound_or_markup_and_then_one_that_reads_markup(self):
        # The capabilities are read again when the service's name changes owner.
        type(self).daemon.close()
        type(self).daemon = Daemon("body actions")
        wait_for(lambda: self.daemon.calls("GetCapabilities"), 20, what="the capabilities to be read again")
        before = self.tones()
        note = self.alert_test()
        self.assertIs(note["hints"].get("suppress-sound"), True)
        self.assertEqual(self.tones()[len(before):], [self.tone_path()], "the shell played it itself, once")

        type(self).daemon.close()
        type(self).daemon = Daemon("body body-markup actions")
        wait_for(lambda: self.daemon.calls("GetCapabilities"), 20, what="the capabilities to be read again")
        self.driver.invoke("__test_advance_clock", {"ms": 2000})
        note = self.alert_test()
        self.assertEqual(note["body"], WORKING)


SUBJECT = '<b>Hi</b> & <img src="http://127.0.0.1/p">'


def mail(n, sender):
    return (f"From: \"{sender}\" <ann@example.org>\r\nTo: u1@example.org\r\nSubject: {SUBJECT}\r\n"
            f"Date: {formatdate(usegmt=True)}\r\nMessage-ID: <note-{n}@example.org>\r\n"
            "Content-Type: text/plain\r\n\r\nSee you at noon.\r\n")


class NewMail(unittest.TestCase):
    """Real new mail: a message delivered to a synced inbox raises a notification naming its
    conversation; what a sender wrote never becomes markup."""

    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.dovecot = Dovecot()
        cls.daemon = None
        cls.driver = None
        try:
            account = cls.dovecot.add_u1()
            cls.daemon = Daemon("body body-markup actions sound")
            cls.driver = input_page(cls.home)
            status, account = cls.driver.invoke("call", {"cmd": "add_account", "args": account})
            assert status == "ok", account
            cls.account_id = account.get("id", account.get("account_id"))
            cls.sync()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        close_all(cls.driver, cls.daemon, cls.dovecot)
        cls.home.cleanup()

    @classmethod
    def sync(cls):
        status, answer = cls.driver.invoke("call", {"cmd": "sync_account", "args": {"account_id": cls.account_id}})
        assert status == "ok", answer

    def deliver_and_sync(self, n, sender):
        before = len(self.daemon.notes())
        self.dovecot.ask({"deliver": "u1", "folder": "INBOX", "message": mail(n, sender)})
        self.sync()
        return self.daemon.next_note(before)

    def test_new_mail_names_its_conversation_and_its_subject_is_never_markup(self):
        d = self.driver
        note = self.deliver_and_sync(1, "<b>Ann</b>")
        self.assertEqual(note["summary"], "<b>Ann</b>", "the summary is plain text and goes unchanged")
        self.assertEqual(note["body"], "&lt;b&gt;Hi&lt;/b&gt; &amp; &lt;img src=&quot;http://127.0.0.1/p&quot;&gt;")

        # A click on it: the main window comes forward and the page is told; the target is taken once.
        main = next(w for w in windows() if geometry(w)[2:] != (400, 560))
        self.assertEqual(d.invoke("hide_this_window", {}), ("ok", None))
        wait_for(lambda: main not in windows(), 10, what="the main window to hide")
        d.run("window.__seen.length = 0")
        self.daemon.click(note["id"])
        wait_for(lambda: {"event": "banner-clicked", "payload": None} in d.run("return window.__seen"), 10,
                 what="banner-clicked")
        wait_for(lambda: main in windows(), 10, what="the main window")
        status, target = d.invoke("clicked_banner")
        self.assertEqual(status, "ok")
        self.assertEqual(target[0], self.account_id)
        threads = d.invoke("call", {"cmd": "list_all", "args": {"role": "inbox"}})[1]
        self.assertIn(target[1], [t["thread_id"] for t in threads])
        self.assertEqual(d.invoke("clicked_banner"), ("ok", None))

        # A daemon that doesn't read markup gets the subject as it is.
        type(self).daemon.close()
        type(self).daemon = Daemon("body actions sound")
        wait_for(lambda: self.daemon.calls("GetCapabilities"), 20, what="the capabilities to be read again")
        note = self.deliver_and_sync(2, "Ann")
        self.assertEqual(note["body"], SUBJECT)


class WhileLocked(unittest.TestCase):
    """With the app lock on, a notification shows only that mail arrived, on the desktop and beside
    the icon, and a click opens the lock screen, not the conversation."""

    def test_a_locked_app_shows_no_sender_subject_or_preview(self):
        home = Home()
        self.addCleanup(home.cleanup)
        call = os.path.join(os.path.dirname(APP), "velmio-call")
        done = subprocess.run([call, "set_setting", "-"], input=json.dumps({"key": "app_lock", "value": "start"}),
                              env=home.env(), capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        watcher = Watcher()
        self.addCleanup(watcher.close)
        daemon = Daemon("body actions sound")
        self.addCleanup(daemon.close)
        d = input_page(home)
        self.addCleanup(d.close)
        item = Item(wait_for(watcher.registered, 20, what="the icon's registration")[0])
        status, state = d.invoke("call", {"cmd": "app_lock_state", "args": {}})
        self.assertEqual((status, state.get("locked")), ("ok", True))

        status, answer = d.invoke("call", {"cmd": "__test_alert", "args": {
            "title": "Ann Lee", "subtitle": "Salary review", "body": "The numbers are in",
            "account_id": 1, "thread_id": "t1", "sound": True}})
        self.assertEqual(status, "ok", answer)
        note = daemon.next_note(0)
        self.assertEqual((note["summary"], note["body"]), ("Velmio", "New email"))
        wait_for(lambda: item.label() == "Velmio \u00b7 New email", 10, what="the tray text")
        for secret in ("Ann", "Salary", "numbers"):
            self.assertNotIn(secret, json.dumps(daemon.notes()) + item.label())

        d.run("window.__seen.length = 0")
        daemon.click(note["id"])
        wait_for(lambda: {"event": "banner-clicked", "payload": None} in d.run("return window.__seen"), 10,
                 what="banner-clicked")
        self.assertEqual(d.invoke("clicked_banner"), ("ok", None))


class WithoutADaemon(unittest.TestCase):
    def test_the_app_runs_the_alert_is_lost_with_one_line_and_the_tray_text_shows(self):
        home = Home()
        self.addCleanup(home.cleanup)
        watcher = Watcher()
        self.addCleanup(watcher.close)
        d = input_page(home)
        self.addCleanup(d.close)
        item = Item(wait_for(watcher.registered, 20, what="the icon's registration")[0])
        status, answer = d.invoke("call", {"cmd": "alert_test", "args": {}})
        self.assertEqual((status, answer), ("ok", {"sent": True}))
        wait_for(lambda: "notification failed: " in d.log(), 10, what="the failure line")
        wait_for(lambda: item.label() == "Velmio \u00b7 " + WORKING, 10, what="the tray text")
        time.sleep(0.5)
        self.assertEqual(d.log().count("notification failed: "), 1, d.log())


class KeyMissing(unittest.TestCase):
    def test_a_store_whose_key_left_the_keyring_starts_fresh_and_says_so_without_sound(self):
        home = Home()
        self.addCleanup(home.cleanup)
        daemon = Daemon("body actions sound")
        self.addCleanup(daemon.close)
        first = App(home)
        wait_for(lambda: os.path.exists(os.path.join(home.folder, "mail.db")), 30, what="the store")
        time.sleep(1)
        first.stop()
        # The app keeps the data folder's secrets as one JSON item, named by the folder's real path;
        # the store's key leaves it.
        folder = hashlib.sha256(os.path.realpath(home.folder).encode()).hexdigest()
        item = ["service", "com.brenic.zibbo", "account", "secrets", "folder", folder]
        secrets = json.loads(subprocess.run(["secret-tool", "lookup", *item], check=True, capture_output=True,
                                            text=True).stdout)
        del secrets["store-key"]
        subprocess.run(["secret-tool", "store", "--label=com.brenic.zibbo", *item], input=json.dumps(secrets),
                       check=True, text=True)
        self.assertEqual(daemon.notes(), [])
        second = App(home)
        self.addCleanup(second.stop)
        note = daemon.next_note(0)
        self.assertEqual(note["summary"], "Your saved mail couldn't be opened")
        self.assertEqual(note["body"], "Its key was missing from your keyring, so Velmio started fresh. "
                                       "Add your email accounts again and your mail will download again.")
        self.assertIs(note["hints"].get("suppress-sound"), True)
        self.assertNotIn("sound-file", note["hints"])


if __name__ == "__main__":
    unittest.main()
