"""Quitting while a message waits in its undo window, in the real window: the app's own quit
(Ctrl+Q) sends the message before the process ends; a kill sends nothing, and the draft is still in
Drafts at the next start. The main window's compose window is typed into with real keys (xdotool)
and sent with Ctrl+Enter, with `undo_send` "30"."""
import os
import signal
import time
import unittest

from test_compose import Smtp
from velmio_window import APP, Dovecot, Driver, Home, alive, press_keys, type_text, wait_for, windows


class QuitWithinTheUndoWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dovecot = Dovecot()
        cls.smtp = Smtp()
        cls.inbox = cls.dovecot.add_u1("right-password", cls.smtp.ports["plain"])

    @classmethod
    def tearDownClass(cls):
        cls.smtp.close()
        cls.dovecot.close()

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        d = self.start()
        status, account = d.invoke("call", {"cmd": "add_account", "args": self.inbox})
        self.assertEqual(status, "ok", account)
        self.account_id = account.get("id", account.get("account_id"))
        for key, value in (("undo_send", "30"), ("keyboard_keys", "on")):
            status, answer = d.invoke("call", {"cmd": "set_setting", "args": {"key": key, "value": value}})
            self.assertEqual(status, "ok", answer)
        d.invoke("call", {"cmd": "sync_account", "args": {"account_id": self.account_id}})

    def start(self):
        self.driver = Driver(self.home, binary=APP, wait_ready=False)
        self.addCleanup(self.driver.close)
        d = self.driver
        wait_for(lambda: d.run("const r = document.getElementById('root'); return !!(r && r.firstElementChild)"),
                 30, what="the front end to draw")
        [self.window] = wait_for(windows, 10, what="the main window")
        return d

    def open_frame(self):
        d = self.driver
        d.navigate("zibbo://localhost/")
        wait_for(lambda: d.run("return !!document.querySelector('.frame-sidebar')"), 30, what="the main frame")

    def type(self, text):
        type_text(self.window, text)

    def send_held(self, to, subject, body):
        """Writes a message from the main window and sends it: it waits in the queue, its toast counting."""
        d = self.driver
        self.open_frame()
        d.click(".frame-list")
        press_keys(self.window, "ctrl+n")
        wait_for(lambda: d.run("return !!document.querySelector('[role=dialog].compose .editor[role=textbox]')"), 20,
                 what="the compose window")
        d.click("[role=dialog].compose input[aria-label='To']")
        self.type(to)
        press_keys(self.window, "Return")
        wait_for(lambda: d.run("return !!document.querySelector('[role=dialog].compose .chip')"), 10,
                 what="the recipient chip")
        d.click("[role=dialog].compose input[name='Subject']")
        self.type(subject)
        # The keys reach the page after xdotool returns: the focus moves on only once they all did.
        wait_for(lambda: d.run("return document.querySelector(\"[role=dialog].compose input[name='Subject']\").value")
                 == subject, 10, what="the typed subject")
        d.click("[role=dialog].compose .editor")
        self.type(body)
        wait_for(lambda: body in d.run("return document.querySelector('[role=dialog].compose .editor').textContent"),
                 10, what="the typed text")
        press_keys(self.window, "ctrl+Return")
        wait_for(lambda: "Sending in" in d.run("return document.body.textContent"), 20, what="the countdown")

    def to(self, rcpt):
        return [m for m in self.smtp.delivered() if rcpt in m["rcpt_tos"]]

    def test_ctrl_q_sends_the_held_message_before_the_app_ends(self):
        self.send_held("quit@example.org", "Sent on the way out", "Quit within the undo window.")
        apps = self.driver._app_processes()
        self.assertTrue(apps)
        self.assertEqual(self.to("quit@example.org"), [])
        press_keys(self.window, "ctrl+q")
        # Both windows go away at once, well before the countdown would have ended.
        wait_for(lambda: not windows(), 10, what="the windows to hide")
        wait_for(lambda: not any(alive(pid) for pid in apps), 90, what="the app to end")
        [mail] = self.to("quit@example.org")
        self.assertIn("Subject: Sent on the way out", mail["data"])
        self.assertIn("Quit within the undo window.", mail["data"])

    def test_ctrl_q_with_nothing_pending_ends_at_once(self):
        self.open_frame()
        apps = self.driver._app_processes()
        press_keys(self.window, "ctrl+q")
        wait_for(lambda: not any(alive(pid) for pid in apps), 10, what="the app to end")

    def test_a_kill_sends_nothing_and_the_draft_stays_in_drafts(self):
        self.send_held("kill@example.org", "Never sent", "Killed within the undo window.")
        sent_at = time.monotonic()
        for pid in self.driver._app_processes():
            os.kill(pid, signal.SIGKILL)
        self.driver.close()
        d = self.start()
        self.open_frame()
        # The first account's mail (Ctrl+2), then its Drafts.
        d.click(".frame-list")
        press_keys(self.window, "ctrl+2")
        # The account's folders load after the restart and may replace its Drafts entry with
        # the Drafts folder's row as it is clicked: either shows the draft.
        d.click_found("""
            return [...document.querySelectorAll('.frame-sidebar button')]
              .find((e) => (e.textContent || '').trim().startsWith('Drafts')) || null""",
                      timeout=30, what="a click on Drafts")
        row = wait_for(lambda: d.run("""
            const r = [...document.querySelectorAll('.draft-row')]
              .find((e) => e.querySelector('.thread-subject')?.textContent === 'Never sent');
            return r ? r.textContent : null"""), 30, what="the draft in Drafts")
        self.assertIn("Killed within the undo window.", row)
        # Past the end of the undo window: nothing is left that could still send it.
        time.sleep(max(0.0, sent_at + 32 - time.monotonic()))
        self.assertEqual(self.to("kill@example.org"), [])

if __name__ == "__main__":
    unittest.main()
