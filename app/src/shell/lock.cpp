#include "shell/lock.h"

#include <gio/gio.h>
#include <glib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>

#include "engine/engine.h"
#include "shell/app_state.h"
#include "shell/lock_dialog.h"
#include "shell/lock_pam.h"
#include "store/settings.h"

namespace velmio::shell::lock {

// ---------------------------------------------------------------- the rules

bool slept(const Readings& before, const Readings& after) {
  const Nanos wall = after.wall > before.wall ? after.wall - before.wall : Nanos(0);
  const Nanos monotonic = after.monotonic - before.monotonic;
  return wall > monotonic + kSleepMargin;
}

bool away_long_enough(std::optional<Nanos> away_since, Nanos wall_now) {
  if (!away_since || wall_now < *away_since) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(wall_now - *away_since) >= kAwayFor;
}

void Lock::start() {
  const auto setting = peers_.setting();
  if (setting && *setting != "off") peers_.set_locked(true);
  // The pages read the state as they load: this is what they hear first.
  told_locked_ = peers_.is_locked();
  last_ = peers_.clocks();
}

void Lock::tell_if_changed() {
  const bool now = peers_.is_locked();
  if (told_locked_.exchange(now) != now) peers_.changed();
}

void Lock::note_focus(bool focused) {
  // Read before the mutex: the clock may be a test's, and the mutex is held only for the write.
  const Nanos now = peers_.clocks().wall;
  std::lock_guard hold(away_mutex_);
  if (focused) {
    away_since_.reset();
  } else if (!away_since_) {
    away_since_ = now;
  }
}

std::optional<Nanos> Lock::away_since() const {
  std::lock_guard hold(away_mutex_);
  return away_since_;
}

Trigger Lock::check() {
  const Readings now = peers_.clocks();
  const bool was_asleep = slept(last_, now);
  last_ = now;
  if (peers_.is_locked()) {
    tell_if_changed();
    return Trigger::None;
  }
  tell_if_changed();
  const auto setting = peers_.setting();
  if (!setting || *setting != "away") return Trigger::None;
  Trigger trigger = Trigger::None;
  if (was_asleep) {
    trigger = Trigger::Slept;
  } else if (away_long_enough(away_since(), now.wall)) {
    trigger = Trigger::Away;
  } else if (peers_.screen_locked()) {
    trigger = Trigger::ScreenLocked;
  }
  if (trigger == Trigger::None) return trigger;
  // An unlock or the engine's own command may have moved the flag meanwhile: only our own change
  // is announced.
  if (peers_.is_locked()) {
    tell_if_changed();
    return Trigger::None;
  }
  peers_.set_locked(true);
  tell_if_changed();
  return trigger;
}

void Lock::unlocked() {
  peers_.set_locked(false);
  {
    std::lock_guard hold(away_mutex_);
    away_since_.reset();
  }
  told_locked_ = false;
  peers_.changed();
}

// ---------------------------------------------------------------- wrong passwords

Nanos Tries::wait_at(Nanos now) const {
  std::lock_guard hold(mutex_);
  if (wrong_ < kFreeTries) return Nanos(0);
  const Nanos until = last_wrong_ + kPause;
  return until > now ? until - now : Nanos(0);
}

void Tries::wrong(Nanos now) {
  std::lock_guard hold(mutex_);
  ++wrong_;
  last_wrong_ = now;
}

void Tries::right() {
  std::lock_guard hold(mutex_);
  wrong_ = 0;
}

std::string pause_text(Nanos left) {
  const auto seconds = std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(left).count());
  return "Too many wrong passwords. Try again in " + std::to_string(seconds) + (seconds == 1 ? " second." : " seconds.");
}

Checked<bool> ask_until_right(Answerer& answerer, Tries& tries, const Asking& asking) {
  for (;;) {
    if (const Nanos left = tries.wait_at(asking.now()); left > Nanos(0)) {
      answerer.problem(pause_text(left));
      if (!asking.wait(left)) return false;
      answerer.problem("");
    }
    Conversation conversation(answerer);
    auto answer = asking.check(conversation);
    if (!answer) return answer;
    if (*answer) {
      tries.right();
      return true;
    }
    // A cancel is no wrong password, and ends the check.
    if (conversation.cancelled()) return false;
    tries.wrong(asking.now());
    answerer.problem(kWrongPassword);
  }
}

std::string dialog_reason(std::string_view reason) {
  constexpr glong kMaxChars = 200;
  gchar* valid = g_utf8_make_valid(reason.data(), static_cast<gssize>(reason.size()));
  std::string out;
  glong kept = 0;
  for (const gchar* p = valid; *p != '\0' && kept < kMaxChars; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    // Line breaks and tabs too: the reason is one line of our sentence.
    if (g_unichar_iscntrl(c) || g_unichar_type(c) == G_UNICODE_FORMAT) continue;
    out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    ++kept;
  }
  g_free(valid);
  return out;
}

// ---------------------------------------------------------------- the process's lock

namespace {

// Test builds move these; they stay zero otherwise.
std::atomic<std::int64_t> g_wall_ahead_ns{0};
std::atomic<std::int64_t> g_monotonic_ahead_ns{0};

Nanos read_clock(clockid_t id) {
  struct timespec t {};
  clock_gettime(id, &t);
  return std::chrono::seconds(t.tv_sec) + Nanos(t.tv_nsec);
}

Readings system_clocks() {
  return {read_clock(CLOCK_REALTIME) + Nanos(g_wall_ahead_ns.load()),
          read_clock(CLOCK_MONOTONIC) + Nanos(g_monotonic_ahead_ns.load())};
}

// One screen saver's GetActive, within a second; nullopt when it gives no answer.
std::optional<bool> screen_saver_active(GDBusConnection* bus, const char* name, const char* path) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, name, "GetActive", nullptr, G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  gboolean active = FALSE;
  g_variant_get(reply, "(b)", &active);
  g_variant_unref(reply);
  return active == TRUE;
}

// The desktop's screen saver, as the freedesktop name or else GNOME's answers; no answer is "not
// locked" (a desktop without either locks through its own locker, which the sleep test often sees).
bool screen_locked() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  auto active = screen_saver_active(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
  if (!active) active = screen_saver_active(bus, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver");
  g_object_unref(bus);
  return active.value_or(false);
}

// The engine, once the store is open (the lock thread starts only then).
Engine* engine() { return g_app != nullptr && g_app->engine != nullptr ? &g_app->engine->engine() : nullptr; }

Lock& process_lock() {
  static Lock lock(Peers{
      .clocks = system_clocks,
      .setting = []() -> std::optional<std::string> {
        Engine* e = engine();
        if (e == nullptr) return std::nullopt;
        auto value = store::effective_setting(e->store(), "app_lock");
        if (!value) return std::nullopt;
        return std::move(*value);
      },
      .is_locked = []() { return engine() != nullptr && engine()->is_locked(); },
      .set_locked =
          [](bool locked) {
            if (Engine* e = engine()) e->set_locked(locked);
          },
      .screen_locked = screen_locked,
      .changed =
          []() {
            on_main_thread([]() {
              if (g_app == nullptr) return;
              // The mail watch of a locked app starts or ends at once, before the page's own.
              if (g_app->locked_watch) g_app->locked_watch->wake();
              deliver_to_all(*g_app, "lock-changed", nullptr);
            });
          },
  });
  return lock;
}

}  // namespace

void start() {
  Lock& lock = process_lock();
  lock.start();
  std::thread([&lock]() {
    for (;;) {
      std::this_thread::sleep_for(kCheckEvery);
      lock.check();
    }
  }).detach();
}

void note_focus(bool focused) { process_lock().note_focus(focused); }

void unlocked() { process_lock().unlocked(); }

void advance_test_clocks(Nanos wall, Nanos monotonic) {
  g_wall_ahead_ns += wall.count();
  g_monotonic_ahead_ns += monotonic.count();
}

void prove_its_me(std::string reason, std::function<void(Checked<bool>)> done) {
  auto job = [reason = std::move(reason), done]() mutable {
    Checked<bool> answer = false;
    try {
      // One dialog at a time: a second request waits for the first to end.
      static std::mutex one_at_a_time;
      std::lock_guard turn(one_at_a_time);
      PasswordDialog dialog(reason);
      // The wrong passwords of every check of the process count together: closing the dialog
      // and asking again starts no new count.
      static Tries tries;
      answer = ask_until_right(dialog, tries,
                               Asking{
                                   .check = [](Conversation& c) { return check_login_password(kPamService, c); },
                                   .now = []() { return system_clocks().monotonic; },
                                   .wait =
                                       [&dialog](Nanos left) {
                                         // On the lock's clock, which test builds move ahead.
                                         const Nanos until = system_clocks().monotonic + left;
                                         while (system_clocks().monotonic < until) {
                                           if (dialog.cancelled()) return false;
                                           std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                         }
                                         return !dialog.cancelled();
                                       },
                               });
    } catch (const std::exception& e) {
      answer = refusal(e.what());
    } catch (...) {
      answer = refusal("The password check stopped unexpectedly.");
    }
    // The answer (and the page's reply it holds) goes back to the main thread.
    on_main_thread([answer = std::move(answer), done = std::move(done)]() { done(answer); });
  };
  try {
    std::thread(std::move(job)).detach();
  } catch (const std::exception& e) {
    done(refusal(e.what()));
  }
}

}  // namespace velmio::shell::lock
