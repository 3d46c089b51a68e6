"""The calendar in the real window, with an inbox synced from the tests' Dovecot: at 1320x860 and at
the screen's full size nothing of the month, the day column or the sidebar lies outside the window
and the page never scrolls as a whole; the new-event dialog's fields take typed keys, Escape closes
it without saving, and an event saved from it shows on its day. Each state is kept as a screenshot
under the artefacts folder."""
import time
import unittest

from velmio_window import ARTEFACTS, AppWithInbox, open_with_inbox, Dovecot, Home, press_keys, type_text, wait_for

VIEW = ".calendar *, .frame-sidebar *"


class CalendarInTheWindow(AppWithInbox):

    @classmethod
    def setUpClass(cls):
        cls.dovecot = Dovecot()
        inbox = cls.dovecot.add_u1("right-password")
        cls.home = Home()
        cls.driver, cls.window, _ = open_with_inbox(
            cls.home, inbox, "return document.querySelectorAll('nav.frame-sidebar button').length >= 1", "the sidebar")
        cls.shots = ARTEFACTS or cls.home.root

    def fits(self, what):
        seen = self.driver.outside(VIEW)
        self.assertEqual(seen["scrolled"], 0, f"{what}: the page scrolled as a whole")
        self.assertEqual(seen["out"], [], f"{what}: outside the {seen['width']}x{seen['height']} window")

    def test_the_month_fits_both_sizes_and_the_dialog_takes_keys(self):
        d = self.driver
        d.click_found("return [...document.querySelectorAll('nav.frame-sidebar button')].find((b) => b.textContent.trim() === 'More')",
                      what="the sidebar's More")
        d.click_found("return [...document.querySelectorAll('nav.frame-sidebar button')].find((b) => b.textContent.trim() === 'Calendar')",
                      what="the sidebar's Calendar")
        wait_for(lambda: d.run("return document.querySelectorAll('.calendar-cell').length") == 42, 30, what="the month's six weeks")
        time.sleep(1)
        self.fits("the month")
        self.shot("calendar-1320x860.png")

        # The new-event dialog: the title, place and notes take typed keys; Escape closes it unsaved.
        d.click_found("return [...document.querySelectorAll('.calendar button')].find((b) => b.textContent.trim() === 'New event')",
                      what="New event")
        wait_for(lambda: d.run("return !!document.querySelector('[role=dialog] input')"), 10, what="the event dialog")
        for placeholder, text in (("Add a title", "Dentist"), ("Add a place", "Main St 4"), ("Add notes", "Bring the card")):
            d.run("document.querySelector(`[role=dialog] [placeholder='${arguments[0]}']`).focus()", placeholder)
            type_text(self.window, text)
            # The keys are sent when xdotool returns; the page may still be taking the last one.
            try:
                wait_for(lambda: d.run("return document.activeElement.value") == text, 5)
            except AssertionError:
                pass
            self.assertEqual(d.run("return document.activeElement.value"), text, placeholder)
        self.fits("the dialog")
        self.shot("calendar-dialog-1320x860.png")
        press_keys(self.window, "Escape")
        wait_for(lambda: not d.run("return !!document.querySelector('[role=dialog]')"), 10, what="Escape to close the dialog")
        self.assertEqual(d.run("return document.querySelectorAll('.calendar-chips *').length"), 0, "nothing saved")

        # Added from the dialog, the event shows on its day.
        d.click_found("return [...document.querySelectorAll('.calendar button')].find((b) => b.textContent.trim() === 'New event')",
                      what="New event")
        wait_for(lambda: d.run("return !!document.querySelector('[role=dialog] input')"), 10, what="the event dialog")
        d.run("document.querySelector(`[role=dialog] [placeholder='Add a title']`).focus()")
        type_text(self.window, "Dentist")
        d.click_found("return [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.trim() === 'Add event')",
                      what="Add event")
        wait_for(lambda: "Dentist" in d.run("return document.querySelector('.calendar-grid').textContent"), 20,
                 what="the saved event on its day")

        # The screen's full size.
        d._request("POST", f"/session/{d.session}/window/rect", {"x": 0, "y": 0, "width": 1600, "height": 1000})
        time.sleep(1)
        self.fits("full size")
        self.shot("calendar-full.png")
        d._request("POST", f"/session/{d.session}/window/rect", {"width": 1320, "height": 860})


if __name__ == "__main__":
    unittest.main()
