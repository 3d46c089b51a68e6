"""The settings pages in the real window: the Privacy page's app-lock row, its password checked by
libpam under the PAM wrapper (the lock suite's test stack), an inbox's "Copy public key" putting
the key on the GTK clipboard, read back with a real Ctrl+V, and the Filters editor inside the
window, written with real keys and saved with Enter, and the AI page's link to where keys are made
leaving through the desktop's opener. The built front end over the real core with one account on
a throw-away Dovecot."""
import unittest

from test_lock import PASSWORD, InboxUnderPam, answer_dialog
from velmio_window import Driver, press_keys, type_text, wait_for, windows

LOCK_ROW = "Lock with your login password"


class SettingsPages(InboxUnderPam):
    @classmethod
    def setUpClass(cls):
        cls.driver = None
        super().setUpClass()
        try:
            cls.velmio_call("set_setting", {"key": "app_lock", "value": "off"})
            cls.public_key = cls.velmio_call("pgp_generate", {"account_id": 1})["public_key"]
            cls.driver = Driver(cls.home, env=cls.home.env(**cls.pam.env), wait_ready=False)
            wait_for(lambda: cls.driver.run("return !!document.querySelector('.app-frame')"), 30, what="the main frame")
            [cls.window] = wait_for(windows, 10, what="the main window")
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.close()
        super().tearDownClass()

    def stored_lock(self):
        status, settings = self.driver.invoke("call", {"cmd": "app_settings", "args": {}})
        self.assertEqual(status, "ok", settings)
        return settings.get("app_lock")

    def click_text(self, css, text):
        """A real click on the first element matching `css` whose text is `text`."""
        self.driver.click_found(
            "return [...document.querySelectorAll(arguments[0])].find(e => e.textContent.trim() === arguments[1]) || null",
            css, text, timeout=10, what=f"{css} with {text!r}")

    def open_page(self, label):
        d = self.driver
        if not d.run("return !!document.querySelector('.settings')"):
            press_keys(self.window, "ctrl+comma")
            wait_for(lambda: d.run("return !!document.querySelector('.settings')"), 10, what="the settings")
        self.click_text(".settings-nav .settings-nav-label", label)
        wait_for(lambda: d.run("return document.querySelector('.settings-title')?.textContent") == label, 10,
                 what=f"the {label} page")

    def chosen_lock(self):
        return self.driver.run(
            "const g = document.querySelector(`[role=radiogroup][aria-label='${arguments[0]}']`);"
            "const c = g && g.querySelector('[aria-checked=true]'); return g ? (c ? c.textContent : '') : null",
            LOCK_ROW)

    def lock_choice_enabled(self):
        return self.driver.run(
            "const g = document.querySelector(`[role=radiogroup][aria-label='${arguments[0]}']`);"
            "return !!g && g.getAttribute('aria-disabled') === null", LOCK_ROW)

    def test_app_lock_asks_for_the_login_password_before_locking(self):
        self.open_page("Privacy")
        wait_for(lambda: self.chosen_lock() is not None, 10, what="the app-lock row")
        self.assertEqual(self.chosen_lock(), "Off")

        # A cancelled password dialog keeps Off, on screen and stored.
        self.click_text("[role=radio]", "When it opens")
        answer_dialog(None)
        wait_for(self.lock_choice_enabled, 10, what="the choice back")
        self.assertEqual(self.chosen_lock(), "Off")
        self.assertEqual(self.stored_lock(), "off")

        # The right test password stores "start".
        self.click_text("[role=radio]", "When it opens")
        answer_dialog("Return", PASSWORD)
        wait_for(lambda: self.chosen_lock() == "When it opens", 10, what="When it opens chosen")
        wait_for(lambda: self.stored_lock() == "start", 10, what="start stored")

    def test_copy_public_key_puts_the_key_on_the_clipboard(self):
        d = self.driver
        self.open_page("u1@example.org")
        wait_for(lambda: d.run("return [...document.querySelectorAll('.settings button')]"
                               ".some(b => b.textContent === 'Copy public key')"), 20, what="the key row")
        self.click_text(".settings button", "Copy public key")
        wait_for(lambda: d.run("return [...document.querySelectorAll('.settings button')]"
                               ".some(b => b.textContent === 'Copied')"), 10, what="Copied")
        # A real paste into a text box of the page reads what the clipboard holds.
        d.run("const t = document.createElement('textarea'); t.id = 'paste-here';"
              "document.querySelector('.settings').appendChild(t); t.focus();")
        press_keys(self.window, "ctrl+v")
        wait_for(lambda: d.run("return document.getElementById('paste-here').value"), 10, what="the paste")
        pasted = d.run("const t = document.getElementById('paste-here'); const v = t.value; t.remove(); return v")
        # A text box keeps line ends as LF; the key itself is armoured with CRLF.
        self.assertEqual(pasted.strip(), self.public_key.replace("\r\n", "\n").strip())

    def test_filters_editor_fits_the_window_and_saves_from_the_keyboard(self):
        d = self.driver
        self.open_page("Filters")
        self.click_text(".settings button", "New filter")
        wait_for(lambda: d.run("return !!document.querySelector('.filter-editor')"), 10, what="the editor")
        d.click("input[aria-label='Rule from']")
        wait_for(lambda: d.run("return document.activeElement?.getAttribute('aria-label')") == "Rule from", 10,
                 what="the from field focused")
        type_text(self.window, "nobody@nowhere.test, Zed")
        wait_for(lambda: d.run("return document.querySelector(\"input[aria-label='Rule from']\").value")
                 == "nobody@nowhere.test, Zed", 10, what="the typed text")
        # Nothing in the inbox matches: saving asks nothing more.
        wait_for(lambda: d.run("return document.querySelector('.filter-preview')?.textContent")
                 == "Nothing in your inbox matches right now.", 20, what="the preview")
        seen = d.outside(".filter-editor, .filter-editor *")
        self.assertEqual(seen["out"], [], f"the editor: outside the {seen['width']}x{seen['height']} window")
        press_keys(self.window, "Return")
        wait_for(lambda: d.run("return document.querySelector('.filters-status')?.textContent")
                 == "Saved. It will apply to new mail from now on.", 20, what="the saved status")
        self.assertFalse(d.run("return !!document.querySelector('.filter-editor')"))
        status, rules = d.invoke("call", {"cmd": "rules_list", "args": {}})
        self.assertEqual(status, "ok", rules)
        self.assertEqual([(r["when"]["from"], r["then"]["mark_read"]) for r in rules], [(["nobody@nowhere.test", "Zed"], True)])

    def test_a_keys_page_link_leaves_through_the_desktop_and_the_page_stays(self):
        d = self.driver
        self.open_page("AI")
        before = len(self.home.opened())
        # The plans come after the key form: once they are drawn the link stays where it is clicked.
        wait_for(lambda: d.run("return [...document.querySelectorAll('.settings .settings-row-label')]"
                               ".some(l => l.textContent === 'Claude')"), 20, what="the plans")
        self.click_text(".settings a", "Get a Claude key")
        wait_for(lambda: len(self.home.opened()) > before, 15, what="the recording handler")
        self.assertEqual(self.home.opened()[before:], ["https://console.anthropic.com/settings/keys"])
        self.assertEqual(d.url(), "zibbo://localhost/")
        self.assertEqual(d.run("return document.querySelector('.settings-title')?.textContent"), "AI")
        self.assertEqual(len(windows()), 1)


if __name__ == "__main__":
    unittest.main()
