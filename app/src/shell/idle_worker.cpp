#include "shell/idle_worker.h"

#include <gio/gio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "engine/engine.h"
#include "mailsync/sync.h"
#include "services/services.h"

// Last: Xlib's macros (None, Bool, Status ...) would rename words of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace velmio::shell::idle {

std::chrono::seconds round(const Readings& readings) {
  const std::optional<double> idle = readings.idle_seconds();
  if (!idle || *idle < kIdleEnough || !readings.on_power()) return kLater;
  const auto done = readings.work();
  return done && *done > 0 ? kMoreSoon : kLater;
}

void loop(const Readings& readings, const std::function<bool(std::chrono::seconds)>& wait) {
  while (wait(round(readings))) {
  }
}

std::optional<double> x_idle_seconds() {
  // One connection for the thread's life: the worker asks every few seconds. Opened again after
  // a failure (no display yet).
  struct Display_ {
    Display* d = nullptr;
    ~Display_() {
      if (d != nullptr) XCloseDisplay(d);
    }
  };
  thread_local Display_ display;
  if (display.d == nullptr) display.d = XOpenDisplay(nullptr);
  if (display.d == nullptr) return std::nullopt;
  int event_base = 0;
  int error_base = 0;
  if (!XScreenSaverQueryExtension(display.d, &event_base, &error_base)) return std::nullopt;
  std::unique_ptr<XScreenSaverInfo, int (*)(void*)> info(XScreenSaverAllocInfo(), XFree);
  if (!info || !XScreenSaverQueryInfo(display.d, DefaultRootWindow(display.d), info.get())) return std::nullopt;
  return static_cast<double>(info->idle) / 1000.0;
}

bool upower_on_power() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return true;  // no system bus: nothing says we run on a battery
  }
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.UPower", "OnBattery"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      2000, nullptr, &error);
  g_object_unref(bus);
  if (answer == nullptr) {
    g_clear_error(&error);
    return true;  // a desktop without UPower (and without a battery)
  }
  GVariant* value = nullptr;
  g_variant_get(answer, "(v)", &value);
  const bool on_battery = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(answer);
  return !on_battery;
}

void start(Engine& engine) {
  std::thread([&engine]() {
    // Background work: below the windows and the sync (the thread's own nice value).
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    const Readings readings{x_idle_seconds, upower_on_power, [&engine]() { return mailsync::work_out_meanings(engine.services(), engine.sync_state()); }};
    loop(readings, [](std::chrono::seconds wait) {
      std::this_thread::sleep_for(wait);
      return true;
    });
  }).detach();
}

}  // namespace velmio::shell::idle
