"""The compose window in WebKitGTK, over the real bridge and core, an inbox on the tests' Dovecot
sending through the tests' SMTP server (aiosmtpd), typed into with real keys from xdotool and sent
with Ctrl+Enter: first as the compose test page (ui/tests-browser/compose-page.tsx) inside the
app's own page, then opened from the app's main window with Ctrl+N and with c; last, a reply the
AI writes (a script the test kind's job loads) typed into the body as its pieces arrive through the
shell's bridge."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from velmio_window import APP, ARTEFACTS, open_with_inbox, Dovecot, Driver, Home, WebDriverError, build_test_page, close_line_peer, press_keys, type_text, wait_for, windows

SMTP_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "core", "tests", "peers",
                           "smtp_server.py")


class Smtp:
    """The tests' SMTP server on 127.0.0.1 with a certificate made for the run; `delivered` reads
    the messages it accepted."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velmio-window-smtp-")
        self.mail = os.path.join(self.dir, "mail")
        os.makedirs(self.mail)
        cert, key = os.path.join(self.dir, "cert.pem"), os.path.join(self.dir, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=localhost", "-addext",
                        "subjectAltName=IP:127.0.0.1,DNS:localhost"], check=True, capture_output=True, timeout=60)
        self.proc = subprocess.Popen(["/usr/bin/python3", SMTP_SERVER, cert, key, self.mail], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the SMTP server did not start")
        self.ports = json.loads(line)

    def delivered(self):
        found = []
        for name in sorted(os.listdir(self.mail)):
            if name.endswith(".json"):
                with open(os.path.join(self.mail, name)) as f:
                    found.append(json.load(f))
        return found

    def close(self):
        close_line_peer(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


def close_all(suite):
    """Ends what a class's setUpClass started: the app and its driver, its home, the peers."""
    suite.driver.close()
    suite.home.cleanup()
    suite.smtp.close()
    suite.dovecot.close()


class ComposeInTheView(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.page_script, cls.page_style = build_test_page("compose-page.tsx")
        cls.dovecot = Dovecot()
        cls.smtp = Smtp()
        inbox = cls.dovecot.add_u1("right-password", cls.smtp.ports["plain"])
        cls.home = Home()
        cls.driver = Driver(cls.home, binary=APP, wait_ready=False)
        d = cls.driver
        wait_for(lambda: d.run("const r = document.getElementById('root'); return !!(r && r.firstElementChild)"),
                 30, what="the front end to draw")
        [cls.window] = wait_for(windows, 10, what="the main window")
        status, account = d.invoke("call", {"cmd": "add_account", "args": inbox})
        assert status == "ok", account
        cls.account_id = account.get("id", account.get("account_id"))
        status, answer = d.invoke("call", {"cmd": "set_setting", "args": {"key": "undo_send", "value": "0"}})
        assert status == "ok", answer

    @classmethod
    def tearDownClass(cls):
        close_all(cls)

    def type(self, text):
        type_text(self.window, text)

    def test_typed_and_sent_with_ctrl_enter(self):
        d = self.driver
        d.show_test_page(self.page_style, self.page_script, "showCompose")
        status, draft = d.invoke("call", {"cmd": "draft_new", "args": {"account_id": self.account_id, "mode": "new"}})
        self.assertEqual(status, "ok", draft)
        d.run_async("window.showCompose({draftId: args[0], accounts: await window.__VELMIO__.invoke('call',"
                    " {cmd: 'list_accounts', args: {}})})", draft["id"])
        wait_for(lambda: d.run("return !!document.querySelector('[role=dialog] .editor[role=textbox]')"), 20,
                 what="the compose window")
        d.click("input[aria-label='To']")
        self.type("ann@example.org")
        press_keys(self.window, "Return")
        wait_for(lambda: d.run("return !!document.querySelector('.chip')"), 10, what="the recipient chip")
        d.click("input[name='Subject']")
        self.type("From the window")
        # The keys reach the page after xdotool returns: the focus moves on only once they all did.
        wait_for(lambda: d.run("return document.querySelector(\"input[name='Subject']\").value") == "From the window",
                 10, what="the typed subject")
        d.click(".editor")
        self.type("Typed in the real window.")
        wait_for(lambda: "Typed in the real window." in d.run("return document.querySelector('.editor').textContent"),
                 10, what="the typed text")
        press_keys(self.window, "ctrl+Return")
        wait_for(lambda: any(e[0] == "sent" for e in d.run("return window.composeEvents")), 60, what="the send")
        [mail] = [m for m in self.smtp.delivered() if "ann@example.org" in m["rcpt_tos"]]
        self.assertEqual(mail["rcpt_tos"], ["ann@example.org"])
        self.assertIn("Subject: From the window", mail["data"])
        self.assertIn("Typed in the real window.", mail["data"])
        status, drafts = d.invoke("call", {"cmd": "draft_list", "args": {}})
        self.assertEqual(status, "ok", drafts)
        self.assertNotIn(draft["id"], [x["id"] for x in drafts])


    def test_the_main_window_opens_it_with_ctrl_n_and_c(self):
        d = self.driver
        status, answer = d.invoke("call", {"cmd": "set_setting", "args": {"key": "keyboard_keys", "value": "on"}})
        self.assertEqual(status, "ok", answer)
        d.invoke("call", {"cmd": "sync_account", "args": {"account_id": self.account_id}})
        d.navigate("zibbo://localhost/")
        wait_for(lambda: d.run("return !!document.querySelector('.frame-sidebar')"), 30, what="the main frame")
        before = len(self.smtp.delivered())
        for keys, to in (("ctrl+n", "bea@example.org"), ("c", "cid@example.org")):
            d.click(".frame-list")
            press_keys(self.window, keys)
            wait_for(lambda: d.run("return !!document.querySelector('[role=dialog].compose .editor[role=textbox]')"), 20,
                     what=f"the compose window after {keys}")
            d.click("[role=dialog].compose input[aria-label='To']")
            self.type(to)
            press_keys(self.window, "Return")
            wait_for(lambda: d.run("return !!document.querySelector('[role=dialog].compose .chip')"), 10,
                     what="the recipient chip")
            d.click("[role=dialog].compose .editor")
            self.type("Sent from the main window.")
            wait_for(lambda: "Sent from the main window." in
                     d.run("return document.querySelector('[role=dialog].compose .editor').textContent"),
                     10, what="the typed text")
            press_keys(self.window, "ctrl+Return")
            wait_for(lambda: not d.run("return !!document.querySelector('[role=dialog].compose')"), 20,
                     what="the compose window to close")
            wait_for(lambda: any(to in m["rcpt_tos"] for m in self.smtp.delivered()), 60, what=f"the message to {to}")
        self.assertEqual(len(self.smtp.delivered()), before + 2)


def mail(sender, subject, message_id, html):
    return (f"From: {sender}\r\nTo: u1@example.org\r\nSubject: {subject}\r\nDate: Mon, 14 Dec 2026 09:00:00 +0000\r\n"
            f"Message-ID: <{message_id}@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
            f"{html}\r\n")


def open_on_plan_for_friday(suite, more, settings):
    """Starts Dovecot, the SMTP server and the app for a class: an inbox holding Ann's "Plan for
    Friday" and the messages `more`, synced, with `settings` set."""
    suite.dovecot = Dovecot()
    suite.smtp = Smtp()
    inbox = suite.dovecot.add_u1("right-password", suite.smtp.ports["plain"])
    messages = [mail("Ann <ann@example.org>", "Plan for Friday", "plan",
                     "<p>Shall we meet at <b>noon</b> on Friday?</p>")] + list(more)
    for message in messages:
        suite.dovecot.ask({"deliver": "u1", "folder": "INBOX", "message": message})
    suite.home = Home()
    suite.driver, suite.window, _ = open_with_inbox(
        suite.home, inbox, f"return document.querySelectorAll('button.thread').length === {len(messages)}",
        f"the {len(messages)} conversations", settings=settings, sync=True)


class ComposeOverTheFrame(unittest.TestCase):
    """The main window at 1320x860 over an inbox on Dovecot: the floating and full-screen composer,
    Escape from its body, Ctrl+R with the focus inside a message's frame, and the follow-up dialog,
    each kept as a screenshot under the artefacts folder."""

    @classmethod
    def setUpClass(cls):
        open_on_plan_for_friday(cls, [mail("U One <u1@example.org>", "Our proposal", "proposal",
                                           "<p>Here is the proposal we talked about.</p>")],
                                settings=(("undo_send", "0"), ("keyboard_keys", "on")))
        cls.shots = ARTEFACTS or cls.home.root

    @classmethod
    def tearDownClass(cls):
        close_all(cls)

    def shot(self, name):
        self.driver.save_screenshot(self.shots, name)

    def layout(self):
        """Where the frame and the composer's Send are, and how far the page has scrolled."""
        return self.driver.run("""
            const send = [...document.querySelectorAll('.compose button')].find((b) => b.textContent.trim() === 'Send');
            const editor = document.querySelector('.compose .editor-box');
            const s = send && send.getBoundingClientRect();
            return {frameTop: document.querySelector('.frame-list').getBoundingClientRect().top,
                    scrolled: document.scrollingElement.scrollTop, height: innerHeight,
                    sendTop: s ? s.top : null, sendBottom: s ? s.bottom : null,
                    editorBottom: editor ? editor.getBoundingClientRect().bottom : null};""")

    def test_the_floating_composer_stays_over_the_frame_and_escape_from_its_body_closes_it(self):
        d = self.driver
        before = self.layout()
        d.click(".frame-list")
        press_keys(self.window, "ctrl+n")
        wait_for(lambda: d.run("return !!document.querySelector('.compose .editor[role=textbox]')"), 20,
                 what="the composer")
        d.click(".compose .editor")
        type_text(self.window, "A line.")
        for _ in range(40):
            press_keys(self.window, "Return")
        type_text(self.window, "The end.")
        wait_for(lambda: "The end." in d.run("return document.querySelector('.compose .editor').textContent"), 10,
                 what="the typed body")
        shown = self.layout()
        self.assertEqual(shown["scrolled"], 0, "the page scrolled under the composer")
        self.assertEqual(shown["frameTop"], before["frameTop"], "the frame moved")
        self.assertIsNotNone(shown["sendTop"])
        self.assertLessEqual(shown["sendBottom"], shown["height"], "Send is below the window's edge")
        self.assertGreaterEqual(shown["sendTop"], 0)
        self.shot("composer-floating.png")

        d.click(".compose button[aria-label='Full screen']")
        wait_for(lambda: d.run("return !!document.querySelector('.compose-full .editor-box')"), 10,
                 what="the full-screen composer")
        self.assertIn("The end.", d.run("return document.querySelector('.compose .editor').textContent"),
                      "going full screen lost the typed body")
        full = self.layout()
        self.assertLessEqual(full["sendBottom"], full["height"])
        # The body reaches down to the footer: no blank band under the editor.
        self.assertLess(full["sendTop"] - full["editorBottom"], 80)
        self.shot("composer-full-screen.png")
        d.click(".compose button[aria-label='Exit full screen']")
        wait_for(lambda: not d.run("return !!document.querySelector('.compose-full')"), 10, what="the floating composer")

        d.click(".compose .editor")
        press_keys(self.window, "Escape")
        wait_for(lambda: not d.run("return !!document.querySelector('.compose')"), 10,
                 what="Escape from the body to close the composer")
        self.assertEqual(self.layout()["frameTop"], before["frameTop"])

    def click_when_ready(self, script, *args, what):
        """A real click on what `script` finds, tried again while the driver can't click it yet (a
        row or a button still moving in as the reader opens answers "unknown error")."""
        def attempt():
            try:
                element = self.driver.run(script, *args)
                if element:
                    self.driver._click(element)
                return bool(element)
            except WebDriverError:
                return False
        wait_for(attempt, 30, what=what)

    def open_conversation(self, subject):
        d = self.driver
        self.click_when_ready("return [...document.querySelectorAll('button.thread')].find((b) => b.textContent.includes(arguments[0]))",
                              subject, what=f"the row of {subject}")
        return wait_for(lambda: d.run("return document.querySelector('.frame-reader iframe.mail-frame')"), 20,
                        what="the message's frame")

    # Still open in this window: after a real click in a message's text the focus is in the frame,
    # yet the keys pressed then reach neither the page nor the frame's document (a capture listener
    # on each sees nothing), so the page's key forwarding never runs. Chromium delivers them (the
    # end-to-end suite's row passes there). Marked so that the mend shows as an unexpected success.
    @unittest.expectedFailure
    def test_the_reply_key_ctrl_r_with_the_focus_inside_a_message_frame(self):
        d = self.driver
        self.open_conversation("Plan for Friday")
        wait_for(lambda: d.run("const f = document.querySelector('.frame-reader iframe.mail-frame');"
                               "return !!(f.contentDocument && f.contentDocument.body && f.contentDocument.body.textContent.includes('noon'))"),
                 20, what="the message's text")
        # A real click in the text (xdotool, relative to the window the view fills) puts the focus
        # inside the frame, as a user's click does.
        x, y = d.run("const f = document.querySelector('.frame-reader iframe.mail-frame');"
                     "const r = f.getBoundingClientRect(), t = f.contentDocument.querySelector('b').getBoundingClientRect();"
                     "return [Math.round(r.left + t.left + t.width / 2), Math.round(r.top + t.top + t.height / 2)];")
        subprocess.run(["xdotool", "mousemove", "--window", str(self.window), str(x), str(y), "click", "1"], check=True,
                       timeout=10)
        wait_for(lambda: d.run("return document.activeElement.tagName") == "IFRAME", 10, what="the focus in the frame")
        press_keys(self.window, "ctrl+r")
        wait_for(lambda: d.run("return !!document.querySelector('.frame-reader .compose .editor[role=textbox]')"), 20,
                 what="the reply opened by Ctrl+R from inside the frame")
        d.click(".frame-reader .compose .editor")
        press_keys(self.window, "Escape")
        wait_for(lambda: not d.run("return !!document.querySelector('.frame-reader .compose')"), 10, what="the reply closed")

    def test_the_follow_up_dialog_lays_its_rows_out_and_leaves_ai_off_without_an_ai_back_end(self):
        d = self.driver
        # The row again whenever the reader isn't on it yet: under load a first click can be lost.
        self.click_when_ready(
            "const open = document.querySelector('.frame-reader .reader-subject');"
            "if (open && open.textContent === 'Our proposal')"
            "  return document.querySelector('.frame-reader button[data-tip=\"Send follow-ups until they reply\"]');"
            "const row = [...document.querySelectorAll('button.thread')].find((b) => b.textContent.includes('Our proposal'));"
            "if (row) row.click();"
            "return null;", what="the follow-up button")
        wait_for(lambda: d.run("return !!document.querySelector('.follow-up-dialog .follow-step')"), 10,
                 what="the follow-up dialog")
        rows = d.run("""
            const tops = (sel) => [...document.querySelectorAll(sel)].map((e) => Math.round(e.getBoundingClientRect().top));
            return {counts: tops('.follow-count button'), wait: [...document.querySelector('.follow-wait').children].map((e) => Math.round(e.getBoundingClientRect().top)),
                    ai: [...document.querySelectorAll('.follow-up-dialog [role=switch]')].map((s) => s.getAttribute('aria-checked'))};""")
        self.assertGreater(len(rows["counts"]), 1)
        self.assertEqual(len(set(rows["counts"])), 1, f"the count buttons are not on one row: {rows}")
        self.assertGreater(len(rows["wait"]), 1)
        self.assertLessEqual(max(rows["wait"]) - min(rows["wait"]), 12, f"the wait line is not one row: {rows}")
        self.assertTrue(rows["ai"] and all(v == "false" for v in rows["ai"]), f"AI writing is on: {rows}")
        self.shot("follow-up-dialog.png")
        press_keys(self.window, "Escape")


class AiReplyInTheWindow(unittest.TestCase):
    """A reply written by the AI in the real window: the pieces of a scripted answer come 400 ms
    apart through the core's "ai-writing" events and the shell's bridge, and the body grows while
    the command still runs. The answer is hostile (markup that would run script, right-to-left text)
    and must land as plain text."""

    REPLY = ('Hi Ann, <img src=x onerror="window.__pwned = 1"> yes, Friday at noon works. '
             '\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 \u2014 see you then.')

    @classmethod
    def setUpClass(cls):
        open_on_plan_for_friday(cls, [], settings=(("undo_send", "0"),))
        # Ann's mail would otherwise need the user, and its quick replies would take the scripted
        # answer meant for the reply.
        status, answer = cls.driver.invoke("call", {"cmd": "sender_priority",
                                                    "args": {"address": "ann@example.org", "group": "good_to_know"}})
        assert status == "ok", answer

    @classmethod
    def tearDownClass(cls):
        close_all(cls)

    def script(self, answers, piece_ms=0):
        status, answer = self.driver.invoke("call", {"cmd": "__test_ai_script",
                                                     "args": {"answers": answers, "piece_ms": piece_ms}})
        self.assertEqual(status, "ok", answer)

    def body(self):
        return self.driver.run("const e = document.querySelector('.compose .editor'); return e ? e.innerText.trim() : null")

    def test_a_streamed_reply_grows_in_the_body_as_plain_text(self):
        d = self.driver
        text = json.dumps({"reply": self.REPLY}, ensure_ascii=False)
        size = -(-len(text) // 5)
        # The script before the reply opens: the compose window asks once whether AI answers.
        self.script([{"pieces": [text[i:i + size] for i in range(0, len(text), size)]}], piece_ms=400)
        d.click_found("return [...document.querySelectorAll('button.thread')].find((b) => b.textContent.includes('Plan for Friday'))",
                      what="the conversation's row")
        d.click_found("return document.querySelector(\".frame-reader button[aria-label='Reply']\")", timeout=30,
                      what="the reader's Reply")
        wait_for(lambda: d.run("return !!document.querySelector('.compose .editor[role=textbox]')"), 20, what="the reply")
        d.click_found("return [...document.querySelectorAll('.compose button')].find((b) => b.textContent.trim() === 'Use AI')",
                      what="Use AI")
        wait_for(lambda: d.run("return !!document.querySelector(\".compose input[aria-label='What should the reply say']\")"), 10,
                 what="the AI row")
        field = "document.querySelector(\".compose input[aria-label='What should the reply say']\")"
        d.click(".compose input[aria-label='What should the reply say']")
        type_text(self.window, "yes, Friday works")
        # The keys are sent when xdotool returns; the page may still be taking the last one.
        try:
            wait_for(lambda: d.run(f"return {field}.value") == "yes, Friday works", 5)
        except AssertionError:
            pass
        self.assertEqual(d.run(f"return {field}.value"), "yes, Friday works", "the typed instruction")
        press_keys(self.window, "Return")
        # The body's length as it grows: some of it shows before the rest has come.
        lengths = []
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline:
            shown = self.body() or ""
            lengths.append(len(shown))
            if shown == self.REPLY:
                break
            time.sleep(0.1)
        self.assertEqual(self.body(), self.REPLY, f"the whole reply in the body (lengths seen {sorted(set(lengths))[-8:]})")
        self.assertTrue(any(0 < n < len(self.REPLY) for n in lengths),
                        f"no part of the reply showed before the rest (lengths seen {sorted(set(lengths))})")
        found = d.run("return {img: !!document.querySelector('.compose .editor img'), pwned: window.__pwned === 1,"
                      " row: !!document.querySelector('.compose-ai-row')}")
        self.assertEqual(found, {"img": False, "pwned": False, "row": False})
        status, made = d.invoke("call", {"cmd": "__test_ai_requests"})
        self.assertEqual(status, "ok", made)
        self.assertTrue(made["requests"] and made["requests"][-1]["live"], made)
        self.assertTrue(made["requests"][-1]["user"].startswith("Note from the person: yes, Friday works\n"),
                        made["requests"][-1]["user"][:80])
        d.save_screenshot(ARTEFACTS or self.home.root, "compose-ai-reply.png")


if __name__ == "__main__":
    unittest.main()
