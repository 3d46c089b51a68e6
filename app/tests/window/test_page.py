"""What the pages may do in the real view: the security policy, the theme, links that leave the
app, printing and storage across restarts."""
import errno
import os
import socket
import subprocess
import time
import unittest

from velmio_window import DEV_APP, App, Driver, Home, Recorder, SettingsPortal, wait_for, windows

RELEASE_POLICY = ("default-src 'self'; connect-src 'self'; font-src 'self' data:; frame-src 'self' blob:; "
                  "img-src 'self' data: zibboimage:; script-src 'self'; style-src 'self' 'unsafe-inline'")


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.portal = SettingsPortal(scheme=0)
        cls.driver = Driver(cls.home)

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.portal.close()
        cls.home.cleanup()

    def setUp(self):
        if self.driver.url() != "zibbo://localhost/":
            self.driver.navigate("zibbo://localhost/")

    def test_the_release_policy_in_the_real_view(self):
        server = Recorder()
        try:
            d = self.driver
            d.navigate("zibbo://localhost/policy.html")
            result = d.run_async("return await window.checkPolicy(args[0]);", server.port)
            self.assertEqual(result, {
                "fetch": "refused",
                "dataImage": "loaded",
                "httpImage": "blocked",
                "blobImage": "blocked",
                "otherSchemeImage": "blocked",
                "blobFrame": "inside the blob frame",
                "inline": "not run",
            })
            self.assertEqual(server.paths, [], "the page reached the loopback server")
            # Every answer of the app scheme carries the policy; unknown paths are 404 and empty.
            answers = d.run_async("""
                const page = await fetch("/");
                const missing = await fetch("/missing.js?x=1");
                return [page.status, page.headers.get("content-security-policy"), (await page.text()).length > 0,
                        missing.status, missing.headers.get("content-security-policy"), await missing.text()];
            """)
            self.assertEqual(answers, [200, RELEASE_POLICY, True, 404, RELEASE_POLICY, ""])
        finally:
            server.close()

    def test_theme_follows_the_portal_live_unless_forced(self):
        d = self.driver

        def dark():
            return d.run("return matchMedia('(prefers-color-scheme: dark)').matches")

        self.assertEqual(d.invoke("set_window_theme", {"theme": "system"}), ("ok", None))
        self.assertFalse(dark())
        self.portal.set_scheme(1)
        wait_for(lambda: dark() is True, 10, what="dark from the portal")
        self.portal.set_scheme(0)
        wait_for(lambda: dark() is False, 10, what="light from the portal")
        d.invoke("set_window_theme", {"theme": "light"})
        self.portal.set_scheme(1)
        time.sleep(1)
        self.assertFalse(dark(), "'light' followed the portal")
        d.invoke("set_window_theme", {"theme": "dark"})
        self.portal.set_scheme(0)
        wait_for(lambda: dark() is True, 10, what="forced dark")
        time.sleep(0.5)
        self.assertTrue(dark())
        # Any other text follows the system again ("Light" is not "light").
        d.invoke("set_window_theme", {"theme": "Light"})
        wait_for(lambda: dark() is False, 10, what="back to the portal's light")

    def test_links_leave_through_the_desktop_and_the_window_stays(self):
        d = self.driver
        before = len(self.home.opened())
        # Pages open windows on a click (a user gesture), as the front end does.
        d.run("""
            const add = (id, onclick) => { const b = document.createElement("button"); b.id = id;
                                            b.textContent = id; b.onclick = onclick; document.body.append(b); };
            add("web", () => window.open("https://example.com/page?q=1"));
            add("file", () => window.open("file:///etc/hostname"));
            const a = document.createElement("a"); a.id = "blank"; a.target = "_blank"; a.textContent = "blank";
            a.href = "https://example.com/blank"; document.body.append(a);
        """)
        d.click("#web")
        d.click("#file")
        d.click("#blank")
        d.run("location.href = 'http://127.0.0.1/x'")
        d.invoke("open_link", {"url": "MAILTO:someone@example.com"})
        for refused in ("ftp://example.com/file", "file:///etc/passwd", "javascript:alert(1)", "not a url"):
            self.assertEqual(d.invoke("open_link", {"url": refused}), ("ok", None))
        d.run("location.href = 'ftp://example.com/x'")
        expected = ["http://127.0.0.1/x", "https://example.com/page?q=1", "https://example.com/blank",
                    "mailto:someone@example.com"]
        wait_for(lambda: len(self.home.opened()) - before >= 4, 15, what=f"the recording handler ({self.home.opened()})")
        time.sleep(1.5)  # anything else would have arrived by now
        self.assertEqual(sorted(self.home.opened()[before:]), sorted(expected))
        self.assertEqual(d.url(), "zibbo://localhost/")
        self.assertEqual(len(windows()), 1)

    def test_print_answers_once_its_dialog_is_cancelled_and_the_window_hears_its_focus(self):
        d = self.driver
        d.run("window.focusSeen = []; window.__VELMIO__.listen('window-focus', (f) => window.focusSeen.push(f));")
        [main] = windows()
        d.run("window.printed = 'waiting'; window.__VELMIO__.invoke('print_page')"
              ".then((v) => { window.printed = v; }, (e) => { window.printed = 'failed ' + e; })")
        [dialog] = wait_for(lambda: windows("Print"), 20, what="the print dialog")
        try:
            self.assertEqual(d.run("return window.printed"), "waiting")
            # The focus moves to the dialog and back: the page hears both.
            subprocess.run(["xdotool", "windowfocus", "--sync", str(dialog)], check=True, timeout=10)
            subprocess.run(["xdotool", "windowfocus", "--sync", str(main)], check=True, timeout=10)
            wait_for(lambda: d.run("const s = window.focusSeen; return s.includes(false) && s[s.length - 1] === true"),
                     10, what=f"window-focus false then true")
        finally:
            subprocess.run(["xdotool", "windowfocus", "--sync", str(dialog)], check=True, timeout=10)
            subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=10)
        wait_for(lambda: d.run("return window.printed") is None, 15, what="print_page's answer")
        self.assertEqual(windows("Print"), [])


class Storage(unittest.TestCase):
    def test_local_storage_survives_a_restart(self):
        home = Home()
        try:
            first = Driver(home)
            first.run("localStorage.setItem('kept', 'yes')")
            first.close()
            wait_for(lambda: windows(visible=False) == [], 20, step=0.2, what="the first app to end")
            second = Driver(home)
            try:
                self.assertEqual(second.run("return localStorage.getItem('kept')"), "yes")
            finally:
                second.close()
            self.assertTrue(os.path.isdir(os.path.join(home.folder, "web")))
        finally:
            home.cleanup()


class DevBuild(unittest.TestCase):
    """A dev build shows the development server's page under the dev policy: inline scripts run."""

    def test_inline_script_runs_and_the_bridge_answers(self):
        page = ("<!doctype html><meta charset='utf-8'><title>dev</title><script>"
                "fetch('/inline-ran').then(() => window.__VELMIO__.invoke('app_version'))"
                ".then((v) => fetch('/bridge?v=' + v));</script>")
        try:
            server = Recorder(port=5177, pages={"/": page})
        except OSError as e:
            if e.errno == errno.EADDRINUSE:
                self.skipTest("the development server's port 5177 is in use on this machine")
            raise
        home = Home()
        app = App(home, binary=DEV_APP)
        try:
            wait_for(lambda: "/bridge?v=1.1.0" in server.paths, 30, what="the dev page's requests")
            self.assertIn("/inline-ran", server.paths)
        finally:
            app.stop()
            server.close()
            home.cleanup()


if __name__ == "__main__":
    unittest.main()
