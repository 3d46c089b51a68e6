"""Purchases › Subscriptions in the real window, over receipts synced from the tests' Dovecot: at
1320x860 and at the screen's full size nothing of the screen lies outside the window and the page
never scrolls as a whole; Ctrl+F, typing and Escape reach its search field, and the Add dialog's
fields take typed keys. The inbox behind it shows its senders' initials (the test kind of the app
never reaches the sender pictures' services). Each state is kept as a screenshot under the
artefacts folder."""
import os
import time
import unittest
from datetime import datetime, timedelta, timezone
from email.utils import format_datetime

from velmio_window import ARTEFACTS, AppWithInbox, open_with_inbox, Dovecot, Home, press_keys, type_text, wait_for


def receipt(serial, sender, subject, body, at):
    return (f"From: {sender}\r\nTo: u1@example.org\r\nSubject: {subject}\r\nDate: {format_datetime(at)}\r\n"
            f"Message-ID: <window-subs-{serial}@example.org>\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/plain; charset=utf-8\r\n\r\n{body}\r\n")


def months_before(when, n):
    month = when.month - 1 - n
    return when.replace(year=when.year + month // 12, month=month % 12 + 1, day=min(when.day, 28))


class SubscriptionsInTheWindow(AppWithInbox):

    @classmethod
    def setUpClass(cls):
        cls.dovecot = Dovecot()
        inbox = cls.dovecot.add_u1("right-password")
        now = datetime.now(timezone.utc)
        serial = 0
        for i in range(12):
            serial += 1
            cls.dovecot.ask({"deliver": "u1", "folder": "INBOX", "message": receipt(
                serial, "Streamly <billing@streamly.example>", "Your receipt", "Monthly subscription. Total: $12.99",
                months_before(now - timedelta(days=10), i))})
        for i in range(4):
            serial += 1
            cls.dovecot.ask({"deliver": "u1", "folder": "INBOX", "message": receipt(
                serial, "Tidy Cloud <invoices@tidycloud.example>", "Your subscription receipt", "Billed quarterly: $30.00",
                months_before(now - timedelta(days=30), 3 * i))})
        cls.home = Home()
        cls.driver, cls.window, _ = open_with_inbox(
            cls.home, inbox, "return document.querySelectorAll('button.thread').length >= 1", "the conversations", sync=True)
        cls.shots = ARTEFACTS or cls.home.root

    def outside(self):
        return self.driver.outside(".subs *, .frame-sidebar *")

    def open_subscriptions(self):
        d = self.driver
        d.click_found("return [...document.querySelectorAll('nav.frame-sidebar button')].find((b) => /^Purchases/.test(b.textContent.trim()))",
                      what="the sidebar's Purchases")
        d.click_found("return [...document.querySelectorAll('[role=tablist][aria-label=Purchases] [role=tab]')].find((t) => t.textContent.trim() === 'Subscriptions')",
                      what="the Subscriptions tab")
        wait_for(lambda: d.run("return [...document.querySelectorAll('.sub-row-name')].map((n) => n.textContent).join(',')") ==
                 "Streamly,Tidy Cloud", 60, what="the two renewing entries")

    def test_1_the_inbox_shows_initials_and_stays_in_the_window(self):
        d = self.driver
        # The list may draw again once the first sync's counts arrive: read it once it holds still.
        initials = wait_for(lambda: d.run("""
            const a = [...document.querySelectorAll('button.thread .avatar')].map((x) => x.textContent.trim());
            return a.length && !document.querySelector('.frame-list [role=status]') ? a : null;"""), 30,
                            what="the rows with their senders' initials")
        self.assertTrue(all(initials), initials)
        wait_for(lambda: d.run("return [...document.querySelectorAll('nav.frame-sidebar button')].some((b) => b.textContent.trim().startsWith('Inbox'))"),
                 30, what="the inbox's folders in the sidebar")
        time.sleep(1)  # one more frame painted before the picture
        self.assertEqual(d.run("return document.querySelectorAll('button.thread img.avatar-picture-person').length"), 0)
        self.shot("inbox-1320x860.png")

    def test_2_subscriptions_fit_the_window_at_both_sizes_and_take_keys(self):
        d = self.driver
        self.open_subscriptions()
        seen = self.outside()
        self.assertEqual(seen["scrolled"], 0, "the page scrolled as a whole")
        self.assertEqual(seen["out"], [], f"outside the {seen['width']}x{seen['height']} window")
        self.shot("subscriptions-1320x860.png")

        # Ctrl+F with the focus on the page, typed keys, then Escape clears the field.
        d.run("document.querySelector('.subs-cards').click()")
        press_keys(self.window, "ctrl+f")
        wait_for(lambda: d.run("return document.activeElement && document.activeElement.getAttribute('aria-label')") ==
                 "Search subscriptions", 10, what="Ctrl+F to reach the search field")
        type_text(self.window, "tidy")
        wait_for(lambda: d.run("return [...document.querySelectorAll('.sub-row-name')].map((n) => n.textContent).join(',')") ==
                 "Tidy Cloud", 20, what="the typed search")
        press_keys(self.window, "Escape")
        wait_for(lambda: d.run("return document.querySelectorAll('.sub-row-name').length") == 2, 20,
                 what="Escape to clear the search")

        # The Add dialog: every field takes typed keys; Escape closes it without adding.
        d.click_found("return [...document.querySelectorAll('.subs button')].find((b) => b.textContent.trim() === 'Add')",
                      what="Add")
        wait_for(lambda: d.run("return !!document.querySelector('[role=dialog] input')"), 10, what="the Add dialog")
        fields = d.run("return [...document.querySelectorAll('[role=dialog] input[type=text], [role=dialog] input:not([type])')].length")
        self.assertGreaterEqual(fields, 2)
        for i, text in enumerate(("Gym", "12,99")):
            d.run("document.querySelectorAll('[role=dialog] input[type=text], [role=dialog] input:not([type])')[arguments[0]].focus()", i)
            type_text(self.window, text)
            self.assertEqual(d.run("return document.activeElement.value"), text)
        seen = self.outside()
        self.assertEqual(seen["scrolled"], 0)
        self.shot("subscriptions-add-1320x860.png")
        press_keys(self.window, "Escape")
        wait_for(lambda: not d.run("return !!document.querySelector('[role=dialog]')"), 10, what="Escape to close the dialog")
        self.assertEqual(d.run("return document.querySelectorAll('.sub-row-name').length"), 2)

        # The screen's full size.
        d._request("POST", f"/session/{d.session}/window/rect", {"x": 0, "y": 0, "width": 1600, "height": 1000})
        time.sleep(1)
        seen = self.outside()
        self.assertEqual(seen["scrolled"], 0, "the page scrolled as a whole")
        self.assertEqual(seen["out"], [], f"outside the {seen['width']}x{seen['height']} window")
        self.shot("subscriptions-full.png")
        d._request("POST", f"/session/{d.session}/window/rect", {"width": 1320, "height": 860})


if __name__ == "__main__":
    unittest.main()
