"""Updates in the real window, over a loopback HTTPS feed with a CA made for the run and packages
signed at test time by minisign with a key pair made for the run (no release key, no release
feed). The shell's update commands are asked through the page's bridge; the restart runs from a
self-updating install folder whose new package's bin/velmio is a script recording its arguments.
"""
import base64
import http.server
import io
import json
import os
import platform
import shutil
import ssl
import subprocess
import tarfile
import tempfile
import threading
import unittest

import test_quit
from test_compose import Smtp
from velmio_window import APP, Dovecot, Driver, Home, alive, velmio_call, wait_for, windows

PLATFORM = "linux-" + platform.machine()
CHECK_FAILED = "Couldn't check for updates. Check your internet connection and try again."
DOWNLOAD_FAILED = "The update didn't download. Velmio tries again later."
NO_UPDATE = "There's no update ready yet."
OTHER_CHANNEL = ("That update was for the other channel, so it wasn't put in place. "
                 "Check for updates to get this one's.")
NOT_PUT_IN_PLACE = "The update couldn't be put in place. Your current version still works."


def run(*cmd):
    subprocess.run(cmd, check=True, capture_output=True, timeout=60)


class Feed:
    """The update server on 127.0.0.1 over HTTPS, its certificate issued by a CA made for the run.
    It logs every request's path, answers the files put into `files` (path -> (status, bytes) or
    (status, bytes, headers)),
    404 for the rest, and while `dead` closes every connection without an answer."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velmio-window-feed-")
        self.ca = self._path("ca.pem")
        key, csr, cert, ext = (self._path(n) for n in ("server.key", "server.csr", "server.pem", "server.ext"))
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self._path("ca.key"), "-out",
            self.ca, "-days", "1", "-subj", "/CN=Velmio updates test CA")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
        with open(ext, "w") as f:
            f.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
        run("openssl", "x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", self._path("ca.key"), "-CAcreateserial",
            "-out", cert, "-days", "1", "-extfile", ext)
        self.requests = []
        self.files = {}
        self.dead = False
        feed = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                feed.requests.append(self.path)
                if feed.dead:
                    self.close_connection = True
                    return
                status, body, *headers = feed.files.get(self.path, (404, b"not here"))
                self.send_response(status)
                for name, value in (headers[0] if headers else {}).items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.base = f"https://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        # The key pair that signs the packages; the app gets its public key as the built-in one.
        self.secret, public = self._path("test.key"), self._path("test.pub")
        run("minisign", "-G", "-W", "-p", public, "-s", self.secret)
        with open(public, "rb") as f:
            self.key_line = base64.b64encode(f.read()).decode()

    def _path(self, name):
        return os.path.join(self.dir, name)

    def args(self):
        """The test kind's launch options naming this feed, its key and its CA."""
        return ["--update-feed", self.base, "--update-key", self.key_line, "--update-ca", self.ca]

    def sign(self, package, comment):
        """The feed's form of a signature over `package`: the base64 of minisign's signature file."""
        path, sig = self._path("package"), self._path("package.minisig")
        with open(path, "wb") as f:
            f.write(package)
        run("minisign", "-S", "-s", self.secret, "-m", path, "-x", sig, "-t", comment)
        with open(sig, "rb") as f:
            return base64.b64encode(f.read()).decode()

    def offer(self, channel, version, package=b"package", notes="Faster search.", rollback=None, serve=None):
        """Puts {channel}.json naming `version`, its package signed and served (`serve`: other
        bytes served in its place)."""
        name = f"/velmio-{version}-{channel}.tar.gz"
        entry = {"url": self.base + name, "signature": self.sign(package, f"velmio {version} {PLATFORM}")}
        document = {"version": version, "notes": notes, "pub_date": "2026-12-01T10:00:00Z",
                    "platforms": {PLATFORM: entry}}
        if rollback is not None:
            document["rollback"] = rollback
        self.files[f"/{channel}.json"] = (200, json.dumps(document).encode())
        self.files[name] = (200, package if serve is None else serve)
        return name

    def point(self, channel, url):
        """Changes the package address of {channel}.json (the address is not signed)."""
        document = json.loads(self.files[f"/{channel}.json"][1])
        document["platforms"][PLATFORM]["url"] = url
        self.files[f"/{channel}.json"] = (200, json.dumps(document).encode())

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.dir, ignore_errors=True)


def package(files):
    """A gzip-compressed tar of one version's install folder: `files` maps a name to (mode, text)."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz", format=tarfile.PAX_FORMAT) as tar:
        for folder in sorted({os.path.dirname(n) for n in files}):
            info = tarfile.TarInfo(folder)
            info.type, info.mode = tarfile.DIRTYPE, 0o755
            tar.addfile(info)
        for name, (mode, text) in files.items():
            data = text.encode()
            info = tarfile.TarInfo(name)
            info.mode, info.size = mode, len(data)
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


class UpdateCommands(unittest.TestCase):
    """update_check, update_install and update_forget against the feed, from a build folder (not a
    self-updating install) with the automatic checks off."""

    @classmethod
    def setUpClass(cls):
        cls.feed = Feed()
        cls.home = Home()
        velmio_call(cls.home, "set_setting", {"key": "auto_update", "value": "off"})
        cls.driver = Driver(cls.home, *cls.feed.args(), binary=APP, wait_ready=False)
        wait_for(lambda: cls.driver.run("return !!window.__VELMIO__"), 30, what="the bridge")

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.home.cleanup()
        cls.feed.close()

    def setUp(self):
        self.assertEqual(self.driver.invoke("update_forget", {}), ("ok", None))
        self.feed.files.clear()
        self.feed.dead = False
        self.feed.requests.clear()

    def check(self, channel="stable"):
        return self.driver.invoke("update_check", {"channel": channel})

    def install(self, channel="stable"):
        return self.driver.invoke("update_install", {"channel": channel})

    def test_a_check_downloads_once_and_another_channel_drops_it(self):
        name = self.feed.offer("stable", "1.2.0")
        self.assertEqual(self.check(), ("ok", {"version": "1.2.0", "notes": "Faster search."}))
        self.assertEqual(self.feed.requests, ["/stable.json", name])
        # The kept download answers at once.
        self.assertEqual(self.check(), ("ok", {"version": "1.2.0", "notes": "Faster search."}))
        self.assertEqual(self.feed.requests, ["/stable.json", name])
        # Any other channel text is stable too.
        self.assertEqual(self.check(""), ("ok", {"version": "1.2.0", "notes": "Faster search."}))
        self.assertEqual(len(self.feed.requests), 2)
        # Beta drops the stable download before asking its own feed (which has nothing here).
        self.assertEqual(self.check("beta"), ("err", CHECK_FAILED))
        self.assertEqual(self.feed.requests[2:], ["/beta.json"])
        self.assertEqual(self.install(), ("err", NO_UPDATE))

    def test_the_version_rule_and_rollback(self):
        rows = [
            ("1.1.0", None, None, "the running version"),
            ("1.0.9", None, None, "older"),
            ("1.0.9", False, None, "older, rollback false"),
            ("1.0.9", True, {"version": "1.0.9", "notes": None}, "older with rollback"),
            ("1.1.0+b2", None, {"version": "1.1.0+b2", "notes": None}, "another build"),
        ]
        for version, rollback, want, why in rows:
            self.setUp()
            self.feed.offer("stable", version, notes=" \n\t ", rollback=rollback)
            self.assertEqual(self.check(), ("ok", want), why)
            asked = ["/stable.json"] + ([f"/velmio-{version}-stable.tar.gz"] if want else [])
            self.assertEqual(self.feed.requests, asked, why)

    def test_a_dead_feed_and_a_dead_package(self):
        self.feed.offer("stable", "1.2.0")
        self.feed.dead = True
        self.assertEqual(self.check(), ("err", CHECK_FAILED))
        self.feed.dead = False
        self.feed.files["/stable.json"] = (500, b"down")
        self.assertEqual(self.check(), ("err", CHECK_FAILED))
        name = self.feed.offer("stable", "1.2.0")
        del self.feed.files[name]
        self.assertEqual(self.check(), ("err", DOWNLOAD_FAILED))
        # Nothing was kept.
        self.assertEqual(self.install(), ("err", NO_UPDATE))

    def test_package_redirects(self):
        """Up to 3 https hops are followed by hand; a 4th, or one to plain http elsewhere, fails."""
        name = self.feed.offer("stable", "1.2.0")
        # name.0 is the package, name.N redirects to name.N-1.
        self.feed.files[name + ".0"] = self.feed.files.pop(name)
        for hop in range(1, 5):
            self.feed.files[f"{name}.{hop}"] = (302, b"", {"Location": f"{self.feed.base}{name}.{hop - 1}"})
        self.feed.files[name + ".http"] = (302, b"", {"Location": f"http://updates.example{name}.0"})
        found = ("ok", {"version": "1.2.0", "notes": "Faster search."})
        for start, want in ((".3", found), (".4", ("err", DOWNLOAD_FAILED)), (".http", ("err", DOWNLOAD_FAILED))):
            self.assertEqual(self.driver.invoke("update_forget", {}), ("ok", None))
            self.feed.point("stable", self.feed.base + name + start)
            self.assertEqual(self.check(), want, start)

    def test_install_refusals(self):
        self.assertEqual(self.install(), ("err", NO_UPDATE))
        self.feed.offer("stable", "1.2.0")
        self.assertEqual(self.check()[0], "ok")
        self.assertEqual(self.install("beta"), ("err", OTHER_CHANNEL))
        self.assertEqual(self.install(), ("err", NO_UPDATE))
        # A package changed after signing fails its verification, stays kept, and fails again.
        good = package({"bin/velmio": (0o755, "#!/bin/sh\nexit 0\n")})
        self.feed.offer("stable", "1.2.0", package=good, serve=good[:-1] + bytes([good[-1] ^ 1]))
        self.assertEqual(self.check()[0], "ok")
        asked = len(self.feed.requests)
        self.assertEqual(self.install(), ("err", NOT_PUT_IN_PLACE))
        self.assertEqual(self.install(), ("err", NOT_PUT_IN_PLACE))
        self.assertEqual(len(self.feed.requests), asked)
        wait_for(lambda: self.driver.log().count("the package's signature does not verify") == 2, 10,
                 what="both refusals in the log")


class RestartIntoTheUpdate(unittest.TestCase):
    """The whole way, from the update bar's Restart: the message held for undo is sent, the
    verified package is put in place and the process becomes the new version's program with the
    app's original arguments."""

    open_frame = test_quit.QuitWithinTheUndoWindow.open_frame
    type = test_quit.QuitWithinTheUndoWindow.type
    send_held = test_quit.QuitWithinTheUndoWindow.send_held
    to = test_quit.QuitWithinTheUndoWindow.to

    def setUp(self):
        self.feed = Feed()
        self.addCleanup(self.feed.close)
        self.dovecot = Dovecot()
        self.addCleanup(self.dovecot.close)
        self.smtp = Smtp()
        self.addCleanup(self.smtp.close)
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        # A self-updating install of the running version: the app itself as versions/1.1.0.
        self.root = os.path.join(self.home.root, "install")
        os.makedirs(os.path.join(self.root, "versions", "1.1.0", "bin"))
        running = os.path.join(self.root, "versions", "1.1.0", "bin", "velmio")
        try:
            os.link(APP, running)
        except OSError:
            subprocess.run(["cp", APP, running], check=True)
        os.symlink("versions/1.1.0", os.path.join(self.root, "current"))
        self.record = os.path.join(self.home.root, "restarted-with")
        script = f'#!/bin/sh\n{{ printf "%s\\n" "$0"; for a in "$@"; do printf "%s\\n" "$a"; done; }} > {self.record}\n'
        self.feed.offer("stable", "1.2.0", notes="", package=package({
            "bin/velmio": (0o755, script), "share/velmio/readme.txt": (0o644, "1.2.0\n")}))
        inbox = self.dovecot.add_u1("right-password", self.smtp.ports["plain"])
        for key, value in (("undo_send", "30"), ("keyboard_keys", "on")):
            velmio_call(self.home, "set_setting", {"key": key, "value": value})
        self.driver = Driver(self.home, *self.feed.args(), binary=os.path.join(self.root, "current", "bin", "velmio"),
                             wait_ready=False)
        self.addCleanup(self.driver.close)
        d = self.driver
        wait_for(lambda: d.run("return !!window.__VELMIO__"), 30, what="the bridge")
        status, account = d.invoke("call", {"cmd": "add_account", "args": inbox})
        self.assertEqual(status, "ok", account)
        [self.window] = wait_for(windows, 10, what="the main window")

    def test_restart_sends_the_held_message_installs_and_runs_the_new_version(self):
        d = self.driver
        self.send_held("held@example.org", "Before the update", "Sent before the restart.")
        # The main frame's first automatic check comes 20 s after it started.
        wait_for(lambda: d.run("const b = document.querySelector('.update-bar'); return b && b.textContent"), 60,
                 what="the update bar")
        self.assertIn("Velmio 1.2.0 is ready", d.run("return document.querySelector('.update-bar').textContent"))
        self.assertEqual(self.feed.requests, ["/stable.json", "/velmio-1.2.0-stable.tar.gz"])
        self.assertEqual(self.to("held@example.org"), [])
        [pid] = self.driver._app_processes()
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            arguments = f.read().decode().split("\0")[:-1]
        d.click(".update-bar .btn-primary")
        wait_for(lambda: os.path.exists(self.record), 90, what="the new version's program to run")
        wait_for(lambda: not alive(pid), 30, what="the program to end")
        with open(self.record) as f:
            ran = f.read().splitlines()
        self.assertEqual(ran, [os.path.join(self.root, "current", "bin", "velmio"), *arguments[1:]])
        self.assertEqual(os.readlink(os.path.join(self.root, "current")), "versions/1.2.0")
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "versions"))), ["1.1.0", "1.2.0"])
        # The held message went out before the package was unpacked.
        [mail] = self.to("held@example.org")
        self.assertIn("Subject: Before the update", mail["data"])
        sent = max(os.stat(os.path.join(self.smtp.mail, n)).st_ctime_ns for n in os.listdir(self.smtp.mail))
        unpacked = os.stat(os.path.join(self.root, "versions", "1.2.0", "share", "velmio", "readme.txt")).st_ctime_ns
        self.assertLess(sent, unpacked)


if __name__ == "__main__":
    unittest.main()
