"""An email an AI app wants to send, in the real window: the built front end over the real core,
an inbox on the tests' Dovecot sending through the tests' SMTP server (aiosmtpd), and an AI app
speaking MCP's JSON-RPC through `velmio --mcp` with the app's own HOME. With the main window
hidden, the app's ask brings it forward with "Send this email?"; nothing goes out before Send,
and exactly one message does after it."""
import json
import os
import queue
import subprocess
import threading
import unittest

from test_compose import Smtp, close_all
from velmio_window import APP, ARTEFACTS, Dovecot, Home, end_process, open_with_inbox, wait_for, windows

DIALOG = "document.querySelector('[role=dialog][aria-label=\"Send this email?\"]')"


class AiApp:
    """An AI app on MCP's stdio transport through `velmio --mcp`: one JSON-RPC object per line."""

    def __init__(self, home):
        self.proc = subprocess.Popen([APP, "--mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=home.env())
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.next_id = 1
        self.ask("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                "clientInfo": {"name": "claude-code", "version": "1.0.0"}})
        self.tell("notifications/initialized")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))

    def tell(self, method, params=None):
        message = {"jsonrpc": "2.0", "method": method}
        if params is not None:
            message["params"] = params
        self.proc.stdin.write(json.dumps(message) + "\n")
        self.proc.stdin.flush()

    def ask(self, method, params, timeout=30):
        """The result of one request; the answers come in order, one per request."""
        id_ = self.next_id
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"jsonrpc": "2.0", "id": id_, "method": method, "params": params}) + "\n")
        self.proc.stdin.flush()
        while True:
            answer = self.lines.get(timeout=timeout)
            if answer.get("id") == id_:
                assert "result" in answer, answer
                return answer["result"]

    def tool(self, name, arguments):
        """A tool's answer, read from its one text item."""
        result = self.ask("tools/call", {"name": name, "arguments": arguments})
        assert not result.get("isError"), result
        return json.loads(result["content"][0]["text"])

    def close(self):
        self.proc.stdin.close()
        end_process(self.proc)


class SendApproval(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dovecot = Dovecot()
        cls.smtp = Smtp()
        cls.home = Home()
        cls.driver = None
        try:
            inbox = cls.dovecot.add_u1("right-password", cls.smtp.ports["plain"])
            cls.dovecot.ask({"deliver": "u1", "folder": "INBOX", "message":
                             "From: Ann <ann@example.org>\r\nTo: u1@example.org\r\nSubject: Lunch\r\n"
                             "Date: Mon, 2 Mar 2026 10:00:00 +0000\r\nMessage-ID: <lunch@example.org>\r\n"
                             "Content-Type: text/plain\r\n\r\nNoon?\r\n"})
            # Set before the page loads, so its settings hold them from the start.
            cls.driver, cls.window, cls.account_id = open_with_inbox(
                cls.home, inbox, "return !!document.querySelector('button.thread')", "the list",
                settings=[("mcp_on", "on"), ("mcp_send", "on")], sync=True)
        except Exception:
            if cls.driver is None:
                cls.home.cleanup()
                cls.smtp.close()
                cls.dovecot.close()
            else:
                close_all(cls)
            raise

    @classmethod
    def tearDownClass(cls):
        close_all(cls)

    def test_the_ask_brings_the_hidden_window_forward_and_only_send_sends(self):
        d = self.driver
        self.assertEqual(d.invoke("hide_this_window", {}), ("ok", None))
        wait_for(lambda: self.window not in windows(), 10, what="the main window to hide")
        app = AiApp(self.home)
        try:
            asked = app.tool("send_email", {"account_id": self.account_id, "to": ["ann@example.org"],
                                            "subject": "Lunch on Friday", "text": "Shall we say noon?"})
            self.assertEqual(asked["status"], "waiting_for_approval")
            wait_for(lambda: self.window in windows(), 30, what="the main window brought forward")
            shown = wait_for(lambda: d.run(f"const e = {DIALOG}; return e ? e.textContent : null"), 30,
                             what="Send this email?")
            for part in ("Written by an AI app", "u1@example.org", "ann@example.org", "Lunch on Friday",
                         "Shall we say noon?"):
                self.assertIn(part, shown)
            if ARTEFACTS:
                os.makedirs(ARTEFACTS, exist_ok=True)
                # The picture once the dialog has faded in.
                wait_for(lambda: d.run(f"return getComputedStyle({DIALOG}).opacity") == "1", 10,
                         what="the dialog drawn in full")
                d.save_screenshot(ARTEFACTS, "send-approval.png")
            self.assertEqual(self.smtp.delivered(), [])
            self.assertEqual(app.tool("send_status", {"send_id": asked["send_id"]})["status"], "waiting_for_approval")

            d.click_found(f"return [...{DIALOG}.querySelectorAll('button')].find(b => b.textContent === 'Send')",
                          what="the Send button")
            wait_for(lambda: not d.run(f"return !!{DIALOG}"), 30, what="the dialog to close")
            wait_for(lambda: self.smtp.delivered(), 60, what="the message at the SMTP server")
            self.assertEqual([m["rcpt_tos"] for m in self.smtp.delivered()], [["ann@example.org"]])
            wait_for(lambda: app.tool("send_status", {"send_id": asked["send_id"]})["status"] == "sent", 30,
                     what="the status sent")
        finally:
            app.close()


if __name__ == "__main__":
    unittest.main()
