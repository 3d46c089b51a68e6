"""The compose window in WebKitGTK, over the real bridge and core, an inbox on the tests' Dovecot
sending through the tests' SMTP server (aiosmtpd), typed into with real keys from xdotool and sent
with Ctrl+Enter: first as the compose test page (ui/tests-browser/compose-page.tsx) inside the
app's own page, then opened from the app's main window with Ctrl+N and with c."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from velmio_window import APP, Dovecot, Driver, Home, build_test_page, close_line_peer, press_keys, type_text, wait_for, windows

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
        cls.driver.close()
        cls.home.cleanup()
        cls.smtp.close()
        cls.dovecot.close()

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


if __name__ == "__main__":
    unittest.main()
