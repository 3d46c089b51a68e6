"""Smoke test of the real front end in the real window: the app built with the page of ui/dist,
driven through WebKitWebDriver. The page loads, a command answers through the real bridge, and a
link meant for a new window leaves through the desktop's handler."""
import unittest

from velmio_window import Driver, Home, wait_for

LINK = "https://example.org/report?id=7"


class RealPage(unittest.TestCase):
    def test_the_built_page_loads_answers_and_opens_links_outside(self):
        home = Home()
        driver = Driver(home, wait_ready=False)
        try:
            # A fresh home is signed out with no account: the welcome screen, not merely something
            # in #root (the start-error screen is drawn there too).
            screen = wait_for(lambda: driver.run(
                "const s = document.querySelector('#root .welcome, #root .app-frame, #root .start-error');"
                "return s && (s.className + ': ' + s.textContent)"), 30, what="the front end's first screen")
            self.assertIn("welcome", screen.split(":", 1)[0].split(), screen)
            self.assertEqual(driver.run("return document.title"), "Velmio")
            self.assertEqual(driver.run("return document.documentElement.lang"), "en")
            self.assertEqual(driver.run("return window.__VELMIO__.label"), "main")
            self.assertEqual(driver.invoke("call", {"cmd": "list_accounts", "args": {}}), ("ok", []))
            driver.run("const a = document.createElement('a'); a.id = 'out'; a.href = arguments[0]; a.target = '_blank';"
                       "a.textContent = 'report'; a.style.cssText = 'position:fixed;left:8px;top:8px;z-index:9';"
                       "document.body.append(a);", LINK)
            driver.click("#out")
            wait_for(lambda: LINK in home.opened(), 15, what=f"the recording handler ({home.opened()})")
            self.assertEqual(driver.url(), "zibbo://localhost/")
        finally:
            driver.close()
            home.cleanup()


if __name__ == "__main__":
    unittest.main()
