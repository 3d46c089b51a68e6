"""The command bridge, driven from test pages in the real view through WebKitWebDriver."""
import os
import re
import time
import unittest

from velmio_window import Driver, Home, wait_for, windows

REFUSED = "This page can't use the app's commands."


class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        # VELMIO_TIMING present (empty): every call writes its timing line.
        cls.driver = Driver(cls.home, env=cls.home.env(VELMIO_TIMING=""))

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.home.cleanup()

    def setUp(self):
        if self.driver.url() != "zibbo://localhost/":
            self.driver.navigate("zibbo://localhost/")

    def test_call_answers_fails_and_survives_a_throwing_job(self):
        d = self.driver
        self.assertEqual(d.invoke("call", {"cmd": "list_accounts", "args": {}}), ("ok", []))
        self.assertEqual(d.invoke("call", {"cmd": "no_such_command", "args": {}}),
                         ("err", {"code": "invalid", "message": "Unknown command: no_such_command"}))
        # Without "args" the engine gets null (the test build's echo command answers its args).
        self.assertEqual(d.invoke("call", {"cmd": "__test_echo"}), ("ok", None))
        self.assertEqual(d.invoke("call", {"cmd": "__test_echo", "args": {"a": [1, "b"]}}), ("ok", {"a": [1, "b"]}))
        self.assertEqual(d.invoke("call", {"cmd": "__test_throw"}),
                         ("err", {"code": "invalid", "message": "the test job failed on purpose"}))
        self.assertEqual(d.invoke("call", {"cmd": "list_accounts"}), ("ok", []))

    def test_shell_commands_and_refusals(self):
        d = self.driver
        self.assertEqual(d.invoke("app_version"), ("ok", "1.1.0"))
        self.assertEqual(d.invoke("selftest_share", {"name": "x", "value": "y"}), ("ok", None))
        self.assertEqual(d.invoke("selftest_report", {"report": "r"}), ("ok", None))
        self.assertEqual(d.invoke("selftest_click_banner", {"accountId": 3, "threadId": "t"}), ("ok", None))
        self.assertEqual(d.invoke("copy_text", {"text": "héllo"}), ("ok", True))
        self.assertEqual(d.invoke("no_such_shell_command"), ("err", "Unknown shell command: no_such_shell_command"))
        # A build without an update feed says so to every check.
        self.assertEqual(d.invoke("update_check", {"channel": "stable"}),
                         ("err", "This build has no update feed, so it doesn't check for updates."))
        self.assertEqual(d.invoke("call", {"cmd": 5}), ("err", "The command call needs cmd as text."))
        self.assertEqual(d.invoke("open_link", {}), ("err", "The command open_link needs url as text."))
        self.assertEqual(d.invoke("selftest_click_banner", {"accountId": "3", "threadId": "t"}),
                         ("err", "The command selftest_click_banner needs accountId as an integer."))

    def test_hide_this_window_then_show_main_window(self):
        d = self.driver
        self.assertEqual(len(windows()), 1)
        self.assertEqual(d.invoke("hide_this_window", {}), ("ok", None))
        wait_for(lambda: windows() == [], 10, what="the window to hide")
        # The hidden page still runs and can bring its window back.
        self.assertEqual(d.invoke("show_main_window", {}), ("ok", None))
        wait_for(lambda: len(windows()) == 1, 10, what="the window to show")

    def test_events_reach_the_listeners_of_the_named_window(self):
        got = self.driver.run_async("""
            const seen = [];
            const stop = window.__VELMIO__.listen("ping", (p) => seen.push(p));
            await window.__VELMIO__.emitTo("main", "ping", {n: 1});
            await window.__VELMIO__.emitTo("panel", "ping", {n: 2});
            await new Promise((r) => setTimeout(r, 200));
            stop();
            await window.__VELMIO__.emitTo("main", "ping", {n: 3});
            await new Promise((r) => setTimeout(r, 200));
            return {seen, label: window.__VELMIO__.label,
                    image: window.__VELMIO__.schemeUrl("https://example.com/a b.png")};
        """)
        self.assertEqual(got, {"seen": [{"n": 1}], "label": "main",
                               "image": "zibboimage://localhost/https%3A%2F%2Fexample.com%2Fa%20b.png"})

    def test_a_same_origin_child_frame_is_refused(self):
        d = self.driver
        d.navigate("zibbo://localhost/frames.html")
        child = d.run_async("""
            const frame = document.getElementById("child");
            while (!frame.contentWindow.childResult) await new Promise((r) => setTimeout(r, 20));
            return await frame.contentWindow.childResult;
        """)
        self.assertEqual(child["hasBridge"], False)
        self.assertIn(REFUSED, child["post"])
        # The top page posting through the child's own handler is refused as well.
        answer = d.run_async("""
            const h = document.getElementById("child").contentWindow.webkit.messageHandlers.velmio;
            return await h.postMessage({kind: "invoke", cmd: "app_version", args: {}});
        """)
        self.assertIn(REFUSED, answer)

    def test_a_page_without_the_bridge_is_refused(self):
        d = self.driver
        d.navigate("about:blank")
        answer = d.run_async("""
            const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmio;
            if (!h) return {bridge: typeof window.__VELMIO__, post: "no handler"};
            return {bridge: typeof window.__VELMIO__,
                    post: await h.postMessage({token: "guess", kind: "invoke", cmd: "app_version", args: {}})};
        """)
        self.assertEqual(answer["bridge"], "undefined")
        self.assertTrue(answer["post"] == "no handler" or REFUSED in answer["post"], answer)

    def test_long_texts_come_back_whole_in_their_places(self):
        # Texts of 256 KiB and more travel beside the answer, in chunks fetched by the bridge: each
        # comes back whole (multi-byte characters across the chunks' edges included), in its place.
        got = self.driver.run_async("""
            const long = "é€ " + "x€".repeat(400000) + "😀";
            const sent = {body: {html: long, text: "short", list: [long.slice(3), 7, null]}, n: 1};
            const answer = await window.__VELMIO__.invoke("call", {cmd: "__test_echo", args: sent});
            const again = await window.__VELMIO__.invoke("call", {cmd: "__test_echo", args: {x: long}});
            const b = answer.body;
            const same = b.html === long && b.text === "short" && b.list[0] === long.slice(3) && b.list[1] === 7 &&
                         b.list[2] === null && b.list.length === 3 && answer.n === 1;
            return {same, length: b.html.length,
                    again: again.x === long};
        """)
        self.assertEqual(got, {"same": True, "length": 800005, "again": True})
        log = self.driver.log()
        self.assertRegex(log, r"__test_echo \d+ answered \(core [\d.]+ ms, written [\d.]+ ms, \d{7} bytes")

    def test_forty_held_calls_leave_a_fast_call_free(self):
        d = self.driver
        took = d.run_async("""
            for (let i = 0; i < 40; i++) window.__VELMIO__.invoke("call", {cmd: "__test_hold", args: {seconds: 20}});
            await new Promise((r) => setTimeout(r, 300));
            const t = performance.now();
            await window.__VELMIO__.invoke("call", {cmd: "list_accounts"});
            return performance.now() - t;
        """)
        self.assertLess(took, 2000)

    def test_timing_lines_hold_name_and_durations_only(self):
        d = self.driver
        secret = "hunter2-Secret-password"
        d.invoke("call", {"cmd": "__test_echo", "args": {"password": secret}})
        d.invoke("call", {"cmd": "list_accounts"})
        log = wait_for(lambda: "list_accounts: waited" in d.log() and d.log(), 10, what="the timing line")
        self.assertRegex(log, r"(?m)^\[ *\d+(ns|µs|ms|s) since launch\] list_accounts: waited \d+(ns|µs|ms|s), "
                              r"ran \d+(ns|µs|ms|s)$")
        self.assertRegex(log, r"(?m)^\[ *\d+(ns|µs|ms|s) since launch\] __test_echo: waited ")
        self.assertNotIn(secret, log)


class UnopenableStore(unittest.TestCase):
    def test_the_window_comes_up_and_every_call_answers_the_reason(self):
        home = Home()
        os.makedirs(os.path.join(home.folder, "mail.db"))  # a folder where the file should be
        driver = Driver(home)
        try:
            kind, answer = driver.invoke("call", {"cmd": "list_accounts"})
            self.assertEqual(kind, "err")
            self.assertEqual(answer["code"], "invalid")
            self.assertTrue(answer["message"])
            self.assertEqual(driver.invoke("call", {"cmd": "list_accounts"}), (kind, answer))
            self.assertEqual(driver.invoke("app_version"), ("ok", "1.1.0"))
            self.assertIn("mail database opened in", driver.log())
        finally:
            driver.close()
            home.cleanup()


if __name__ == "__main__":
    unittest.main()
