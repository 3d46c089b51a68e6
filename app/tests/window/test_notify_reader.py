"""A click on a new-mail notification in the real window: the built front end over the real core,
an inbox on a throw-away Dovecot and a python3-dbusmock notification daemon. The click brings the
main window forward and the reader shows the conversation the notification named."""
import os
import unittest
from email.utils import formatdate

from test_notify import Daemon, close_all
from test_reader import open_synced_inbox
from velmio_window import APP, Dovecot, Driver, Home, geometry, wait_for, windows


def mail(n, subject):
    return (f"From: Ann Lee <ann@example.org>\r\nTo: u1@example.org\r\nSubject: {subject}\r\n"
            f"Date: {formatdate(usegmt=True)}\r\nMessage-ID: <reader-note-{n}@example.org>\r\n"
            "Content-Type: text/plain\r\n\r\nSee you at noon.\r\n")


class SyncedInboxWithAlerts(unittest.TestCase):
    """The app on a synced inbox of a throw-away Dovecot holding `first_mail`, with a notification
    daemon; shared by the suites that watch new mail's alerts."""
    first_mail = []

    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.dovecot = Dovecot()
        cls.daemon = None
        cls.driver = None
        try:
            account = cls.dovecot.add_u1()
            for message in cls.first_mail:
                cls.dovecot.ask({"deliver": "u1", "folder": "INBOX", "message": message})
            cls.daemon = Daemon("body actions sound")
            cls.driver = Driver(cls.home, binary=APP, wait_ready=False)
            # Each message delivered first is a conversation of its own.
            open_synced_inbox(cls.driver, account, len(cls.first_mail))
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        close_all(cls.driver, cls.daemon, cls.dovecot)
        cls.home.cleanup()


class ClickOpensTheConversation(SyncedInboxWithAlerts):
    first_mail = [mail(0, "Earlier news")]

    def test_the_reader_shows_the_clicked_conversation(self):
        d = self.driver
        accounts = d.invoke("call", {"cmd": "list_accounts", "args": {}})[1]
        account_id = accounts[0]["id"]
        before = len(self.daemon.notes())
        self.dovecot.ask({"deliver": "u1", "folder": "INBOX", "message": mail(1, "Lunch plans")})
        status, answer = d.invoke("call", {"cmd": "sync_account", "args": {"account_id": account_id}})
        self.assertEqual(status, "ok", answer)
        note = wait_for(lambda: next((n for n in self.daemon.notes()[before:] if n["body"] == "Lunch plans"), None),
                        30, what="the new mail's notification")
        self.assertEqual(note["summary"], "Ann Lee")

        main = next(w for w in windows() if geometry(w)[2:] != (400, 560))
        self.assertEqual(d.invoke("hide_this_window", {}), ("ok", None))
        wait_for(lambda: main not in windows(), 10, what="the main window to hide")
        self.daemon.click(note["id"])
        wait_for(lambda: main in windows(), 10, what="the main window")
        wait_for(lambda: d.run("const h = document.querySelector('.reader-subject');"
                               "return h ? h.textContent : null") == "Lunch plans", 30,
                 what="the reader on the clicked conversation")
        # The page took the target: a second ask answers null.
        self.assertEqual(d.invoke("clicked_banner"), ("ok", None))


if __name__ == "__main__":
    unittest.main()
