"""Attachment previews in the real window: the built front end over the real core, an inbox on a
throw-away Dovecot. A picture of 15 MiB previews through the real bridge (about 21 MB of base64
in one answer), and a PDF preview draws in its blob frame (WebKitGTK's own PDF viewer)."""
import base64
import os
import struct
import subprocess
import time
import unittest
import zlib

from velmio_window import APP, Dovecot, Driver, Home, end_process, png_colours, wait_for

BIG = 15 * 1024 * 1024


def png(width, height):
    """A plain RGB picture, one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + b"\x30\x90\xd0" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# The sandbox the page gives the PDF frame in the app (ui/src/reader/attachments.tsx).
PDF_SANDBOX = "allow-same-origin allow-scripts"


def pdf():
    """A one-page PDF with a line of text and a correct cross-reference table."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R"
               b" /Resources << /Font << /F1 5 0 R >> >> >>",
               None, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    text = b"BT /F1 18 Tf 40 100 Td (Quarterly report) Tj ET"
    objects[3] = b"<< /Length %d >>\nstream\n" % len(text) + text + b"\nendstream"
    out = b"%PDF-1.4\n"
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def wrapped(data):
    encoded = base64.b64encode(data).decode()
    return "\r\n".join(encoded[i:i + 76] for i in range(0, len(encoded), 76))


def open_synced_inbox(d, account, conversations=1):
    """Connects u1's inbox (add_account's arguments) through the window's bridge, syncs it until
    `conversations` show (one unless the caller delivered more), and reloads the page on its list."""
    wait_for(lambda: d.run("const r = document.getElementById('root'); return !!(r && r.firstElementChild)"),
             30, what="the front end to draw")
    status, account = d.invoke("call", {"cmd": "add_account", "args": account})
    assert status == "ok", account
    account_id = account.get("id", account.get("account_id"))
    d.invoke("call", {"cmd": "sync_account", "args": {"account_id": account_id}})
    wait_for(lambda: len(d.invoke("call", {"cmd": "list_all", "args": {"role": "inbox"}})[1] or []) >= conversations,
             60, what="the synced inbox")
    d.navigate("zibbo://localhost/")
    wait_for(lambda: d.run("return !!document.querySelector('button.thread')"), 30, what="the list")


def message():
    # The picture is padded after its end chunk to exactly 15 MiB: decoders stop at the end chunk.
    picture = png(64, 48)
    picture += b"\x00" * (BIG - len(picture))
    parts = [("big.png", "image/png", picture), ("report.pdf", "application/pdf", pdf()),
             ("notes.txt", "text/plain", b"first line of the notes\n")]
    body = "".join(f"--b1\r\nContent-Type: {mime}\r\nContent-Disposition: attachment; filename=\"{name}\"\r\n"
                   f"Content-Transfer-Encoding: base64\r\n\r\n{wrapped(data)}\r\n" for name, mime, data in parts)
    return ("From: Files <files@example.org>\r\nTo: u1@example.org\r\nSubject: Big files\r\n"
            "Date: Mon, 2 Mar 2026 10:00:00 +0000\r\nMessage-ID: <big-files@example.org>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
            "Two files.\r\n" + body + "--b1--\r\n")


class FileManager:
    """A dbusmock stand-in for the desktop's file manager that logs the calls it gets."""

    def __init__(self, log):
        import dbus  # python3-dbus
        self.log_path = log
        self.proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", "-l", log,
                                      "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                      "org.freedesktop.FileManager1"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bus = dbus.SessionBus()
        wait_for(lambda: bus.name_has_owner("org.freedesktop.FileManager1"), 20, what="the file manager stand-in")
        mock = dbus.Interface(bus.get_object("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1"),
                              "org.freedesktop.DBus.Mock")
        mock.AddMethod("org.freedesktop.FileManager1", "ShowItems", "ass", "", "")

    def calls(self):
        try:
            with open(self.log_path) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def close(self):
        end_process(self.proc)


class Previews(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.dovecot = Dovecot()
        cls.driver = None
        cls.files = None
        try:
            account = cls.dovecot.add_u1()
            cls.dovecot.ask({"deliver": "u1", "folder": "INBOX", "message": message()})
            cls.files = FileManager(os.path.join(cls.home.root, "file-manager.log"))
            cls.driver = Driver(cls.home, binary=APP, wait_ready=False)
            d = cls.driver
            open_synced_inbox(d, account)
            d.click("button.thread")
            wait_for(lambda: d.run("return document.querySelectorAll('.attachment-row').length === 3"), 60,
                     what="the attachment rows")
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.close()
        if cls.files:
            cls.files.close()
        cls.dovecot.close()
        cls.home.cleanup()

    def preview(self, part):
        d = self.driver
        # A test that fails with its preview open must not leave it over the next test's buttons.
        self.addCleanup(lambda: d.run("const b = document.querySelector('.attachment-preview .dialog-foot .btn-primary');"
                                      "if (b) b.click();"))
        d.click(f'.attachment-row[data-part="{part}"] .attachment-buttons button')
        wait_for(lambda: d.run("return !!document.querySelector('.attachment-preview')"), 120, what="the preview")

    def close_preview(self):
        self.driver.click(".attachment-preview .dialog-foot .btn-primary")
        wait_for(lambda: self.driver.run("return !document.querySelector('.attachment-preview')"), 10,
                 what="the preview to close")

    def test_a_15_mib_picture_previews_through_the_real_bridge(self):
        d = self.driver
        self.preview(0)
        size = wait_for(lambda: d.run("const i = document.querySelector('.preview-image');"
                                      "return i && i.complete && i.naturalWidth ? i.naturalWidth + 'x' + i.naturalHeight : null"),
                        60, what="the picture to decode")
        self.assertEqual(size, "64x48")
        # The data address carries the whole file: 15 MiB of bytes as base64.
        self.assertEqual(d.run("return document.querySelector('.preview-image').src.length"),
                         len("data:image/png;base64,") + 4 * ((BIG + 2) // 3))
        self.close_preview()

    def frame_colours(self):
        """The distinct colours of the PDF frame as drawn on screen, or 0 when there is none."""
        d = self.driver
        found = d._request("POST", f"/session/{d.session}/element",
                           {"using": "css selector", "value": ".attachment-preview .preview-pdf"})
        shot = d._request("GET", f"/session/{d.session}/element/{next(iter(found.values()))}/screenshot")
        path = os.path.join(self.home.root, "pdf-frame.png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot))
        return png_colours(path)

    def test_a_pdf_preview_draws_in_its_blob_frame(self):
        # WebKitGTK's PDF viewer draws blob PDFs in a frame, so the page shows PDFs there (HEIC
        # pictures, which it cannot decode, get the no-preview text instead).
        d = self.driver
        self.preview(1)
        wait_for(lambda: d.run("return !!document.querySelector('.attachment-preview .preview-pdf')"), 30,
                 what="the PDF frame")
        # Drawn although sandboxed: the PDF's links cannot move the window or open others.
        self.assertEqual(d.run("return document.querySelector('.preview-pdf').getAttribute('sandbox')"), PDF_SANDBOX)
        # The frame holds an empty HTML document until the blob has loaded.
        wait_for(lambda: d.run("const f = document.querySelector('.preview-pdf');"
                               "return [f.src.slice(0, 5), f.contentDocument && f.contentDocument.contentType]")
                 == ["blob:", "application/pdf"], 30, what="the PDF document in the frame")
        # A page with its line of text and the viewer's bar: far more than a blank frame's colours.
        wait_for(lambda: self.frame_colours() > 12, 30, step=0.5, what="the PDF drawn in its frame")
        self.close_preview()
        self.assertEqual(d.run("return document.querySelector('.preview-pdf')"), None)

    def test_a_saved_attachment_lands_in_downloads_and_opens_or_shows_through_the_desktop(self):
        d = self.driver
        row = '.attachment-row[data-part="2"]'
        d.click(f"{row} .attachment-buttons button:nth-child(2)")
        wait_for(lambda: d.run(f"return document.querySelector('{row} .attachment-line').textContent")
                 == "Saved to Downloads as notes.txt", 30, what="the saved line")
        saved = os.path.join(self.home.home, "Downloads", "notes.txt")
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), b"first line of the notes\n")
        self.assertEqual(os.stat(saved).st_mode & 0o111, 0, "never executable")
        buttons = d.run(f"return [...document.querySelectorAll('{row} .attachment-buttons button')].map(b => b.textContent)")
        self.assertEqual(buttons, ["Open", "Show in folder"])
        d.click(f"{row} .attachment-buttons button:nth-child(1)")
        wait_for(lambda: any(line.endswith("/Downloads/notes.txt") for line in self.home.opened()), 20,
                 what=f"the default handler to open the file ({self.home.opened()})")
        d.click(f"{row} .attachment-buttons button:nth-child(2)")
        wait_for(lambda: "ShowItems" in self.files.calls() and "Downloads/notes.txt" in self.files.calls(), 20,
                 what=f"the file manager to be asked ({self.files.calls()!r})")
        self.assertEqual(d.run(f"return document.querySelector('{row} .attachment-line').textContent"),
                         "Saved to Downloads as notes.txt")

HUGE_ROWS = 61842
HUGE_SUBJECT = "Quarterly shipment report"
# From the click on the conversation to its card's header: nothing about the body may hold it up.
HUGE_HEADER_WITHIN_S = 5
# From the click to the drawn cut: the core's fetch over loopback IMAP and a cut's preparation.
HUGE_BODY_WITHIN_S = 90
# The longest a sidebar click may take, WebDriver round trip included, while the body loads. The
# page itself never stops for more than about 0.4 s, and the shell writes the 10 MB answer out on a
# worker, so only its hand-over to the page is on the window's thread (about 0.7 s in a sanitizer
# build on a busy machine). A window that draws the whole body does not answer for minutes.
HUGE_CLICK_WITHIN_S = 2.0


def huge_report():
    """An 8 MB report: a text part and an HTML table of 61,842 rows, each with its own style."""
    rows = []
    lines = []
    for i in range(1, HUGE_ROWS + 1):
        shade = "#ffffff" if i % 2 else "#f4f6f8"
        rows.append(f'<tr style="background-color:{shade};color:#333;border-bottom:1px solid #e3e3e3">'
                    f"<td>{i}</td><td>Crate {i * 7}</td><td>Dock {i % 40}</td></tr>")
        lines.append(f"{i}  Crate {i * 7}  Dock {i % 40}")
    html = "<html><body><p>Shipments this quarter:</p><table>\r\n" + "\r\n".join(rows) + "\r\n</table></body></html>"
    return (f"From: Reports <reports@example.org>\r\nTo: u1@example.org\r\nSubject: {HUGE_SUBJECT}\r\n"
            "Date: Thu, 1 Mar 2001 09:00:00 +0000\r\nMessage-ID: <report-1@example.org>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
            "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nShipments this quarter:\r\n" + "\r\n".join(lines) +
            "\r\n--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n--b1--\r\n")


class HugeMessage(unittest.TestCase):
    """An 8 MB report opened from the list in the real window: the header draws at once, the
    sidebar answers clicks while the body loads, and a cut is drawn with Show the original."""

    def setUp(self):
        self.home = Home()
        self.dovecot = Dovecot()
        self.driver = None
        self.addCleanup(self.home.cleanup)
        self.addCleanup(self.dovecot.close)
        self.account = self.dovecot.add_u1()
        self.dovecot.ask({"deliver": "u1", "folder": "INBOX", "message": huge_report()})
        self.driver = Driver(self.home, binary=APP, wait_ready=False)
        self.addCleanup(self.driver.close)

    def test_an_8_mb_report_draws_a_cut_and_the_window_keeps_answering(self):
        d = self.driver
        open_synced_inbox(d, self.account)

        started = time.monotonic()
        d.click("button.thread")
        wait_for(lambda: d.run("return !!document.querySelector('.reader-column[data-open] .message-card-head')"),
                 HUGE_HEADER_WITHIN_S, what="the card's header")
        waits = []
        drawn = False
        while not drawn and time.monotonic() - started < HUGE_BODY_WITHIN_S:
            before = time.monotonic()
            # A spot of the sidebar that does nothing when clicked: only the page's answer is timed.
            d.click(".sidebar .nav-section-label")
            drawn = d.run("return !!document.querySelector('.message-card [data-note=\"cut\"]')")
            waits.append(time.monotonic() - before)
            time.sleep(0.25)
        self.assertTrue(drawn, f"the cut drawn within {HUGE_BODY_WITHIN_S} s")
        print(f"\n    header and body in {time.monotonic() - started:.1f} s, {len(waits)} clicks,"
              f" longest {max(waits):.2f} s", flush=True)
        self.assertLess(max(waits), HUGE_CLICK_WITHIN_S, "a sidebar click waited for the page")
        shown = d.run("return document.querySelector('.message-card-open pre.mail-text').textContent").replace("\r\n", "\n")
        self.assertTrue(shown.startswith("Shipments this quarter:\n1  Crate 7  Dock 1\n"), shown[:80])
        self.assertNotIn(f"{HUGE_ROWS}  Crate", shown)
        d.click('.message-card [data-note="cut"] button')
        wait_for(lambda: d.run("return !!document.querySelector('[role=dialog] pre.original-source')"), 60,
                 what="the original's source")


class MarkAsSpam(unittest.TestCase):
    """"Mark as spam" from the reader's toolbar in the real window: real clicks on the button and
    on the question's confirm, then the conversation is in Junk on the server and out of the list."""

    def setUp(self):
        self.home = Home()
        self.dovecot = Dovecot()
        self.addCleanup(self.home.cleanup)
        self.addCleanup(self.dovecot.close)
        self.account = self.dovecot.add_u1()
        self.dovecot.ask({"add_folder": "u1", "folder": "Junk"})
        self.dovecot.ask({"deliver": "u1", "folder": "INBOX", "message": (
            "From: Deals <deals@offers.example>\r\nTo: u1@example.org\r\nSubject: Prize waiting\r\n"
            "Date: Mon, 2 Mar 2026 10:00:00 +0000\r\nMessage-ID: <prize@offers.example>\r\n\r\nClaim it now.\r\n")})
        self.driver = Driver(self.home, binary=APP, wait_ready=False)
        self.addCleanup(self.driver.close)

    def junk_count(self):
        return self.dovecot.ask({"status": "u1"}).get("folders", {}).get("Junk", 0)

    def test_mark_as_spam_asks_then_moves_the_conversation_to_junk(self):
        d = self.driver
        open_synced_inbox(d, self.account)
        d.click("button.thread")
        wait_for(lambda: d.run("return !!document.querySelector('.reader-column[data-open] .message-card-head')"), 30,
                 what="the open conversation")
        d.click('.reader-toolbar button[aria-label="Mark as spam"]')
        d.click_found("return [...document.querySelectorAll('[role=dialog] button')]"
                      ".find(b => b.textContent.trim() === arguments[0]) || null", "Yes, mark as spam",
                      what="the question's confirm")
        wait_for(lambda: d.run("return !document.querySelector('button.thread')"), 30, what="the row out of the list")
        wait_for(lambda: self.junk_count() == 1, 30, what="the message in Junk on the server")


if __name__ == "__main__":
    unittest.main()
