"""Helpers for the window tests: fresh desktop folders with a recording link handler, the app run
directly or through WebKitWebDriver, a loopback HTTP server that records requests, a settings
portal stand-in, and a few X11 actions.

Every test runs inside `run` (xvfb-run, dbus-run-session, an unlocked gnome-keyring). Only the
Python standard library is used, plus python3-dbus for the portal stand-in.

A suite over the real front end passes the test-kind `velmio` (which serves ui/dist) as the app
and drives it with Driver(home, binary=..., wait_ready=False): the ready mark is the test pages'.
"""
import base64
import ctypes
import http.server
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import unittest
import threading
import time
import urllib.error
import urllib.request
import zlib

APP = os.environ["VELMIO_APP"]
DEV_APP = os.environ.get("VELMIO_DEV_APP", "")
ARTEFACTS = os.environ.get("VELMIO_ARTEFACTS", "")


CALL = os.path.join(os.path.dirname(APP), "velmio-call")
DOVECOT = os.environ.get("VELMIO_E2E_DOVECOT") or os.path.join(os.path.dirname(APP), "corehost", "velmio-e2e-dovecot")


def velmio_call(home, cmd, args, timeout=120):
    """One command through the user's own tool, on the home's engine (opened unlocked); its answer."""
    done = subprocess.run([CALL, cmd, "-"], input=json.dumps(args), env=home.env(), capture_output=True, text=True,
                          timeout=timeout)
    assert done.returncode == 0, done.stdout + done.stderr
    return json.loads(done.stdout)


def wait_for(check, timeout=20.0, step=0.05, what="condition"):
    """Polls `check` until it answers something true; returns that answer."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


def alive(pid):
    """Whether the process `pid` runs (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def end_process(proc):
    """Terminates `proc`, killing it when it has not ended within 10 s."""
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def close_line_peer(proc):
    """Ends a peer that stops when its standard input closes (ended for it after 10 s)."""
    try:
        proc.stdin.close()
        proc.wait(10)
    except subprocess.TimeoutExpired:
        end_process(proc)
    proc.stdout.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Dovecot:
    """The tests' Dovecot, spoken to in JSON lines; it ends when its input closes."""

    def __init__(self):
        self.proc = subprocess.Popen([DOVECOT], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        first = json.loads(self.proc.stdout.readline())
        if "imap_port" not in first:
            raise RuntimeError(f"Dovecot did not start: {first}")
        self.port = first["imap_port"]

    def ask(self, request):
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        if not answer.get("ok"):
            raise RuntimeError(answer.get("error"))
        return answer

    def add_u1(self, password="secret-1", smtp_port=None):
        """Adds the user u1 and answers add_account's arguments for its inbox here; with
        `smtp_port` it sends through the tests' SMTP server on 127.0.0.1, else it has no server."""
        self.ask({"add_user": "u1", "password": password})
        smtp = ({"smtp_host": "127.0.0.1", "smtp_port": smtp_port, "smtp_security": "plain"} if smtp_port else
                {"smtp_host": "", "smtp_port": 0, "smtp_security": "tls"})
        return {"email": "u1@example.org", "imap_host": "127.0.0.1", "imap_port": self.port, "security": "plain",
                "username": "u1", "password": password, **smtp}

    def close(self):
        close_line_peer(self.proc)


class Home:
    """A fresh HOME with its own XDG folders. Links and files the app hands to the desktop go to
    a recording handler (a .desktop file whose Exec is a script appending its URI to a file)."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="velmio-window-")
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.root, "data")
        self.config = os.path.join(self.root, "config")
        self.cache = os.path.join(self.root, "cache")
        self.runtime = os.path.join(self.root, "runtime")
        for d in (self.home, self.data, self.config, self.cache, os.path.join(self.data, "applications")):
            os.makedirs(d, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700)
        self.opened_log = os.path.join(self.root, "opened.txt")
        script = os.path.join(self.root, "record-uri")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$1" >> ' + self.opened_log + "\n")
        os.chmod(script, 0o755)
        types = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                 "x-scheme-handler/ftp", "x-scheme-handler/file", "text/html", "text/plain", "inode/directory"]
        with open(os.path.join(self.data, "applications", "velmio-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script + " %u\n"
                    "MimeType=" + ";".join(types) + ";\nNoDisplay=true\n")
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(f"{t}=velmio-recorder.desktop\n" for t in types))

    @property
    def folder(self):
        return os.path.join(self.data, "com.brenic.zibbo")

    def env(self, **extra):
        env = dict(os.environ)
        env.update(HOME=self.home, XDG_DATA_HOME=self.data, XDG_CONFIG_HOME=self.config, XDG_CACHE_HOME=self.cache,
                   XDG_RUNTIME_DIR=self.runtime)
        env.pop("VELMIO_TIMING", None)
        env.update(extra)
        return env

    def opened(self):
        try:
            with open(self.opened_log) as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class App:
    """The app run directly, its standard error collected in a file."""

    def __init__(self, home, *args, binary=APP, env=None):
        self.log_path = os.path.join(home.root, f"app-{time.monotonic_ns()}.log")
        self.log_file = open(self.log_path, "w")
        self.proc = subprocess.Popen([binary, *args], env=env or home.env(), stdout=subprocess.DEVNULL,
                                     stderr=self.log_file)

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_log(self, text, timeout=30):
        wait_for(lambda: text in self.log(), timeout, what=repr(text))

    def stop(self):
        if self.proc.poll() is None:
            end_process(self.proc)
        self.log_file.close()


class WebDriverError(Exception):
    """A refusal of the driver; `error` is its W3C error code when the driver gave one."""

    def __init__(self, message, error=None):
        super().__init__(message)
        self.error = error


class Driver:
    """One WebKitWebDriver session on the test build, started with automation. The app's standard
    error lands in the driver's log."""

    def __init__(self, home, *args, binary=APP, env=None, wait_ready=True):
        self.port = free_port()
        self.log_path = os.path.join(home.root, f"driver-{time.monotonic_ns()}.log")
        self.log_file = open(self.log_path, "w")
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env or home.env(),
                                     stdout=self.log_file, stderr=subprocess.STDOUT)
        wait_for(self._status, 20, what="WebKitWebDriver")
        options = {"binary": binary, "args": ["--automation", *args]}
        try:
            answer = self._request("POST", "/session",
                                   {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}})
        except Exception:
            end_process(self.proc)
            self.log_file.close()
            raise
        self.session = answer["sessionId"]
        if wait_ready:
            wait_for(lambda: self.run("return document.body && document.body.dataset.ready === '1'"), 20,
                     what="the start page")

    def _status(self):
        try:
            return self._request("GET", "/status") is not None
        except (urllib.error.URLError, ConnectionError):
            return False

    def _request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                value = json.loads(resp.read())["value"]
        except urllib.error.HTTPError as e:
            value = json.loads(e.read())["value"]
            raise WebDriverError(f"{value.get('error')}: {value.get('message')}", value.get("error"))
        return value

    def run(self, script, *args):
        return self._request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, body, *args, timeout=60):
        """Runs the body of an async function (with `args` bound) and answers what it returns."""
        script = ("const done = arguments[arguments.length - 1];"
                  "const args = Array.prototype.slice.call(arguments, 0, -1);"
                  "(async (...args) => {" + body + "})(...args).then("
                  "v => done({ok: v === undefined ? null : v}), e => done({thrown: String(e)}));")
        answer = self._request("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)},
                               timeout=timeout)
        if "thrown" in answer:
            raise WebDriverError(answer["thrown"])
        return answer["ok"]

    def invoke(self, cmd, args=None):
        """The bridge's invoke: ("ok", answer) or ("err", the rejection value)."""
        answer = self.run_async(
            "try { return {ok: await window.__VELMIO__.invoke(args[0], args[1] === null ? undefined : args[1])}; }"
            " catch (e) { return {err: e === undefined ? null : e}; }", cmd, args)
        return ("ok", answer["ok"]) if "ok" in answer else ("err", answer["err"])

    def outside(self, selector):
        """What of the elements `selector` finds lies outside the window (elements drawn with a size,
        outside their own scrolled column), and how far the page itself has scrolled after being
        asked to."""
        return self.run("""
            scrollBy(0, 400); document.scrollingElement.scrollTop = 400;
            const scrolled = document.scrollingElement.scrollTop;
            const clipped = (el) => { for (let p = el.parentElement; p; p = p.parentElement) {
                const o = getComputedStyle(p).overflowY; if (o === 'auto' || o === 'scroll' || o === 'hidden') return p; } return null; };
            const out = [];
            for (const el of document.querySelectorAll(arguments[0])) {
              const r = el.getBoundingClientRect();
              if (!r.width || !r.height || getComputedStyle(el).visibility === 'hidden') continue;
              const box = clipped(el);
              const b = box ? box.getBoundingClientRect() : {top: 0, bottom: innerHeight};
              if (r.bottom <= b.top || r.top >= b.bottom) continue;  // scrolled out of its own column
              if (r.left < -1 || r.right > innerWidth + 1 || r.top < -1 || r.bottom > innerHeight + 1)
                out.push(el.className || el.tagName);
            }
            return {scrolled, out: [...new Set(out)].slice(0, 10), width: innerWidth, height: innerHeight};""", selector)

    def save_screenshot(self, folder, name):
        """The window as a PNG in `folder`, for people to look at. The driver answers "unknown
        error" now and then, at times for as long as a dialog is open on a loaded machine: a picture
        not given is said and skipped, since the checks beside it are the test."""
        def attempt():
            try:
                return self._request("GET", f"/session/{self.session}/screenshot")
            except WebDriverError:
                return None
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        try:
            png = wait_for(attempt, 30, step=0.5, what=f"the screenshot {name}")
        except AssertionError:
            print(f"screenshot {name} not taken: the driver gave none")
            return
        with open(path, "wb") as f:
            f.write(base64.b64decode(png))
        print(f"screenshot: {path}")

    def click(self, css):
        """A real click (a user gesture for the page) on the first element matching `css`."""
        self._click(self._request("POST", f"/session/{self.session}/element", {"using": "css selector", "value": css}))

    def click_found(self, script, *args, timeout=20.0, what="the element"):
        """A real click on the element `script` returns. The page may re-render it between the
        finding and the click (a list that has just loaded replaces its rows): then it is looked for
        again, as a user clicks what is shown now."""
        def attempt():
            element = self.run(script, *args)
            if not element:
                return False
            try:
                self._click(element)
            except WebDriverError as e:
                if e.error in ("stale element reference", "no such element"):
                    return False
                raise
            return True
        wait_for(attempt, timeout, what=what)

    def _click(self, element):
        """Clicks an element reference the driver answered with."""
        self._request("POST", f"/session/{self.session}/element/{next(iter(element.values()))}/click", {})

    def navigate(self, url):
        self._request("POST", f"/session/{self.session}/url", {"url": url})

    def show_test_page(self, style, script, ready):
        """Replaces the app's start page with a bundled test page: its stylesheet, an empty #root
        and its script, then waits until the global function `ready` exists."""
        self.navigate("zibbo://localhost/")
        wait_for(lambda: self.run("return document.readyState === 'complete'"), 20, what="the page")
        self.run("""
            document.body.replaceChildren();
            const style = document.createElement("style"); style.textContent = arguments[0]; document.head.append(style);
            const root = document.createElement("div"); root.id = "root"; document.body.append(root);
        """, style)
        self.run(script)
        wait_for(lambda: self.run(f"return typeof window.{ready} === 'function'"), 10, what=f"the test page ({ready})")

    def url(self):
        return self._request("GET", f"/session/{self.session}/url")

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def _app_processes(self):
        """The processes the driver started (the app)."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == self.proc.pid:
                found.append(int(entry))
        return found

    def close(self):
        """Ends the session and waits until the app has ended (ended for it if it lingers)."""
        apps = self._app_processes()
        try:
            self._request("DELETE", f"/session/{self.session}", timeout=20)
        except (WebDriverError, urllib.error.URLError, ConnectionError, TimeoutError):
            pass
        for signal_number in (15, 9):
            deadline = time.monotonic() + 15
            while any(alive(pid) for pid in apps) and time.monotonic() < deadline:
                time.sleep(0.1)
            for pid in filter(alive, apps):
                try:
                    os.kill(pid, signal_number)
                except ProcessLookupError:
                    pass
        end_process(self.proc)
        self.log_file.close()


class Recorder:
    """A loopback HTTP server that records the path of every request it gets."""

    PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                        "1f15c4890000000d49444154789c63f8cfc0f01f0005000201a5f3b3f10000000049454e44ae426082")

    def __init__(self, port=0, pages=None):
        recorder = self
        self.paths = []
        self.pages = pages or {}

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                recorder.paths.append(self.path)
                page = recorder.pages.get(self.path.split("?")[0])
                body, kind = (page.encode(), "text/html") if page is not None else (Recorder.PNG, "image/png")
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_POST = do_GET

            def log_message(self, *a):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class SettingsPortal:
    """A dbusmock stand-in for the desktop portal's Settings interface, answering color-scheme."""

    IFACE = "org.freedesktop.portal.Settings"

    def __init__(self, scheme=0):
        import dbus  # python3-dbus
        self.dbus = dbus
        self.proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", "org.freedesktop.portal.Desktop",
                                      "/org/freedesktop/portal/desktop", self.IFACE],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bus = dbus.SessionBus()
        wait_for(lambda: bus.name_has_owner("org.freedesktop.portal.Desktop"), 20, what="the portal stand-in")
        self.mock = dbus.Interface(bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop"),
                                   "org.freedesktop.DBus.Mock")
        self.mock.AddProperty(self.IFACE, "Scheme", dbus.UInt32(scheme))
        code = ("ret = self.Get('org.freedesktop.portal.Settings', 'Scheme') "
                "if tuple(args) == ('org.freedesktop.appearance', 'color-scheme') else dbus.UInt32(0)")
        self.mock.AddMethod(self.IFACE, "ReadOne", "ss", "v", code)

    def set_scheme(self, value):
        dbus = self.dbus
        props = dbus.Interface(self.mock, "org.freedesktop.DBus.Properties")
        props.Set(self.IFACE, "Scheme", dbus.UInt32(value))
        self.mock.EmitSignal(self.IFACE, "SettingChanged", "ssv",
                             ["org.freedesktop.appearance", "color-scheme", dbus.UInt32(value, variant_level=1)])

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


# ---------------------------------------------------------------- X11

def open_with_inbox(home, inbox, ready, what, settings=(), sync=False, size=(1320, 860)):
    """Starts the app on `home` at `size` with `inbox` added (the settings given set, a first sync
    when asked), moves the page to its start and waits until the script `ready` answers true.
    Answers the driver, the main window and the account's id."""
    d = Driver(home, binary=APP, wait_ready=False)
    wait_for(lambda: d.run("const r = document.getElementById('root'); return !!(r && r.firstElementChild)"),
             30, what="the front end to draw")
    [window] = wait_for(windows, 10, what="the main window")
    d._request("POST", f"/session/{d.session}/window/rect", {"width": size[0], "height": size[1]})
    status, account = d.invoke("call", {"cmd": "add_account", "args": inbox})
    assert status == "ok", account
    account_id = account.get("id", account.get("account_id"))
    for key, value in settings:
        status, answer = d.invoke("call", {"cmd": "set_setting", "args": {"key": key, "value": value}})
        assert status == "ok", answer
    if sync:
        d.invoke("call", {"cmd": "sync_account", "args": {"account_id": account_id}})
    # Moved by the page itself: the driver's own navigation waits on the load, which a loaded
    # machine can stretch past its limit.
    d.run("location.href = 'zibbo://localhost/'")

    def drawn():
        try:
            return d.run(ready)
        except WebDriverError:
            return False  # between the two pages
    wait_for(drawn, 60, what=what)
    return d, window, account_id


class AppWithInbox(unittest.TestCase):
    """A suite over one app that setUpClass starts (with `open_with_inbox`) on `home`, with the
    tests' Dovecot as `dovecot` and screenshots going to `shots`: all three end with the suite."""

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.home.cleanup()
        cls.dovecot.close()

    def shot(self, name):
        self.driver.save_screenshot(self.shots, name)


def build_test_page(page="message-page.tsx"):
    """One of the front end's test pages bundled as a classic script (message_page.mjs): its script,
    and its stylesheet or None when it has none."""
    with tempfile.TemporaryDirectory() as out:
        bundle = os.path.join(out, "page.js")
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run([os.environ.get("VELMIO_NODE", "node"), os.path.join(here, "message_page.mjs"), bundle, page],
                       check=True)
        with open(bundle) as f:
            script = f.read()
        css = os.path.join(out, "page.css")
        if not os.path.exists(css):
            return script, None
        with open(css) as f:
            return script, f.read()


def windows(name="Velmio", visible=True):
    cmd = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", f"^{name}$"]
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    return [int(w) for w in out.split()]


def geometry(window):
    """(x, y, width, height) of an X window."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)], capture_output=True, text=True,
                         check=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def press_keys(window, keys):
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True, timeout=10)
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True, timeout=10)


def type_text(window, text, delay=30):
    """Types `text` into `window` with real keys, `delay` ms apart."""
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True, timeout=10)
    subprocess.run(["xdotool", "type", "--delay", str(delay), text], check=True, timeout=30)


def close_window(window):
    """What a window manager's close button sends: WM_DELETE_WINDOW through WM_PROTOCOLS."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    protocols = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    delete = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    event = ClientMessage(type=33, send_event=1, display=display, window=window, message_type=protocols, format=32)
    event.data[0] = delete
    event.data[1] = 0  # CurrentTime
    x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x.XFlush(display)
    x.XCloseDisplay(display)


# ---------------------------------------------------------------- PNG

def png_colours(path):
    """The number of distinct pixels of an 8-bit RGB or RGBA PNG (enough to tell a blank image)."""
    return len(png_pixels(path))


def png_pixels(path):
    """The distinct (r, g, b) of an 8-bit RGB or RGBA PNG, sampled every 8th pixel of every 8th row."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width, height, kind = 8, b"", 0, 0, 0
    while pos < len(data):
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if tag == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", chunk[:10])
            assert depth == 8 and kind in (2, 6), "unexpected PNG format"
        elif tag == b"IDAT":
            idat += chunk
        pos += 12 + length
    raw = zlib.decompress(idat)
    bpp = 4 if kind == 6 else 3
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return {tuple(row[i:i + 3]) for row in rows[::8] for i in range(0, stride, bpp * 8)}
