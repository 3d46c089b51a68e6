"""The body editor inside the app's own page and policy, in WebKitGTK: the editor test page
(ui/tests-browser/editor-page.tsx) drawn in the real window, driven with real keys from xdotool,
and the shell's Ctrl+Shift+V pasting plain text into the body."""
import time
import unittest

from velmio_window import APP, Driver, Home, build_test_page, press_keys, type_text, wait_for, windows

# A 2x2 PNG, decoded by the view once inserted.
PNG = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGNkYPjPwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg=="


class EditorInTheView(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.page_script, cls.page_style = build_test_page("editor-page.tsx")
        cls.home = Home()
        # The test-kind app with the built front end: the page's own policy and stylesheet.
        cls.driver = Driver(cls.home, binary=APP, wait_ready=False)
        wait_for(lambda: cls.driver.run("const r = document.getElementById('root'); return !!(r && r.firstElementChild)"),
                 30, what="the front end to draw")
        [cls.window] = wait_for(windows, 10, what="the main window")

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.home.cleanup()

    def setUp(self):
        self.driver.show_test_page(self.page_style, self.page_script, "showEditor")

    def show(self, initial=""):
        d = self.driver
        d.run("window.showEditor({initial: arguments[0]})", initial)
        wait_for(lambda: d.run("return !!document.querySelector('.editor[role=textbox]')"), 10, what="the editor")

    def html(self):
        return self.driver.run("return document.querySelector('.editor').innerHTML")

    def type(self, text):
        type_text(self.window, text)

    def test_typing_and_ctrl_b(self):
        self.show()
        self.driver.click(".editor")
        self.type("Hello ")
        press_keys(self.window, "ctrl+b")
        self.type("world")
        wait_for(lambda: "world" in self.html(), 10, what="the typed text")
        self.assertEqual(self.html(), "<p>Hello <strong>world</strong></p>")
        last = self.driver.run("return window.shown.changes.at(-1)")
        self.assertEqual(last, {"html": "<p>Hello <strong>world</strong></p>", "text": "Hello world"})

    def test_a_link_from_the_link_row(self):
        self.show("<p>see the site</p>")
        d = self.driver
        d.click(".editor")
        # "see the " is 8 characters: select "site".
        d.run("document.querySelector('.editor').editor.chain().focus().setTextSelection({from: 9, to: 13}).run()")
        d.click("button[aria-label='Link']")
        wait_for(lambda: d.run("return document.activeElement?.getAttribute('aria-label') === 'Link address'"), 10,
                 what="the link row")
        self.type("example.org")
        press_keys(self.window, "Return")
        wait_for(lambda: "<a" in self.html(), 10, what="the link")
        self.assertRegex(self.html(), r'^<p>see the <a [^>]*href="https://example\.org"[^>]*>site</a></p>$')
        self.assertFalse(d.run("return !!document.querySelector('.editor-link-row')"), "the row stayed open")

    def test_a_pasted_picture_shows_inline(self):
        self.show()
        d = self.driver
        d.click(".editor")
        d.run("""
            const data = new DataTransfer();
            const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
            data.items.add(new File([bytes], "dots.png", {type: "image/png"}));
            document.querySelector(".editor").dispatchEvent(
                new ClipboardEvent("paste", {clipboardData: data, bubbles: true, cancelable: true}));
        """, PNG)
        size = wait_for(lambda: d.run("const i = document.querySelector('.editor img');"
                                      "return i && i.complete && i.naturalWidth ? i.naturalWidth + 'x' + i.naturalHeight : null"),
                        10, what="the picture")
        self.assertEqual(size, "2x2")
        self.assertEqual(d.run("return document.querySelector('.editor img').alt"), "dots.png")

    def test_ctrl_shift_v_pastes_plain_text_into_the_body(self):
        d = self.driver
        # A real Ctrl+A and Ctrl+C in the body put its rich text on the clipboard.
        self.show("<p><strong>bold</strong> and <em>leaning</em></p>")
        d.click(".editor")
        press_keys(self.window, "ctrl+a")
        press_keys(self.window, "ctrl+c")
        time.sleep(0.3)
        d.run("window.shown.replace.current('')")
        d.click(".editor")
        press_keys(self.window, "ctrl+v")
        wait_for(lambda: "leaning" in self.html(), 10, what="the rich paste")
        self.assertIn("<strong>bold</strong>", self.html(), "the clipboard held rich text")
        d.run("window.shown.replace.current('')")
        d.click(".editor")
        press_keys(self.window, "ctrl+shift+v")
        wait_for(lambda: "leaning" in self.html(), 10, what="the plain paste")
        self.assertEqual(self.html(), "<p>bold and leaning</p>")


if __name__ == "__main__":
    unittest.main()
