"""The main window's input: back and forward buttons, window drags from the press, the context
menu, and the Ctrl+comma and Ctrl+Shift+V accelerators, with real X11 input from xdotool."""
import re
import subprocess
import time
import unittest

from velmio_window import Driver, Home, geometry, press_keys, wait_for, windows

EIGHT_ITEMS = {"open-frame-in-new-window", "go-back", "go-forward", "reload", "download-link-to-disk",
               "download-image-to-disk", "download-video-to-disk", "download-audio-to-disk"}


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=10)


def origin(window):
    return geometry(window)[:2]


class MainWindowInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.driver = Driver(cls.home)
        # From the start page: the input page has a page to go back to.
        cls.driver.navigate("zibbo://localhost/input.html")
        wait_for(lambda: cls.driver.run("return document.body && document.body.dataset.ready === '1'"), 20,
                 what="the input page")
        [cls.window] = wait_for(windows, 10, what="the main window")

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.home.cleanup()

    def setUp(self):
        self.driver.run("window.__seen.length = 0")

    def seen(self):
        return self.driver.run("return window.__seen")

    def centre(self, css):
        """The element's centre, in window coordinates."""
        box = self.driver.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                              "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]", css)
        return box

    def test_buttons_8_and_9_travel_and_others_pass(self):
        x, y = self.centre("#blank")
        xdo("mousemove", "--window", self.window, x, y)
        for button in (8, 9, 2, 10):
            xdo("click", button)
        wait_for(lambda: len([e for e in self.seen() if "event" in e]) >= 2, 10, what="travel")
        time.sleep(0.5)
        seen = self.seen()
        self.assertEqual([e["payload"] for e in seen if e.get("event") == "travel"], ["back", "forward"])
        # The page never sees 8 and 9 (its buttons 3 and 4); the middle button reaches it as 1.
        buttons = {e["button"] for e in seen if "mouse" in e}
        self.assertIn(1, buttons)
        self.assertFalse(buttons & {3, 4}, seen)
        self.assertIn({"mouse": "mouseup", "button": 1}, seen)

    def test_drag_moves_the_window_only_while_the_button_is_held(self):
        start = origin(self.window)
        x, y = self.centre("#drag")
        xdo("mousemove", "--window", self.window, x, y)
        xdo("mousedown", 1)
        time.sleep(0.5)  # the page's request reaches the shell while the button is down
        for step in range(1, 6):
            xdo("mousemove_relative", "--", 30, 16)
            time.sleep(0.05)
        xdo("mouseup", 1)
        moved = wait_for(lambda: origin(self.window) if origin(self.window) != start else None, 10,
                         what="the window to move")
        self.assertEqual((moved[0] - start[0], moved[1] - start[1]), (150, 80))

        # A request after the release does nothing.
        self.assertEqual(self.driver.invoke("start_dragging"), ("ok", None))
        xdo("mousemove_relative", "--", 100, 100)
        time.sleep(0.5)
        self.assertEqual(origin(self.window), moved)

    def test_the_context_menu_without_the_eight_items(self):
        offered, shown = [], []
        for css in ("#link", "#pic", "#piclink img", "#blank"):
            x, y = self.centre(css)
            xdo("mousemove", "--window", self.window, x, y)
            xdo("click", 3)
            log = wait_for(lambda: re.findall(r"context menu shown: (.*)", self.driver.log())[len(shown):] or None, 10,
                           what="the context menu")
            shown.append(log[0].split(","))
            time.sleep(0.3)
            xdo("key", "Escape")
            time.sleep(0.3)
        offered = [line.split(",") for line in re.findall(r"context menu offered: (.*)", self.driver.log())]
        everything_offered = {item for menu in offered for item in menu}
        # The menus did offer what goes: the test would catch a tidying that removed nothing.
        self.assertTrue({"download-link-to-disk", "download-image-to-disk", "go-back", "reload", "-"} <= everything_offered,
                        offered)
        for menu in shown:
            self.assertFalse(set(menu) & EIGHT_ITEMS, menu)
            self.assertNotIn("inspect-element", menu)
            if menu and menu != [""]:
                self.assertNotEqual(menu[0], "-", menu)
                self.assertNotEqual(menu[-1], "-", menu)
                self.assertNotIn("-,-", ",".join(menu))

    def test_ctrl_comma_asks_the_page_to_toggle_the_settings(self):
        # The window takes the key before the page, so the event says it came from the key: the
        # page closes settings already open instead of leaving them.
        press_keys(self.window, "ctrl+comma")
        wait_for(lambda: {"event": "open-settings", "payload": {"toggle": True}} in self.seen(), 10, what="open-settings")
        self.assertNotIn({"event": "open-settings", "payload": None}, self.seen())

    def test_ctrl_shift_v_pastes_plain_text(self):
        d = self.driver
        # A real Ctrl+C over the bold text puts rich text on the clipboard.
        d.run("const r = document.createRange(); r.selectNodeContents(document.getElementById('rich'));"
              "const s = getSelection(); s.removeAllRanges(); s.addRange(r);")
        press_keys(self.window, "ctrl+c")
        time.sleep(0.3)
        d.run("const e = document.getElementById('edit'); e.innerHTML = ''; e.focus();")
        press_keys(self.window, "ctrl+v")
        wait_for(lambda: d.run("return document.getElementById('edit').textContent").strip(), 10, what="the paste")
        rich = d.run("return document.getElementById('edit').innerHTML")
        self.assertRegex(rich, r"<b>|font-weight", "the clipboard held rich text")
        d.run("const e = document.getElementById('edit'); e.innerHTML = ''; e.focus();")
        press_keys(self.window, "ctrl+shift+v")
        wait_for(lambda: d.run("return document.getElementById('edit').textContent").strip(), 10, what="the paste")
        plain = d.run("return document.getElementById('edit').innerHTML")
        self.assertIn("bold", plain)
        self.assertNotRegex(plain, r"<b>|font-weight|<span")


if __name__ == "__main__":
    unittest.main()
