// The app lock: when the engine's lock flag goes up (at launch, and in the "away" mode after a
// sleep, a long absence or a locked screen) and the one way it comes down (the user's login
// password, lock_pam.h).
//
// `Lock` holds the rules and nothing else: the clocks, the setting, the flag, the screen saver's
// answer and the "lock-changed" event are handed to it, so a test drives every check by hand. The
// functions after it are the process's one lock, tied to the engine host and the windows.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_rules.h"
#include "shell/lock_pam.h"

namespace velmio::shell::lock {

using Nanos = std::chrono::nanoseconds;

// Both clocks, read one after the other: the wall clock (CLOCK_REALTIME, since the epoch) and a
// monotonic clock that stands still while the computer is suspended (CLOCK_MONOTONIC), so their
// difference grows by the length of every sleep.
struct Readings {
  Nanos wall{0};
  Nanos monotonic{0};
};

inline constexpr std::chrono::seconds kCheckEvery{5};
// A wall advance beyond the monotonic one by more than this was a sleep; less is clock drift and
// a slow check.
inline constexpr std::chrono::seconds kSleepMargin{30};
inline constexpr std::chrono::seconds kAwayFor{900};

// Whether the computer slept between two readings. A wall clock set back counts as no advance.
bool slept(const Readings& before, const Readings& after);

// Whether 900 whole seconds have passed since the focus left at `away_since` (a wall time); a
// wall clock set back before it counts as not yet.
bool away_long_enough(std::optional<Nanos> away_since, Nanos wall_now);

enum class Trigger { None, Slept, Away, ScreenLocked };

// What the lock reads and moves outside itself. Every member is called from the thread that called
// the Lock's method.
struct Peers {
  std::function<Readings()> clocks;
  // The setting "app_lock"; nullopt when it can't be read (which counts as "off").
  std::function<std::optional<std::string>()> setting;
  std::function<bool()> is_locked;
  std::function<void(bool)> set_locked;
  // Whether the desktop's screen is locked; asked only when nothing earlier locks.
  std::function<bool()> screen_locked;
  // Sends "lock-changed" to every window.
  std::function<void()> changed;
};

class Lock {
 public:
  explicit Lock(Peers peers) : peers_(std::move(peers)) {}

  // At launch: a readable setting other than "off" raises the flag (no event: the pages read the
  // state as they load). Takes the lock thread's first readings.
  void start();

  // A window of the app gained or lost the focus. The earliest loss of an absence is kept.
  void note_focus(bool focused);

  // One check of the lock thread (the thread sleeps kCheckEvery between them): what locked, or
  // None. Sends "lock-changed" for a change it made itself, and for one made elsewhere (another
  // program on the data folder, the engine's own command) that the windows have not heard of.
  Trigger check();

  // The user proved it is them: down with the flag, the absence forgotten, and the windows told.
  void unlocked();

  std::optional<Nanos> away_since() const;

 private:
  // Tells the windows when the flag differs from what they last heard.
  void tell_if_changed();

  Peers peers_;
  Readings last_;  // the lock thread's only
  mutable std::mutex away_mutex_;
  std::optional<Nanos> away_since_;  // guarded by away_mutex_
  std::atomic<bool> told_locked_{false};  // what the windows last heard (at start: what they read)
};

// Wrong passwords in a row and the pause they earn: after kFreeTries of them, each further try
// waits until kPause after the last wrong one. A right password forgets them; a cancel changes
// nothing. The clock is the caller's (a monotonic one). Any thread.
inline constexpr int kFreeTries = 5;
inline constexpr std::chrono::seconds kPause{30};
class Tries {
 public:
  // How long a try must still wait at `now`; zero when it may go at once.
  Nanos wait_at(Nanos now) const;
  void wrong(Nanos now);
  void right();

 private:
  mutable std::mutex mutex_;
  int wrong_ = 0;        // guarded by mutex_
  Nanos last_wrong_{0};  // guarded by mutex_
};

// What the password dialog says while a check goes on.
inline constexpr std::string_view kWrongPassword = "Wrong password. Try again.";
// "Too many wrong passwords. Try again in 30 seconds." with the whole seconds left (at least 1).
std::string pause_text(Nanos left);

// How one check asks: the stack's check with a conversation over the answerer, the clock, and a
// wait that ends early (false) when the person cancels.
struct Asking {
  std::function<Checked<bool>(Conversation&)> check;
  std::function<Nanos()> now;
  std::function<bool(Nanos)> wait;
};

// Asks until the password is right (yes), the person cancels (no), or the stack fails (its text).
// A wrong password is not an answer: the answerer is told kWrongPassword and asked again, after
// the pause the tries have earned (told with pause_text), so a slip of the fingers costs nothing
// and guessing costs time. Each try is a new conversation with the stack.
Checked<bool> ask_until_right(Answerer& answerer, Tries& tries, const Asking& asking);

// The reason a page gave, as the password dialog shows it: control characters dropped, at most
// 200 characters, invalid UTF-8 replaced.
std::string dialog_reason(std::string_view reason);

// ---------------------------------------------------------------- the process's lock

// Raises the flag when the setting asks for it and starts the lock thread. Main thread, once, with
// the engine host in place and before any page's engine call has run.
void start();

// From every window's focus change (the password dialog's included). Main thread.
void note_focus(bool focused);

// Asks for the login password with `reason` on a worker (never the main thread), one dialog at a
// time; `done` runs on the main thread with yes, no or the failure's text.
void prove_its_me(std::string reason, std::function<void(Checked<bool>)> done);

// After a yes of unlock_app. Main thread.
void unlocked();

// Test builds: moves the lock's clocks ahead of the real ones (a sleep moves the wall clock only).
void advance_test_clocks(Nanos wall, Nanos monotonic);

}  // namespace velmio::shell::lock
