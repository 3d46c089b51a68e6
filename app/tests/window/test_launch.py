"""Start-up, modes and the run loop, with the app run directly."""
import os
import re
import shutil
import stat
import subprocess
import time
import unittest

from velmio_window import APP, ARTEFACTS, App, Driver, Home, close_window, png_pixels, press_keys, wait_for, windows

# The start page's background (tests/window/pages/assets/page.css), light and dark.
PAGE_BACKGROUNDS = {(0x1d, 0x4e, 0xd8), (0x11, 0x18, 0x27)}


class FirstLaunch(unittest.TestCase):
    def setUp(self):
        self.home = Home()

    def tearDown(self):
        self.home.cleanup()

    def test_creates_the_store_writes_the_opening_line_and_draws_the_page(self):
        shot = os.path.join(self.home.root, "first-screen.png")
        run = subprocess.run([APP, "--snapshot", shot], env=self.home.env(), capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertRegex(run.stderr, r"(?m)^mail database opened in \d+(ns|µs|ms|s)$")
        # A deprecated WebKit setting warns on every start.
        self.assertNotIn("deprecated", run.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.home.folder, "mail.db")))
        self.assertEqual(stat.S_IMODE(os.stat(self.home.folder).st_mode), 0o700)
        # The start page itself drew, with its stylesheet: any other screen (an error page, a
        # page without its styles) has colours too, so a merely non-blank picture proves nothing.
        pixels = png_pixels(shot)
        self.assertTrue(pixels & PAGE_BACKGROUNDS, f"the first screen is not the start page: {sorted(pixels)[:8]}")
        if ARTEFACTS:
            os.makedirs(ARTEFACTS, exist_ok=True)
            shutil.copy(shot, os.path.join(ARTEFACTS, "first-screen.png"))

    def test_only_the_exact_mcp_argument_selects_bridge_mode(self):
        # No app running: the bridge says so and ends before any window or store.
        run = subprocess.run([APP, "--mcp"], env=self.home.env(), capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr, "Velmio isn't open. Open it and try again.\n")
        self.assertFalse(os.path.exists(os.path.join(self.home.folder, "mail.db")))
        run = subprocess.run([APP, "--background", "x", "--mcp"], env=self.home.env(), capture_output=True, text=True,
                             timeout=30)
        self.assertEqual(run.returncode, 1)
        # Near misses start the app (here straight into a snapshot); GApplication refuses none.
        for arg in ("--mcp=1", "--mcpx", "-mcp", "--MCP"):
            shot = os.path.join(self.home.root, "near-miss.png")
            run = subprocess.run([APP, arg, "--snapshot", shot], env=self.home.env(), capture_output=True, text=True,
                                 timeout=60)
            self.assertEqual(run.returncode, 0, f"{arg}: {run.stderr}")
            self.assertIn("mail database opened in", run.stderr, arg)


class RunLoop(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.stop()
        self.home.cleanup()

    def start(self, *args):
        app = App(self.home, *args)
        self.apps.append(app)
        return app

    def test_an_ai_app_reaches_the_running_app_through_the_bridge_with_home_alone(self):
        self.start("--background")
        # From the home folder, not XDG_DATA_HOME: AI apps start the bridge with little more than HOME.
        socket = os.path.join(self.home.home, ".local", "share", "com.brenic.zibbo", "mcp.sock")
        wait_for(lambda: os.path.exists(socket), 30, what="the MCP socket")
        self.assertTrue(stat.S_ISSOCK(os.lstat(socket).st_mode))
        self.assertEqual(stat.S_IMODE(os.lstat(socket).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(socket)).st_mode), 0o700)
        lines = ('{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}\n'
                 '{"jsonrpc":"2.0","method":"notifications/initialized"}\n'
                 '{"jsonrpc":"2.0","id":2,"method":"tools/list"}\n')
        bridge = subprocess.Popen([APP, "--mcp"], env={"HOME": self.home.home, "PATH": os.environ.get("PATH", "")},
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        bridge.stdin.write(lines)
        bridge.stdin.flush()
        first, second = bridge.stdout.readline(), bridge.stdout.readline()
        # Its input ends: the bridge ends at once, with status 0.
        _, errors = bridge.communicate(timeout=10)
        self.assertEqual(bridge.returncode, 0, errors)
        self.assertEqual(first, '{"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":'
                                '"2025-06-18","serverInfo":{"name":"velmio","version":"1.1.0"}}}\n')
        self.assertEqual(second, '{"id":2,"jsonrpc":"2.0","result":{"tools":[]}}\n')

    def test_background_reopen_close_hides_and_ctrl_q_exits_at_once(self):
        app = self.start("--background")
        # The page loads while hidden: its start script holds a command worker for ten minutes.
        app.wait_log("test hold started")
        self.assertEqual(windows(), [], "--background showed a window")
        self.assertTrue(windows(visible=False), "no main window was made")

        # A second launch hands over to the running app and ends; the main window shows.
        second = subprocess.run([APP], env=self.home.env(), capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertNotIn("mail database opened", second.stderr)
        [window] = wait_for(windows, 10, what="the main window")

        # The close button hides; the process lives on and a second launch shows it again.
        close_window(window)
        wait_for(lambda: windows() == [], 10, what="the window to hide")
        time.sleep(0.5)
        self.assertIsNone(app.proc.poll())
        subprocess.run([APP], env=self.home.env(), capture_output=True, timeout=30, check=True)
        wait_for(windows, 10, what="the main window again")

        # Ctrl+Q ends the process with status 0 at once, although a worker still holds a command.
        started = time.monotonic()
        press_keys(window, "ctrl+q")
        self.assertEqual(app.proc.wait(10), 0)
        self.assertLess(time.monotonic() - started, 5)


if __name__ == "__main__":
    unittest.main()


class StoreOpening(unittest.TestCase):
    """The store opens beside the window: the page runs first, and its engine calls wait."""

    def setUp(self):
        self.home = Home()
        self.driver = None

    def tearDown(self):
        if self.driver is not None:
            self.driver.close()
        self.home.cleanup()

    def test_the_page_runs_before_the_store_opens_and_its_calls_wait_for_it(self):
        # The hold is long enough that a start page slowed by a loaded machine is still ready first.
        env = self.home.env(VELMIO_TEST_STORE_DELAY_MS="15000")
        started = time.monotonic()
        self.driver = d = Driver(self.home, env=env, wait_ready=False)
        # A shell command is answered at once: the start page is ready while the store is held back.
        wait_for(lambda: d.run("return document.body && document.body.dataset.ready === '1'"), 20, what="the start page")
        self.assertNotIn("mail database opened", d.log())
        self.assertEqual(len(windows()), 1, "the main window did not show before the store opened")
        # Engine calls made now are answered once the store is open, each with its own answer;
        # none is lost or refused.
        got = d.run_async(
            "const calls = [1, 2, 3].map((n) => window.__VELMIO__.invoke('call', {cmd: '__test_echo', args: {n}}));"
            "const answers = await Promise.all(calls);"
            "const accounts = await window.__VELMIO__.invoke('call', {cmd: 'list_accounts', args: {}});"
            "return {answers, accounts};")
        self.assertIn("mail database opened", d.log())
        self.assertGreaterEqual(time.monotonic() - started, 15.0)
        self.assertEqual(got, {"answers": [{"n": 1}, {"n": 2}, {"n": 3}], "accounts": []})
