#include "shell/files.h"

#include <gio/gio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <utility>

namespace velmio::shell {

namespace {

// One asynchronous launch with its time limit: the timer cancels the launch when the desktop
// takes too long; whichever ends first, the launch's callback frees both.
struct TimedLaunch {
  GCancellable* cancel = g_cancellable_new();
  guint timer = 0;
};

void launch_default(const std::string& uri) {
  auto* launch = new TimedLaunch;
  launch->timer = g_timeout_add(
      kDesktopAnswerMs,
      [](gpointer data) -> gboolean {
        auto* l = static_cast<TimedLaunch*>(data);
        l->timer = 0;
        g_cancellable_cancel(l->cancel);
        return G_SOURCE_REMOVE;
      },
      launch);
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, launch->cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<TimedLaunch> l(static_cast<TimedLaunch*>(data));
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) g_clear_error(&error);
        if (l->timer != 0) g_source_remove(l->timer);
        g_object_unref(l->cancel);
      },
      launch);
}

// What a "show in folder" needs once the session bus is there.
struct Reveal {
  std::string file;    // the file's URI, for the file manager
  std::string folder;  // its folder's URI, for the fallback
};

void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (answer != nullptr) {
    g_variant_unref(answer);
    return;
  }
  g_clear_error(&error);
  launch_default(reveal->folder);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr) {
    launch_default(reveal->folder);
    return;
  }
  const char* items[] = {reveal->file.c_str(), nullptr};
  // The file manager may be started by the bus for this call; the time limit covers that too.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(kDesktopAnswerMs), nullptr, on_shown,
                         reveal.release());
  g_object_unref(bus);
}

// Runs on the main context: starts the work and returns at once.
void use_file(const std::string& path, bool open) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFile* parent = g_file_get_parent(file);
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_file_get_uri(file), g_free);
  if (open) {
    launch_default(uri.get());
  } else if (parent != nullptr) {
    std::unique_ptr<gchar, decltype(&g_free)> folder(g_file_get_uri(parent), g_free);
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Reveal{uri.get(), folder.get()});
  }
  if (parent != nullptr) g_object_unref(parent);
  g_object_unref(file);
}

}  // namespace

FileOpener desktop_file_opener() {
  return [](const std::filesystem::path& path, bool open) {
    // On the engine's thread: the file itself, every link resolved; a path that no longer
    // resolves is not opened nor shown.
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), ::free);
    if (!real) return;
    struct Work {
      std::string path;
      bool open;
    };
    // An idle source always waits for the main context's own turn, even when this thread could
    // take the context for a moment.
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
          const auto* w = static_cast<const Work*>(data);
          use_file(w->path, w->open);
          return G_SOURCE_REMOVE;
        },
        new Work{real.get(), open}, [](gpointer data) { delete static_cast<Work*>(data); });
    g_source_attach(idle, g_main_context_default());
    g_source_unref(idle);
  };
}

}  // namespace velmio::shell
