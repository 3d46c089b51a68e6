"""The app lock in the real window: the built front end over the real core with one account on a
throw-away Dovecot, the login password checked by libpam under the PAM wrapper (its pam_matrix
module and a password file of this test's), the password dialog typed into with xdotool, and a
dbusmock screen saver on the suite's private session bus.

The setting is written with velmio-call before each launch, while no app runs; the user's own tool
is refused like the pages while the app is locked."""
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from email.utils import formatdate

from test_notify import Daemon
from velmio_window import (CALL, Dovecot, Driver, Home, close_window, end_process, press_keys, velmio_call, wait_for,
                           WebDriverError, windows)

PASSWORD = "correct horse 7"
DIALOG = "Velmio login password"
LOCKED = {"code": "locked", "message": "Velmio is locked. Unlock it with your password."}


def pkg_variable(name):
    return subprocess.run(["pkg-config", f"--variable={name}", "pam_wrapper"], capture_output=True, text=True,
                          check=True).stdout.strip()


class PamWrapper:
    """A service folder with "velmio" on pam_matrix, and the environment that preloads the wrapper."""

    def __init__(self):
        import pwd
        self.root = tempfile.mkdtemp(prefix="velmio-pam-")
        services = os.path.join(self.root, "services")
        os.makedirs(services)
        matrix = os.path.join(pkg_variable("modules"), "pam_matrix.so")
        with open(os.path.join(services, "velmio"), "w") as f:
            f.write(f"auth required {matrix}\naccount required {matrix}\n")
        self.passdb = os.path.join(self.root, "passdb")
        with open(self.passdb, "w") as f:
            f.write(f"{pwd.getpwuid(os.getuid()).pw_name}:{PASSWORD}:velmio\n")
        asan = os.environ.get("ASAN_OPTIONS", "")
        self.env = {
            "LD_PRELOAD": os.path.join(pkg_variable("libdir"), "libpam_wrapper.so"),
            "PAM_WRAPPER": "1",
            "PAM_WRAPPER_SERVICE_DIR": services,
            "PAM_MATRIX_PASSWD": self.passdb,
            # The sanitizer refuses the wrapper's deep binding of libpam; wrapper 1.1.4 reads the
            # switch under uid_wrapper's name.
            "PAM_WRAPPER_DISABLE_DEEPBIND": "1",
            "UID_WRAPPER_DISABLE_DEEPBIND": "1",
            "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0",
        }

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class ScreenSaver:
    """A dbusmock org.freedesktop.ScreenSaver whose GetActive answers its Active property."""

    NAME = "org.freedesktop.ScreenSaver"

    def __init__(self):
        import dbus  # python3-dbus
        self.dbus = dbus
        self.proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", self.NAME,
                                      "/org/freedesktop/ScreenSaver", self.NAME],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bus = dbus.SessionBus()
        wait_for(lambda: bus.name_has_owner(self.NAME), 20, what="the screen saver stand-in")
        self.mock = dbus.Interface(bus.get_object(self.NAME, "/org/freedesktop/ScreenSaver"),
                                   "org.freedesktop.DBus.Mock")
        self.mock.AddProperty(self.NAME, "Active", dbus.Boolean(False))
        self.mock.AddMethod(self.NAME, "GetActive", "", "b", f"ret = self.Get('{self.NAME}', 'Active')")

    def set_active(self, active):
        props = self.dbus.Interface(self.mock, "org.freedesktop.DBus.Properties")
        props.Set(self.NAME, "Active", self.dbus.Boolean(active))

    def close(self):
        end_process(self.proc)


def dialog():
    found = windows(DIALOG)
    return found[0] if found else None


def answer_dialog(keys=None, text=None):
    """Waits for the password dialog, types `text` (if any) and presses `keys`; without keys it
    closes the dialog as a window manager's close button does."""
    window = wait_for(dialog, 30, what="the password dialog")
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True, timeout=10)
    if text is not None:
        subprocess.run(["xdotool", "type", "--delay", "20", text], check=True, timeout=30)
    if keys is None:
        close_window(window)
    else:
        press_keys(window, keys)
    wait_for(lambda: dialog() is None, 15, what="the dialog to close")


def wrong_password_keeps_the_dialog(text="correct horse 8"):
    """Types a wrong password: the dialog stays open for another try (it says the password was
    wrong); Escape then closes it."""
    window = wait_for(dialog, 30, what="the password dialog")
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True, timeout=10)
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True, timeout=30)
    press_keys(window, "Return")
    # The stack's own delay after a wrong password, and then some.
    time.sleep(4)
    assert dialog() == window, "the dialog stays for another try"
    press_keys(window, "Escape")
    wait_for(lambda: dialog() is None, 15, what="the dialog to close")


def velmio_call_beside(home, cmd, args):
    """velmio-call on the folder of a running app: its exit status and answer."""
    done = subprocess.run([CALL, cmd, "-"], input=json.dumps(args), env=home.env(), capture_output=True, text=True,
                          timeout=120)
    return done.returncode, json.loads(done.stdout)


def in_background(fn):
    """Runs fn on a thread; the returned function waits for and answers its result."""
    box = {}
    thread = threading.Thread(target=lambda: box.setdefault("value", fn()), daemon=True)
    thread.start()

    def result():
        thread.join(60)
        return box["value"]
    return result


class InboxUnderPam(unittest.TestCase):
    """A home with u1's inbox on a throw-away Dovecot, added with velmio-call, and the PAM wrapper
    for the app's login password; a suite launches the app with `pam.env`."""

    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.pam = PamWrapper()
        cls.dovecot = Dovecot()
        try:
            cls.velmio_call("add_account", cls.dovecot.add_u1())
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.dovecot.close()
        cls.pam.cleanup()
        cls.home.cleanup()

    @classmethod
    def velmio_call(cls, cmd, args):
        return velmio_call(cls.home, cmd, args)


class AppLock(InboxUnderPam):

    def launch(self, setting, **extra):
        self.velmio_call("set_setting", {"key": "app_lock", "value": setting})
        driver = Driver(self.home, env=self.home.env(**self.pam.env, **extra), wait_ready=False)
        self.addCleanup(driver.close)
        return driver

    def call(self, d, cmd, args=None):
        return d.invoke("call", {"cmd": cmd, "args": args or {}})

    def locked(self, d):
        status, state = self.call(d, "app_lock_state")
        self.assertEqual(status, "ok", state)
        return state["locked"]

    def lock_screen_shown(self, d):
        return d.run("const s = document.querySelector('.lock-screen'); return !!s && s.textContent.includes('Velmio is locked')")

    def frame_shown(self, d):
        return d.run("return !!document.querySelector('.app-frame') && !document.querySelector('.lock-screen')")

    def panel_text(self, d):
        """The panel page's text, through its own automation window."""
        main = d._request("GET", f"/session/{d.session}/window")
        try:
            for handle in d._request("GET", f"/session/{d.session}/window/handles"):
                if handle == main:
                    continue
                d._request("POST", f"/session/{d.session}/window", {"handle": handle})
                try:
                    if d.run("return window.__VELMIO__ && window.__VELMIO__.label") == "panel":
                        return d.run("return document.body.textContent")
                except WebDriverError:
                    # The panel's page loads after the main page's: until then its view answers
                    # nothing the driver can read.
                    return None
            return None
        finally:
            d._request("POST", f"/session/{d.session}/window", {"handle": main})

    def listen_in_both(self, d):
        """Counts "lock-changed" in the main page and the panel page (as window.__lockChanged)."""
        script = ("window.__lockChanged = 0;"
                  "window.__VELMIO__.listen('lock-changed', () => { window.__lockChanged += 1; }); return true")
        main = d._request("GET", f"/session/{d.session}/window")
        for handle in d._request("GET", f"/session/{d.session}/window/handles"):
            d._request("POST", f"/session/{d.session}/window", {"handle": handle})
            d.run(script)
        d._request("POST", f"/session/{d.session}/window", {"handle": main})

    def heard_in_both(self, d):
        main = d._request("GET", f"/session/{d.session}/window")
        counts = []
        for handle in d._request("GET", f"/session/{d.session}/window/handles"):
            d._request("POST", f"/session/{d.session}/window", {"handle": handle})
            counts.append(d.run("return window.__lockChanged || 0"))
        d._request("POST", f"/session/{d.session}/window", {"handle": main})
        return counts

    def test_start_locks_and_only_the_login_password_opens(self):
        d = self.launch("start", VELMIO_TIMING="")
        wait_for(lambda: self.lock_screen_shown(d), 30, what="the lock screen")
        wait_for(lambda: "Velmio is locked" in (self.panel_text(d) or ""), 30, what="the panel's locked view")
        self.listen_in_both(d)

        # While locked only the rows readable while locked answer; the lock can't be switched off.
        for cmd, args in [("list_threads", {"account_id": 1, "folder": "INBOX"}),
                          ("set_setting", {"key": "app_lock", "value": "off"})]:
            status, answer = self.call(d, cmd, args)
            self.assertEqual((status, answer.get("code")), ("err", "locked"), f"{cmd}: {answer}")
        status, accounts = self.call(d, "list_accounts")
        self.assertEqual(status, "ok", accounts)
        self.assertEqual([a["email"] for a in accounts], ["u1@example.org"])
        status, answer = self.call(d, "app_lock_set", {"locked": False})
        self.assertEqual((status, answer.get("message")), ("err", "Only your password can unlock Velmio."))

        # The user's own tool on the same folder is kept out too, with the gate's answer.
        self.assertEqual(velmio_call_beside(self.home, "search_mail", {"text": "hello"}), (1, LOCKED))
        self.assertEqual(velmio_call_beside(self.home, "app_lock_state", {}), (0, {"locked": True}))

        # The lock screen asked on its own: a wrong password is said so in the dialog, which stays
        # for another try; cancelled, the app stays locked.
        wrong_password_keeps_the_dialog()
        time.sleep(1)
        self.assertTrue(self.locked(d))
        self.assertTrue(self.lock_screen_shown(d))

        # prove_its_me answers and leaves the flag alone; a wrong password then a cancel is a no.
        answer = in_background(lambda: d.invoke("prove_its_me", {"reason": "check the lock test"}))
        answer_dialog("Return", PASSWORD)
        self.assertEqual(answer(), ("ok", True))
        answer = in_background(lambda: d.invoke("prove_its_me", {"reason": "check the lock test"}))
        wrong_password_keeps_the_dialog("wrong")
        self.assertEqual(answer(), ("ok", False))
        self.assertTrue(self.locked(d))

        # Cancelling (Escape, half a password typed) or closing the dialog leaves it too.
        for keys, typed in [("Escape", PASSWORD[:5]), (None, None)]:
            d.click(".lock-screen button")
            answer_dialog(keys, typed)
            time.sleep(1)
            self.assertTrue(self.locked(d), keys)
            self.assertTrue(self.lock_screen_shown(d), keys)
        self.assertEqual(self.heard_in_both(d), [0, 0])

        # The right one opens: the frame shows and both pages heard the change.
        d.click(".lock-screen button")
        answer_dialog("Return", PASSWORD)
        wait_for(lambda: self.frame_shown(d), 30, what="the main frame")
        self.assertFalse(self.locked(d))
        wait_for(lambda: self.heard_in_both(d) == [1, 1], 10, what=f"lock-changed in both pages ({self.heard_in_both(d)})")
        status, answer = self.call(d, "app_lock_set", {"locked": False})
        self.assertEqual((status, answer.get("message")), ("err", "Only your password can unlock Velmio."))
        status, found = velmio_call_beside(self.home, "search_mail", {"text": "hello"})
        self.assertEqual(status, 0, found)

        # With VELMIO_TIMING set the timing lines were written; the password is in none of them.
        log = d.log()
        self.assertIn("start:", log)
        self.assertNotIn(PASSWORD, log)
        self.assertNotIn("correct horse", log)

    def test_away_locks_on_a_locked_screen_and_after_15_minutes_away(self):
        saver = ScreenSaver()
        self.addCleanup(saver.close)
        d = self.launch("away")
        # "away" locks at launch as well.
        wait_for(lambda: self.lock_screen_shown(d), 30, what="the lock screen")
        answer_dialog("Return", PASSWORD)
        wait_for(lambda: self.frame_shown(d), 30, what="the main frame")

        # The screen saver turns active: locked within a check (5 s), and the page follows.
        saver.set_active(True)
        started = time.monotonic()
        wait_for(lambda: self.locked(d), 10, step=0.2, what="the lock after the screen locked")
        self.assertLess(time.monotonic() - started, 6.5)
        wait_for(lambda: self.lock_screen_shown(d), 10, what="the lock screen")
        saver.set_active(False)
        answer_dialog("Return", PASSWORD)
        wait_for(lambda: self.frame_shown(d), 30, what="the main frame")

        # The main window hidden (its focus lost), then 900 s on the lock's test clock: locked.
        self.assertEqual(d.invoke("hide_this_window"), ("ok", None))
        time.sleep(6)
        self.assertFalse(self.locked(d))
        self.assertEqual(d.invoke("__test_advance_lock_clock", {"wallMs": 900_000, "monotonicMs": 900_000}), ("ok", None))
        wait_for(lambda: self.locked(d), 10, step=0.2, what="the lock after 15 minutes away")
        # The lock is the folder's: it would outlast the app. The user opens it again.
        d.invoke("show_main_window")
        wait_for(lambda: self.lock_screen_shown(d), 10, what="the lock screen")
        answer_dialog("Return", PASSWORD)
        wait_for(lambda: not self.locked(d), 30, what="the unlock")

    def test_mail_that_arrives_while_locked_raises_the_locked_notification(self):
        daemon = Daemon("body actions sound")
        self.addCleanup(daemon.close)
        # The inbox as any earlier run left it: synced once.
        self.velmio_call("sync_account", {"account_id": 1})
        d = self.launch("start")
        wait_for(lambda: self.lock_screen_shown(d), 30, what="the lock screen")
        answer_dialog("Escape")
        self.assertTrue(self.locked(d))
        time.sleep(4)  # the shell's watch of the locked app is waiting on the inbox by now
        before = len(daemon.notes())
        message = (f"From: Ann Lee <ann@example.org>\r\nTo: u1@example.org\r\nSubject: Salary review\r\n"
                   f"Date: {formatdate(usegmt=True)}\r\nMessage-ID: <locked-1@example.org>\r\n"
                   "Content-Type: text/plain\r\n\r\nThe numbers are in.\r\n")
        self.dovecot.ask({"deliver": "u1", "folder": "INBOX", "message": message})
        started = time.monotonic()
        note = daemon.next_note(before)
        self.assertLess(time.monotonic() - started, 15, "within the watch's time, not at the next unlock")
        self.assertEqual((note["summary"], note["body"]), ("Velmio", "New email"))
        for secret in ("Ann", "Salary", "numbers"):
            self.assertNotIn(secret, json.dumps(daemon.notes()))
        self.assertTrue(self.locked(d))
        # Unlocked, the page finds the message where the watch stored it.
        d.click(".lock-screen button")
        answer_dialog("Return", PASSWORD)
        wait_for(lambda: self.frame_shown(d), 30, what="the main frame")
        status, threads = self.call(d, "list_all", {"role": "inbox"})
        self.assertEqual(status, "ok", threads)
        self.assertIn("Salary review", json.dumps(threads))


if __name__ == "__main__":
    unittest.main()
