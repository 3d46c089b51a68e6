"""The shell under a minute of everything at once, in the real window over the real core (run under
AddressSanitizer by scripts/test-ui): new mail arriving on a throw-away Dovecot with its
notifications (a python3-dbusmock daemon), conversations back from a snooze, tab switches, bursts
of commands left unanswered by a page that reloads under them, and the panel's page reloaded too.
Every reply to a page's message holds a JavaScriptCore value of the shell's; the app must come
out alive, its pages answering, with no sanitizer report.

VELMIO_STRESS_SECONDS sets the length (60 by default)."""
import os
import random
import threading
import time
import unittest
from email.utils import formatdate

from test_notify_reader import SyncedInboxWithAlerts
from velmio_window import WebDriverError, wait_for

SECONDS = float(os.environ.get("VELMIO_STRESS_SECONDS", "60"))
TABS = ["all", "needs_you", "good_to_know", "rest"]

# Calls sent without waiting for their answers; a reload right after leaves them to a page that is
# gone.
BURST = """
const calls = arguments[0];
for (const [cmd, args] of calls) window.__VELMIO__.invoke("call", {cmd, args}).catch(() => {});
for (let i = 0; i < 3; i++) window.__VELMIO__.invoke("app_version").catch(() => {});
return calls.length;
"""


def mail(n):
    return (f"From: Sender {n % 5} <s{n % 5}@example.org>\r\nTo: u1@example.org\r\nSubject: Update {n}\r\n"
            f"Date: {formatdate(usegmt=True)}\r\nMessage-ID: <stress-{n}@example.org>\r\n"
            "Content-Type: text/plain\r\n\r\nCan you look at this today?\r\n")


class Deliveries(threading.Thread):
    """New mail every second or so, for the page's own IDLE watch and syncs to find."""

    def __init__(self, dovecot):
        super().__init__(daemon=True)
        self.dovecot = dovecot
        self.stopping = threading.Event()
        self.count = 0
        self.failure = None

    def run(self):
        try:
            while not self.stopping.wait(random.uniform(0.5, 1.5)):
                self.count += 1
                self.dovecot.ask({"deliver": "u1", "folder": "INBOX", "message": mail(self.count)})
        except Exception as e:  # noqa: BLE001 - reported by the test
            self.failure = e

    def stop(self):
        self.stopping.set()
        self.join(10)


class EverythingAtOnce(SyncedInboxWithAlerts):
    first_mail = [mail(-n) for n in range(1, 4)]

    def call(self, cmd, args=None):
        status, answer = self.driver.invoke("call", {"cmd": cmd, "args": args or {}})
        self.assertEqual(status, "ok", f"{cmd}: {answer}")
        return answer

    def frame_up(self):
        return self.driver.run("return !!document.querySelector('.tab-bar [data-tab]')")

    def some_threads(self):
        """A few inbox conversations, or none while the page is between loads."""
        status, threads = self.driver.invoke("call", {"cmd": "list_all", "args": {"role": "inbox"}})
        return [t["thread_id"] for t in threads][:3] if status == "ok" else []

    def reload_panel(self):
        """The panel's page reloads as well, through its own automation window."""
        d = self.driver
        main = d._request("GET", f"/session/{d.session}/window")
        try:
            for handle in d._request("GET", f"/session/{d.session}/window/handles"):
                if handle != main:
                    d._request("POST", f"/session/{d.session}/window", {"handle": handle})
                    d.run(BURST, [["list_accounts", {}], ["app_settings", {}]])
                    d.run("setTimeout(() => location.reload(), 0); return true")
        finally:
            d._request("POST", f"/session/{d.session}/window", {"handle": main})

    def test_alerts_tabs_and_reloads_together_leave_the_app_running(self):
        d = self.driver
        account_id = self.call("list_accounts")[0]["id"]
        deliveries = Deliveries(self.dovecot)
        deliveries.start()
        self.addCleanup(deliveries.stop)
        rng = random.Random(85)
        started = time.monotonic()
        rounds = reloads = snoozes = 0
        while time.monotonic() - started < SECONDS:
            rounds += 1
            choice = rng.random()
            try:
                if not self.frame_up():
                    # The page is coming back from a reload: commands meet it half-made.
                    d.run(BURST, [["app_lock_state", {}], ["list_accounts", {}]])
                    time.sleep(0.05)
                    continue
                if choice < 0.35:
                    d.click(f'.tab-bar [data-tab="{rng.choice(TABS)}"]')
                elif choice < 0.55:
                    # Conversations snoozed until a moment ago come back with their alert.
                    for thread in self.some_threads():
                        d.invoke("call", {"cmd": "thread_snooze", "args": {
                            "account_id": account_id, "thread_id": thread, "at": int(time.time())}})
                    snoozes += 1
                    d.run(BURST, [["due_tick", {}], ["alert_test", {}], ["sync_account", {"account_id": account_id}]])
                    d.click(f'.tab-bar [data-tab="{rng.choice(TABS)}"]')
                elif choice < 0.8:
                    d.run(BURST, [["alert_test", {}], ["list_all", {"role": "inbox"}],
                                  ["sync_account", {"account_id": account_id, "inbox_only": True}],
                                  ["mail_wait", {"account_id": account_id}]])
                    d.click(f'.tab-bar [data-tab="{rng.choice(TABS)}"]')
                    d.run(f"setTimeout(() => location.reload(), {rng.randint(0, 40)}); return true")
                    reloads += 1
                else:
                    self.reload_panel()
                    reloads += 1
            except WebDriverError:
                # A page that reloaded under the step; a dead app fails the checks below.
                pass
            time.sleep(rng.uniform(0, 0.15))
        deliveries.stop()
        self.assertIsNone(deliveries.failure)

        # Still there: the page comes back and answers, and nothing went wrong underneath.
        wait_for(self.frame_up, 60, what="the main frame after the last reload")
        self.assertEqual(self.call("app_lock_state"), {"locked": False})
        log = d.log()
        for sign in ("AddressSanitizer", "runtime error:", "Segmentation fault", "CRITICAL"):
            self.assertNotIn(sign, log)
        self.assertGreater(reloads, 5)
        self.assertGreater(snoozes, 2)
        self.assertGreater(len(self.daemon.notes()), 5, "alerts were shown throughout")
        print(f"stress: {rounds} rounds, {reloads} reloads, {snoozes} snooze rounds, "
              f"{deliveries.count} messages, {len(self.daemon.notes())} notifications")


if __name__ == "__main__":
    unittest.main()
