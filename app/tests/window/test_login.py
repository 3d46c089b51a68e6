"""Open at login and the idle worker's readings in the real window: the autostart entry the page's
command and the start-up write (read as the session reads it, launched with GLib's `gio launch`),
and the idle seconds (Xvfb, xdotool) and power state (a dbusmock UPower on a private system bus)."""
import os
import shlex
import subprocess
import tempfile
import unittest

from velmio_window import APP, App, Driver, Home, end_process, press_keys, wait_for, windows

PROGRAM = os.path.realpath(APP)


def entry_path(home):
    return os.path.join(home.config, "autostart", "com.brenic.zibbo.desktop")


def exec_argv(home):
    with open(entry_path(home)) as f:
        for line in f:
            if line.startswith("Exec="):
                return shlex.split(line[len("Exec="):])
    return None


def app_pids(home):
    """The app processes started under this test's HOME (also those a launcher started)."""
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") != PROGRAM:
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"HOME={home.home}".encode() in f.read().split(b"\0"):
                    pids.append(int(pid))
        except OSError:
            pass
    return pids


class SystemBus:
    """A private bus standing in for the system bus, optionally with a dbusmock UPower on it."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velmio-system-bus-")
        self.address = f"unix:path={self.dir}/bus"
        self.bus_proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--address={self.address}"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(f"{self.dir}/bus"), 10, what="the private system bus")
        self.upower = None

    def start_upower(self, on_battery):
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.upower = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "upower",
                                        "--parameters", '{"OnBattery": %s}' % ("true" if on_battery else "false")],
                                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        import dbus  # python3-dbus
        bus = dbus.bus.BusConnection(self.address)
        wait_for(lambda: bus.name_has_owner("org.freedesktop.UPower"), 20, what="the UPower stand-in")
        self.props = dbus.Interface(bus.get_object("org.freedesktop.UPower", "/org/freedesktop/UPower"),
                                    "org.freedesktop.DBus.Properties")
        self.dbus = dbus

    def set_on_battery(self, value):
        self.props.Set("org.freedesktop.UPower", "OnBattery", self.dbus.Boolean(value))

    def close(self):
        if self.upower is not None:
            end_process(self.upower)
        end_process(self.bus_proc)


class OpenAtLogin(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.stoppers = []

    def tearDown(self):
        for stop in reversed(self.stoppers):
            stop()
        for pid in app_pids(self.home):
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        self.home.cleanup()

    def test_the_command_writes_and_removes_the_entry_for_the_running_program(self):
        d = Driver(self.home)
        self.stoppers.append(d.close)
        self.assertFalse(os.path.exists(entry_path(self.home)))
        self.assertEqual(d.invoke("set_open_at_login", {"on": True}), ("ok", None))
        self.assertEqual(exec_argv(self.home), [PROGRAM, "--background"])
        self.assertEqual(subprocess.run(["desktop-file-validate", entry_path(self.home)], capture_output=True,
                                        text=True).stdout, "")
        self.assertEqual(d.invoke("set_open_at_login", {"on": False}), ("ok", None))
        self.assertFalse(os.path.exists(entry_path(self.home)))
        self.assertEqual(d.invoke("set_open_at_login", {"on": False}), ("ok", None), "off twice")
        self.assertEqual(d.invoke("set_open_at_login", {"on": "yes"})[0], "err")
        self.assertNotIn("login item failed", d.log())

    def test_a_start_with_the_setting_on_writes_it_and_the_entry_starts_the_app_hidden(self):
        d = Driver(self.home)
        self.assertEqual(d.invoke("call", {"cmd": "set_setting", "args": {"key": "open_at_login", "value": "on"}})[0],
                         "ok")
        d.close()
        self.assertFalse(os.path.exists(entry_path(self.home)), "storing the setting alone writes nothing")

        # A start writes the entry with no page action.
        app = App(self.home, "--background")
        wait_for(lambda: os.path.exists(entry_path(self.home)), 30, what="the entry at start")
        self.assertEqual(exec_argv(self.home), [PROGRAM, "--background"])
        app.stop()
        wait_for(lambda: not app_pids(self.home), 15, what="the app to end")

        # The session's launcher runs the entry: the app starts without a window...
        log = open(os.path.join(self.home.root, "gio-launch.log"), "w")
        self.stoppers.append(log.close)
        subprocess.run(["gio", "launch", entry_path(self.home)], env=self.home.env(), stdout=log, stderr=log,
                       timeout=30, check=True)
        wait_for(lambda: windows(visible=False), 30, what="the hidden main window")
        self.assertEqual(windows(), [], "the entry's launch showed a window")
        # ... until a second launch asks for it.
        subprocess.run([APP], env=self.home.env(), capture_output=True, timeout=30, check=True)
        shown = wait_for(windows, 30, what="the main window after a second launch")
        press_keys(shown[0], "ctrl+q")
        wait_for(lambda: not app_pids(self.home), 15, what="the app to quit")


class IdleReadings(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.bus = SystemBus()
        self.driver = Driver(self.home, env=self.home.env(DBUS_SYSTEM_BUS_ADDRESS=self.bus.address))

    def tearDown(self):
        self.driver.close()
        self.bus.close()
        self.home.cleanup()

    def readings(self):
        kind, answer = self.driver.invoke("__test_idle_readings")
        self.assertEqual(kind, "ok", answer)
        return answer

    def test_idle_seconds_grow_and_drop_after_input(self):
        subprocess.run(["xdotool", "mousemove", "10", "10"], check=True, timeout=10)
        first = self.readings()["idle_seconds"]
        self.assertIsNotNone(first)
        wait_for(lambda: self.readings()["idle_seconds"] >= first + 1.5, 10, what="the idle time to grow")
        subprocess.run(["xdotool", "mousemove", "200", "200"], check=True, timeout=10)
        self.assertLess(self.readings()["idle_seconds"], 1.0)

    def test_power_follows_upower_and_counts_as_on_power_without_it(self):
        self.assertTrue(self.readings()["on_power"], "no UPower on the bus")
        self.bus.start_upower(on_battery=True)
        self.assertFalse(self.readings()["on_power"])
        self.bus.set_on_battery(False)
        self.assertTrue(self.readings()["on_power"])
        self.bus.set_on_battery(True)
        self.assertFalse(self.readings()["on_power"])


if __name__ == "__main__":
    unittest.main()
