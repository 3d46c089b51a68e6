"""Smoke test of the real front end in the real window: the app built with the page of ui/dist,
driven through WebKitWebDriver. The page loads, a command answers through the real bridge, and a
link meant for a new window leaves through the desktop's handler. Over an inbox on the tests'
Dovecot, Ctrl+comma opens and closes the settings and the tray's "Settings…" leaves them open."""
import unittest

from tray_peers import Item, Watcher
from velmio_window import Dovecot, Driver, Home, press_keys, wait_for, windows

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



class SettingsKeys(unittest.TestCase):
    def test_ctrl_comma_toggles_the_settings_and_the_tray_item_leaves_an_open_page(self):
        home = Home()
        watcher = Watcher()
        dovecot = Dovecot()
        driver = Driver(home, wait_ready=False)
        try:
            args = dovecot.add_u1()
            wait_for(lambda: driver.run("const r = document.getElementById('root'); return !!(r && r.firstElementChild)"),
                     30, what="the front end to draw")
            status, account = driver.invoke("call", {"cmd": "add_account", "args": args})
            self.assertEqual(status, "ok", account)
            driver.navigate("zibbo://localhost/")
            wait_for(lambda: driver.run("return !!document.querySelector('.app-frame')"), 30, what="the main frame")
            [window] = wait_for(windows, 10, what="the main window")

            def page():
                return driver.run("const t = document.querySelector('.settings .settings-title');"
                                  "return document.querySelector('.settings') ? (t ? t.textContent : '') : null")

            press_keys(window, "ctrl+comma")
            wait_for(lambda: page() == "General", 10, what="settings on General")
            press_keys(window, "ctrl+comma")
            wait_for(lambda: page() is None, 10, what="settings closed")

            press_keys(window, "ctrl+comma")
            wait_for(lambda: page() == "General", 10, what="settings on General again")
            driver.run("[...document.querySelectorAll('.settings-nav-item')].find(b => b.textContent === 'Storage').click();"
                       "window.__asked = 0; window.__VELMIO__.listen('open-settings', () => window.__asked++);")
            wait_for(lambda: page() == "Storage", 10, what="the Storage page")
            path = wait_for(watcher.registered, 20, what="the icon's registration")[0]
            Item(path).choose("Settings…")
            wait_for(lambda: driver.run("return window.__asked") == 1, 10, what="the tray's open-settings")
            self.assertEqual(page(), "Storage")
        finally:
            driver.close()
            dovecot.close()
            watcher.close()
            home.cleanup()

if __name__ == "__main__":
    unittest.main()
