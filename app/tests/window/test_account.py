"""The service-account sign-in in the real window: from the welcome card's "Already have an
account? Sign in" to the e-mail sign-in, an address typed with real keys, and "Email me a code".
A test build has no account server, so the problem line says so and the window stays on the
sign-in screen; the welcome card's back button returns to it."""
import os
import unittest

from velmio_window import Driver, Home, press_keys, type_text, wait_for, windows

SHOTS = os.path.join(os.environ.get("VELMIO_ARTEFACTS", "/tmp/velmio-artefacts"), "window-account")


class SignInPath(unittest.TestCase):
    def test_the_welcome_cards_sign_in_path_reaches_the_engine_and_shows_its_answer(self):
        home = Home()
        driver = Driver(home, wait_ready=False)
        try:
            wait_for(lambda: driver.run("return !!document.querySelector('#root .welcome .link-btn')"), 30,
                     what="the welcome card and its sign-in link")
            driver.click_found("return [...document.querySelectorAll('.welcome .link-btn')]"
                               ".find((b) => b.textContent === 'Already have an account? Sign in')",
                               what="the sign-in link")
            wait_for(lambda: driver.run("const h = document.querySelector('.welcome-title');"
                                        "return h && h.textContent === 'Sign in to Velmio'"), 20, what="the e-mail sign-in")
            # The address field has the focus: real keys go into it.
            self.assertEqual(driver.run("return document.activeElement && document.activeElement.type"), "email")
            [window] = wait_for(windows, 10, what="the main window")
            type_text(window, "me@example.org")
            wait_for(lambda: driver.run("return document.activeElement.value") == "me@example.org", 10, what="the typed address")
            press_keys(window, "Return")
            problem = wait_for(lambda: driver.run("const p = document.querySelector('.welcome [role=alert]');"
                                                  "return p && p.textContent"), 20, what="the engine's answer")
            self.assertEqual(problem, "No account server is set up.")
            driver.save_screenshot(SHOTS, "sign-in.png")
            driver.click_found("return [...document.querySelectorAll('.welcome button')].find((b) => b.textContent === 'Back')",
                               what="Back")
            wait_for(lambda: driver.run("return !!document.querySelector('.welcome .link-btn')"), 20, what="the welcome card again")
        finally:
            driver.close()
            home.cleanup()


if __name__ == "__main__":
    unittest.main()
