// Posting notifications, their sounds and their clicks. The engine calls the hook on its
// workers: the settings and the tone file are dealt with there, and the posting itself (a D-Bus
// call through libnotify, whose objects are not thread-safe) on the main thread.
//
// The 2-second rule asks at the time of the alert, before posting, so two alerts of one second
// from two workers sound once whatever order their postings reach the main thread in.
#include "shell/banners.h"

#include <canberra.h>
#include <libnotify/notify.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "crypto/crypto.h"
#include "engine/engine.h"
#include "host/folders.h"
#include "shell/app_state.h"
#include "shell/banner_rules.h"
#include "store/settings.h"

namespace velmio::shell::banners {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
// A preview holds its thread no longer than this, whatever the sound system does.
constexpr auto kLongestPreview = std::chrono::seconds(10);

FirstInAWhile g_first;
// banners::APP: set once by `ask`; a click before it is ignored.
std::atomic<App*> g_asked{nullptr};

std::mutex g_clicked_mutex;
std::optional<AlertTarget> g_clicked;  // CLICKED_BANNER; guarded by g_clicked_mutex

// The service's capabilities; main thread only.
std::vector<std::string> g_caps;

// Test builds: the clock and the recorder.
std::atomic<bool> g_test_kind{false};
std::atomic<std::uint64_t> g_test_base_s{0};
std::atomic<std::int64_t> g_test_advanced_ms{0};
std::mutex g_tones_mutex;
std::vector<std::string> g_tones;  // guarded by g_tones_mutex

std::uint64_t real_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::uint64_t shell_seconds() {
  if (!g_test_kind.load()) return real_seconds();
  return g_test_base_s.load() + static_cast<std::uint64_t>(std::max<std::int64_t>(0, g_test_advanced_ms.load()) / 1000);
}

// A sound to play: a file, or else a sound of the desktop's sound theme.
struct Sound {
  std::string file;
  std::string theme;
};

Sound sound_of(const ToneSound& tone, const std::filesystem::path& data_dir) {
  if (!tone.own.empty()) {
    if (auto path = tone_file(data_dir, tone.own)) return Sound{path->string(), ""};
  }
  // No file of ours (or it couldn't be written): the desktop's new-mail sound.
  return Sound{"", tone.own.empty() ? tone.theme : std::string(kDefaultSoundName)};
}

bool record(const Sound& sound) {
  if (!g_test_kind.load()) return false;
  std::lock_guard lock(g_tones_mutex);
  g_tones.push_back(sound.file.empty() ? sound.theme : sound.file);
  return true;
}

// Starts `sound` on `ctx`; the play's id is `id`.
int start_playing(ca_context* ctx, std::uint32_t id, const Sound& sound) {
  if (!sound.file.empty()) {
    return ca_context_play(ctx, id, CA_PROP_MEDIA_FILENAME, sound.file.c_str(), CA_PROP_MEDIA_ROLE, "event", nullptr);
  }
  return ca_context_play(ctx, id, CA_PROP_EVENT_ID, sound.theme.c_str(), CA_PROP_MEDIA_ROLE, "event", nullptr);
}

// An alert's sound, played by the shell when the service can't. Main thread (one context).
void play(const Sound& sound) {
  if (record(sound)) return;
  static ca_context* ctx = [] {
    ca_context* c = nullptr;
    return ca_context_create(&c) == CA_SUCCESS ? c : nullptr;
  }();
  if (ctx != nullptr) (void)start_playing(ctx, 0, sound);
}

bool has_cap(std::string_view cap) { return std::find(g_caps.begin(), g_caps.end(), cap) != g_caps.end(); }

void read_caps() {
  g_caps.clear();
  GList* caps = notify_get_server_caps();
  for (GList* c = caps; c != nullptr; c = c->next) {
    g_caps.emplace_back(static_cast<const char*>(c->data));
    g_free(c->data);
  }
  g_list_free(caps);
}

void on_default_action(NotifyNotification*, char*, gpointer identifier) {
  App* app = g_asked.load();
  if (app == nullptr) return;
  open_from_banner(*app, target_of(static_cast<const char*>(identifier)));
}

// One notification, ready to post.
struct Posting {
  std::string summary;
  std::string body;
  std::string identifier;
  std::optional<Sound> sound;  // none: silent
};

void post(const Posting& p) {
  // The summary is plain text in the protocol; only the body may be read as markup.
  std::string body = p.body;
  if (has_cap("body-markup")) {
    gchar* escaped = g_markup_escape_text(p.body.c_str(), static_cast<gssize>(p.body.size()));
    body = escaped;
    g_free(escaped);
  }
  NotifyNotification* n = notify_notification_new(p.summary.c_str(), body.c_str(), nullptr);
  notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(host::kAppId));
  const bool service_plays = p.sound && has_cap("sound");
  if (service_plays && !p.sound->file.empty()) {
    notify_notification_set_hint(n, "sound-file", g_variant_new_string(p.sound->file.c_str()));
  } else if (service_plays) {
    notify_notification_set_hint(n, "sound-name", g_variant_new_string(p.sound->theme.c_str()));
  } else {
    notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
  }
  notify_notification_add_action(n, "default", "Open", on_default_action, g_strdup(p.identifier.c_str()), g_free);
  GError* error = nullptr;
  if (!notify_notification_show(n, &error)) {
    std::fprintf(stderr, "notification failed: %s\n", error != nullptr ? error->message : "unknown error");
    std::fflush(stderr);
    g_clear_error(&error);
    g_object_unref(n);
    return;
  }
  // Kept until the service closes it: its click arrives through this object.
  g_signal_connect(n, "closed", G_CALLBACK(+[](NotifyNotification* closed, gpointer) { g_object_unref(closed); }),
                   nullptr);
  if (p.sound && !service_plays) play(*p.sound);
}

}  // namespace

void show_alert(Engine& engine, const Alert& raw) {
  const Alert alert = engine.is_locked() ? locked_alert(raw) : raw;
  const auto menu_bar = store::effective_setting(engine.store(), "alert_menu_bar");
  if (!menu_bar || *menu_bar == "on") {
    on_main_thread([text = menu_bar_text(alert)]() {
      if (g_app != nullptr && g_app->tray) g_app->tray->show_text(text);
    });
  }
  const auto tone = tone_for(alert.sound, store::alert_tone(engine.store()));
  show(alert.title, alert.subtitle, alert.body, alert.opens, tone, engine.data_dir());
}

void show(const std::string& title, const std::string& subtitle, const std::string& body,
          const std::optional<AlertTarget>& opens, const std::optional<std::string>& tone,
          const std::filesystem::path& data_dir) {
  Posting p;
  p.summary = title;
  p.body = notification_body(subtitle, body);
  if (tone && g_first.ask(shell_seconds())) p.sound = sound_of(tone_sound(*tone), data_dir);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  p.identifier = identifier(ns.count(), opens);
  on_main_thread([p = std::move(p)]() {
    if (!notify_is_initted()) {
      std::fputs("notification failed: notifications were not set up\n", stderr);
      return;
    }
    post(p);
  });
}

void ask(App& app) {
  g_test_kind.store(app.launch.kind == Kind::Test);
  g_test_base_s.store(real_seconds());
  // There is no permission to ask for on this desktop: the service shows what it is sent.
  if (!notify_init("Velmio")) {
    std::fputs("notification permission failed: the notification library could not start\n", stderr);
    std::fflush(stderr);
  }
  read_caps();
  // A new notification service (another desktop session, a restarted daemon) may read markup or
  // play sounds where the old one did not.
  g_bus_watch_name(
      G_BUS_TYPE_SESSION, kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer) { read_caps(); },
      [](GDBusConnection*, const gchar*, gpointer) { g_caps.clear(); }, nullptr, nullptr);
  App* none = nullptr;
  g_asked.compare_exchange_strong(none, &app);
}

void open_from_banner(App& app, std::optional<AlertTarget> target) {
  {
    std::lock_guard lock(g_clicked_mutex);
    g_clicked = std::move(target);
  }
  show_main_window(app);
  deliver_to_all(app, "banner-clicked", Json(nullptr));
}

std::optional<AlertTarget> take_clicked() {
  std::lock_guard lock(g_clicked_mutex);
  return std::exchange(g_clicked, std::nullopt);
}

void preview(std::string_view tone, const std::filesystem::path& data_dir) {
  const auto chosen = preview_sound(tone);
  if (!chosen) return;
  const Sound sound = sound_of(*chosen, data_dir);
  if (record(sound)) return;
  std::thread([sound]() {
    ca_context* ctx = nullptr;
    if (ca_context_create(&ctx) != CA_SUCCESS) return;
    if (start_playing(ctx, 1, sound) == CA_SUCCESS) {
      const auto until = std::chrono::steady_clock::now() + kLongestPreview;
      int playing = 1;
      while (std::chrono::steady_clock::now() < until && ca_context_playing(ctx, 1, &playing) == CA_SUCCESS &&
             playing != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    ca_context_destroy(ctx);
  }).detach();
}

std::optional<std::filesystem::path> tone_file(const std::filesystem::path& data_dir, std::string_view own) {
  const auto bytes = tone_bytes(own);
  if (bytes.empty()) return std::nullopt;
  const auto folder = data_dir / "sounds";
  const auto path = folder / tone_file_name(own);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size == bytes.size()) return path;
  std::filesystem::create_directories(folder, ec);
  // A name of its own per writer: two alerts writing at once each rename a whole file.
  const auto temporary = folder / (tone_file_name(own) + ".part-" + crypto::random_hex(8));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, ec);
      return std::nullopt;
    }
  }
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return std::nullopt;
  }
  return path;
}

void advance_test_clock(std::int64_t ms) { g_test_advanced_ms.fetch_add(ms); }

std::vector<std::string> test_tones() {
  std::lock_guard lock(g_tones_mutex);
  return g_tones;
}

}  // namespace velmio::shell::banners
