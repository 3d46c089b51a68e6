"""The 8 MB report opened from the list in the real window (the test-kind app driven through
WebKitWebDriver, under Xvfb), over the real core and a throw-away Dovecot: the window's own row of
the over-large message figures, beside bench/ui/huge.mjs's chromium figures. Each run is a first
open (a fresh home, a fresh Dovecot, the body still on the server). Per run, read inside the page:
  header   the click on the conversation to the first frame with the card's header;
  body     the click to the first frame with the body drawn (the cut, or the measured frame);
  blocked  the longest the page's main thread ran no timer, from the click until a second after the
           body (a probe every 5 ms; WebKit has no long-task entries): the longest an input could
           have waited for the page.

    VELMIO_APP=BUILD/app/velmio python3 bench/ui/huge_window.py [--runs R] [--json FILE]

Run inside an X server, a D-Bus session and an unlocked keyring, as bench/ui/run does. No figure is
checked against a target.
"""
import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "tests", "window"))

from test_reader import HUGE_SUBJECT, huge_report, open_synced_inbox  # noqa: E402
from velmio_window import APP, Dovecot, Driver, Home, wait_for  # noqa: E402

BODY = '.message-card-open [data-note="cut"], .message-card-open iframe.mail-frame:not(.mail-frame-waiting)'

# The marks are taken in the page: the click's own time stamp, then the first frame after each
# milestone shows; the timer probe runs from the start so the click's own task is measured too.
WATCH = """
const w = window;
const bodyShown = arguments[0];
w.benchPaint = {};
w.benchGap = 0;
w.benchStop = undefined;
let last = performance.now();
const tick = () => {
  const now = performance.now();
  if (w.benchClick !== undefined && now >= w.benchClick) w.benchGap = Math.max(w.benchGap, now - last - 5);
  last = now;
  if (w.benchStop === undefined || now < w.benchStop) setTimeout(tick, 5);
};
setTimeout(tick, 5);
const painted = (name) => requestAnimationFrame(() => setTimeout(() => {
  if (w.benchPaint[name] === undefined) w.benchPaint[name] = performance.now() - w.benchClick;
  if (name === 'body') w.benchStop = performance.now() + 1000;
}, 0));
const watch = () => {
  if (w.benchClick === undefined) return;
  if (w.benchPaint.header === undefined && document.querySelector('.message-card-open .message-card-head')) painted('header');
  if (w.benchPaint.body === undefined && document.querySelector(bodyShown)) painted('body');
};
new MutationObserver(watch).observe(document.body, {subtree: true, childList: true, attributes: true, attributeFilter: ['class']});
document.addEventListener('click', (e) => { if (w.benchClick === undefined) w.benchClick = e.timeStamp; }, true);
"""


def open_once():
    """One first open of the report in a fresh home: its figures in ms."""
    home = Home()
    dovecot = Dovecot()
    driver = None
    try:
        account = dovecot.add_u1()
        dovecot.ask({"deliver": "u1", "folder": "INBOX", "message": huge_report()})
        driver = Driver(home, binary=APP, wait_ready=False)
        open_synced_inbox(driver, account)
        driver.run(WATCH, BODY)
        driver.click("button.thread")
        wait_for(lambda: driver.run("return window.benchPaint.body !== undefined"), 300, step=0.1, what="the body")
        wait_for(lambda: driver.run("return performance.now() > window.benchStop"), 30, step=0.2, what="a second after")
        got = driver.run("return {header: window.benchPaint.header, body: window.benchPaint.body, blocked: window.benchGap}")
        drawn = driver.run("return document.querySelector('.message-card-open pre.mail-text')?.textContent ?? ''")
        assert drawn.replace("\r\n", "\n").startswith("Shipments this quarter:\n"), drawn[:80]
        return got
    finally:
        if driver:
            driver.close()
        dovecot.close()
        home.cleanup()


def cell(values):
    s = sorted(values)
    return f"{round(statistics.median(s))} ({round(s[0])}-{round(s[-1])})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--json")
    args = parser.parse_args()
    figures = {"header": [], "body": [], "blocked": []}
    for run in range(1, args.runs + 1):
        started = time.monotonic()
        got = open_once()
        for key in figures:
            figures[key].append(got[key])
        print(f"run {run}: header {got['header']:.0f} ms, body {got['body']:.0f} ms, blocked {got['blocked']:.0f} ms"
              f" ({time.monotonic() - started:.0f} s with the sync)", file=sys.stderr, flush=True)
    print(f"\nOver-large message, the window (WebKitGTK), median (min-max) of {args.runs} first opens, ms")
    print("| message | first paint with the header | first paint with the body | longest the page ran no timer |")
    print("|---|---|---|---|")
    print(f"| 8 MB report ({HUGE_SUBJECT}) | {cell(figures['header'])} | {cell(figures['body'])} | {cell(figures['blocked'])} |")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"8": figures}, f)


if __name__ == "__main__":
    main()
