// The app lock's rules, driven by hand: the clocks, the setting, the engine's flag, the screen
// saver and the event are the test's.
#include "shell/lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace velmio::shell::lock {
namespace {

using namespace std::chrono_literals;

// Stands in for everything the lock talks to. A test changes a field and the next call into `lock`
// sees it, because the callbacks read the fields each time rather than keeping copies.
struct World {
  Readings now{Nanos(1'765'000'000s), Nanos(50'000s)};
  // The default is the one mode whose triggers lock during the run; nullopt plays a setting that
  // can't be read.
  std::optional<std::string> setting = "away";
  bool locked = false;
  bool screen = false;
  // Counts the queries, so a test can tell "asked and not locked" from "not asked at all".
  int screen_asked = 0;
  int changed = 0;
  // Declared after the fields its callbacks use, so these are initialised before the lock is
  // built.
  Lock lock{Peers{
      .clocks = [this]() { return now; },
      .setting = [this]() { return setting; },
      .is_locked = [this]() { return locked; },
      .set_locked = [this](bool l) { locked = l; },
      .screen_locked =
          [this]() {
            ++screen_asked;
            return screen;
          },
      .changed = [this]() { ++changed; },
  }};

  // Needed because declaring the copy constructor, even as deleted, takes away the implicit
  // default one.
  World() = default;
  // The callbacks hold `this`: a copied World would have a lock that still reads and writes the
  // original's fields.
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Time awake: both clocks move.
  void pass(Nanos d) {
    // Time moves but no check runs; an absence built up here is noticed only at the next tick().
    now.wall += d;
    now.monotonic += d;
  }
  // The computer suspended: only the wall clock moves.
  void suspend(Nanos d) { now.wall += d; }
  // One check of the lock thread, kCheckEvery after the last.
  Trigger tick() {
    // Time moves before the check, so a suspend() made just before falls into the same interval:
    // after suspend(60s) the wall clock is 60 s further ahead than the monotonic one.
    pass(kCheckEvery);
    return lock.check();
  }
  // Checks for `d`; the trigger of the first check that locked, or None.
  Trigger ticks_for(Nanos d) {
    // Runs d / kCheckEvery checks, rounded up, the first one a full interval from now. It stops at
    // the first trigger, so the clocks then stand at the moment of locking.
    for (Nanos done{0}; done < d; done += kCheckEvery) {
      if (const Trigger t = tick(); t != Trigger::None) return t;
    }
    return Trigger::None;
  }
  // Starts unlocked: the launch's lock (if any) already opened by the user.
  void start_unlocked() {
    // Reads the setting, so a test that wants another mode must set it before this call.
    lock.start();
    if (locked) lock.unlocked();
    // unlocked() reports a change of its own; the count is cleared so that tests see only what
    // follows.
    changed = 0;
  }
};

TEST(LockAtLaunch, EverySettingButOffLocksWithoutAnEvent) {
  const struct {
    std::optional<std::string> setting;
    // A word the lock doesn't know counts as a wish to lock, while a setting that can't be read
    // does not.
    bool locked;
  } cases[] = {{"off", false}, {"start", true}, {"away", true}, {std::nullopt, false}, {"sometimes", true}};
  for (const auto& c : cases) {
    World w;
    w.setting = c.setting;
    w.lock.start();
    EXPECT_EQ(w.locked, c.locked) << c.setting.value_or("(unreadable)");
    EXPECT_EQ(w.changed, 0) << c.setting.value_or("(unreadable)");
  }
}

// Each trigger on its own, for each setting: only "away" locks during the run.
TEST(LockThread, TriggersLockOnlyInTheAwayMode) {
  // The trailing underscore keeps the enum's name usable inside: in a struct called Trigger, the
  // type of `expected` would be the struct itself.
  struct Trigger_ {
    const char* name;
    std::function<void(World&)> happen;
    Trigger expected;
  };
  const Trigger_ triggers[] = {
      {"a sleep of a minute", [](World& w) { w.suspend(60s); }, Trigger::Slept},
      {"focus lost 15 minutes ago", [](World& w) { w.lock.note_focus(false); w.pass(kAwayFor); }, Trigger::Away},
      {"the screen locked", [](World& w) { w.screen = true; }, Trigger::ScreenLocked},
  };
  for (const char* setting : {"away", "start", "off"}) {
    for (const auto& t : triggers) {
      World w;
      w.setting = setting;
      w.start_unlocked();
      // A quiet check first: whatever the next one reports comes from happen() and not from the
      // start.
      EXPECT_EQ(w.tick(), Trigger::None) << setting << ", " << t.name << ": before";
      t.happen(w);
      const bool away = std::string(setting) == "away";
      EXPECT_EQ(w.tick(), away ? t.expected : Trigger::None) << setting << ", " << t.name;
      // In the "start" mode the launch did lock, but start_unlocked() opened it again, so a lock
      // here would be a new one.
      EXPECT_EQ(w.locked, away) << setting << ", " << t.name;
      EXPECT_EQ(w.changed, away ? 1 : 0) << setting << ", " << t.name;
      // The screen saver is asked only in the away mode, and only when nothing earlier locked: at
      // the check before, and at this one for its own trigger.
      const int asked = !away ? 0 : t.expected == Trigger::ScreenLocked ? 2 : 1;
      EXPECT_EQ(w.screen_asked, asked) << setting << ", " << t.name;
    }
  }
}

TEST(LockThread, AbsenceCountsWholeSecondsFromTheFirstLossOfFocus) {
  {
    SCOPED_TRACE("899 s away, then back: no lock, and the absence is forgotten");
    World w;
    w.start_unlocked();
    w.lock.note_focus(false);
    w.pass(899s);
    w.lock.note_focus(true);
    EXPECT_EQ(w.lock.away_since(), std::nullopt);
    // Twice the limit passes with the focus back; had the 899 s been kept, the first of these
    // checks would lock.
    EXPECT_EQ(w.ticks_for(kAwayFor * 2), Trigger::None);
    EXPECT_FALSE(w.locked);
  }
  {
    SCOPED_TRACE("900 s away: locked at the first check at or after the 900th second");
    World w;
    w.start_unlocked();
    w.lock.note_focus(false);
    // 179 checks without a lock, then the 180th locks. This fits an interval of 5 s: 179 checks
    // end at 895 s and the 180th at exactly 900 s, so the limit itself counts as away.
    for (int i = 1; i < 180; ++i) ASSERT_EQ(w.tick(), Trigger::None) << "check " << i;
    EXPECT_EQ(w.tick(), Trigger::Away);
    EXPECT_TRUE(w.locked);
    EXPECT_EQ(w.changed, 1);
  }
  {
    SCOPED_TRACE("a second loss of focus keeps the earlier time");
    World w;
    w.start_unlocked();
    w.lock.note_focus(false);
    const auto first = w.lock.away_since();
    w.pass(600s);
    w.lock.note_focus(false);
    EXPECT_EQ(w.lock.away_since(), first);
    // 600 s + 300 s reach the limit only when counted from the first loss. Counted from the second
    // they would be 300 s and nothing would lock.
    EXPECT_EQ(w.ticks_for(300s), Trigger::Away);
  }
}

TEST(LockThread, ASleepIsAWallAdvanceBeyondTheMonotonicOneByMoreThan30Seconds) {
  const struct {
    const char* name;
    Nanos suspended;
    bool focused;
    Trigger expected;
  } cases[] = {
      {"31 s, focused", 31s, true, Trigger::Slept},
      {"31 s, in the background", 31s, false, Trigger::Slept},
      {"30 s exactly", 30s, true, Trigger::None},
      {"30 s and a nanosecond", 30s + 1ns, true, Trigger::Slept},
      {"a night", 8h, true, Trigger::Slept},
  };
  for (const auto& c : cases) {
    World w;
    w.start_unlocked();
    // Losing focus also starts an absence, but the 31 s case stays far below kAwayFor, so only the
    // sleep can explain its trigger. The eight-hour case keeps the focus for the same reason.
    w.lock.note_focus(c.focused);
    EXPECT_EQ(w.tick(), Trigger::None) << c.name;
    // The next tick moves both clocks alike, so the difference between their advances is exactly
    // this value: 30 s is still no sleep, one nanosecond more is.
    w.suspend(c.suspended);
    EXPECT_EQ(w.tick(), c.expected) << c.name;
    EXPECT_EQ(w.locked, c.expected != Trigger::None) << c.name;
  }
}

TEST(LockThread, AWallClockSetBackIsNeitherSleepNorAbsence) {
  World w;
  w.start_unlocked();
  w.lock.note_focus(false);
  w.pass(100s);
  // If focus was lost at W, the wall clock now reads W + 100 s - 3600 s = W - 3500 s. A further
  // kAwayFor of checks still ends before W, so the absence stays negative.
  w.now.wall -= 1h;
  EXPECT_EQ(w.tick(), Trigger::None);
  // A full absence measured on the clock that went back: the lost focus lies in its future still.
  EXPECT_EQ(w.ticks_for(kAwayFor), Trigger::None);
  EXPECT_FALSE(w.locked);
  // The same on the two rules themselves.
  EXPECT_FALSE(slept({Nanos(10h), Nanos(5s)}, {Nanos(9h), Nanos(10s)}));
  // The time focus was lost comes first, the present second: here the present is an hour earlier.
  EXPECT_FALSE(away_long_enough(Nanos(10h), Nanos(9h)));
}

TEST(LockThread, TheScreenSaverLocksWithinOneCheckWhileFocused) {
  World w;
  w.start_unlocked();
  // With focus held and both clocks moving together, neither absence nor sleep can lock; only the
  // screen saver is left.
  w.lock.note_focus(true);
  EXPECT_EQ(w.tick(), Trigger::None);
  w.screen = true;
  EXPECT_EQ(w.tick(), Trigger::ScreenLocked);
  EXPECT_EQ(w.changed, 1);
}

TEST(LockThread, AlreadyLockedNothingIsAskedAndNoSecondEvent) {
  World w;
  w.start_unlocked();
  // Set behind the lock's back, without unlocked() or a trigger, so it has to find the difference
  // at a check.
  w.locked = true;  // the engine's own command, say
  w.lock.note_focus(false);
  w.screen = true;
  w.suspend(60s);
  EXPECT_EQ(w.ticks_for(kAwayFor + 10s), Trigger::None);
  EXPECT_EQ(w.changed, 1) << "the windows that didn't lock hear of it once";
  EXPECT_EQ(w.screen_asked, 0);
  // The sleep seen while locked is not carried to a later check: its readings were taken then.
  w.locked = false;
  w.screen = false;
  // Needed before the last check: focus was lost more than kAwayFor ago, and that absence would
  // lock now that the lock is open.
  w.lock.note_focus(true);
  EXPECT_EQ(w.tick(), Trigger::None);
}

TEST(LockThread, AnUnreadableSettingNeverLocks) {
  World w;
  w.setting = std::nullopt;
  w.lock.start();
  // Absence, screen saver and sleep are all in place, so only the missing setting holds the lock
  // back.
  w.lock.note_focus(false);
  w.screen = true;
  w.suspend(1h);
  EXPECT_EQ(w.ticks_for(kAwayFor * 2), Trigger::None);
  EXPECT_FALSE(w.locked);
}

TEST(Unlock, InTheBackgroundForgetsTheAbsenceUntilTheNextLossOfFocus) {
  World w;
  // Not start_unlocked(): the launch's lock has to stay closed while the absence grows past the
  // limit.
  w.lock.start();
  ASSERT_TRUE(w.locked);
  w.lock.note_focus(false);
  w.pass(2000s);
  w.lock.unlocked();
  EXPECT_FALSE(w.locked);
  EXPECT_EQ(w.changed, 1);
  EXPECT_EQ(w.lock.away_since(), std::nullopt);
  // Still in the background and longer than the limit, yet no lock, since unlocked() cleared the
  // start of the absence.
  EXPECT_EQ(w.ticks_for(kAwayFor + 60s), Trigger::None);
  // Focus comes and goes again: the count starts there.
  w.lock.note_focus(true);
  w.lock.note_focus(false);
  EXPECT_EQ(w.ticks_for(kAwayFor - 10s), Trigger::None);
  // 890 s passed without a lock; these 10 s complete the 900 s since the new loss of focus.
  EXPECT_EQ(w.ticks_for(10s), Trigger::Away);
}

TEST(DialogReason, PlainOneLineAtMost200Characters) {
  const std::string two_hundred_e_acute = [] {
    // Two bytes a character, 400 in all: a cut at 200 bytes would keep only half of them.
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\xC3\xA9";
    return s;
  }();
  const struct {
    const char* name;
    std::string reason;
    std::string shown;
  } cases[] = {
      {"as given", "unlock Velmio", "unlock Velmio"},
      {"markup stays text", "<b>unlock</b> &amp; go", "<b>unlock</b> &amp; go"},
      {"control characters dropped", "un\nlock\tVel\x1b[31mmio\x7f", "unlockVel[31mmio"},
      {"cut by characters, not bytes", two_hundred_e_acute + "tail", two_hundred_e_acute},
      {"a broken byte replaced", "a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"direction overrides dropped", "abc\xE2\x80\xAE" "def", "abcdef"},
  };
  // Only the escape byte of a terminal sequence is dropped, so its "[31m" stays as plain text. A
  // byte that isn't UTF-8 becomes U+FFFD instead of vanishing.
  for (const auto& c : cases) EXPECT_EQ(dialog_reason(c.reason), c.shown) << c.name;
}

// A lock raised or lowered where the lock thread didn't (another program on the data folder, the
// engine's own command) reaches the windows at the next check, once.
TEST(LockThread, AChangeMadeElsewhereIsToldOnceAtTheNextCheck) {
  World w;
  // A mode without triggers during the run: telling the windows of a change doesn't depend on
  // "away".
  w.setting = "start";
  w.start_unlocked();
  w.locked = true;  // velmio-call app_lock_set, say
  EXPECT_EQ(w.tick(), Trigger::None);
  EXPECT_EQ(w.changed, 1);
  EXPECT_EQ(w.tick(), Trigger::None);
  EXPECT_EQ(w.changed, 1) << "told once";
  w.lock.unlocked();
  // unlocked() tells the windows at once, so the check after it finds nothing new.
  EXPECT_EQ(w.changed, 2);
  EXPECT_EQ(w.tick(), Trigger::None);
  EXPECT_EQ(w.changed, 2) << "the unlock was told already";
}

TEST(Tries, FiveWrongPasswordsThenThirtySecondsAfterEachWrongOne) {
  Tries tries;
  const Nanos t0 = Nanos(1'000s);
  for (int i = 0; i < kFreeTries - 1; ++i) tries.wrong(t0);
  EXPECT_EQ(tries.wait_at(t0), Nanos(0)) << "four wrong ones cost nothing";
  // The fifth wrong one, at t0 + 2 s, starts a pause until t0 + 32 s; at t0 + 22 s, 10 s of it are
  // left.
  tries.wrong(t0 + 2s);
  EXPECT_EQ(tries.wait_at(t0 + 2s), Nanos(30s));
  EXPECT_EQ(tries.wait_at(t0 + 22s), Nanos(10s));
  EXPECT_EQ(tries.wait_at(t0 + 32s), Nanos(0));
  tries.wrong(t0 + 40s);
  EXPECT_EQ(tries.wait_at(t0 + 40s), Nanos(30s)) << "every further wrong one earns the pause again";
  // A right password ends the running pause as well as the count: the wait drops from 30 s to zero
  // at the same instant.
  tries.right();
  EXPECT_EQ(tries.wait_at(t0 + 40s), Nanos(0));
  // Seconds are rounded up, 29.1 to 30 and 0.2 to 1, so the text doesn't promise a try too early.
  EXPECT_EQ(pause_text(Nanos(29'100ms)), "Too many wrong passwords. Try again in 30 seconds.");
  EXPECT_EQ(pause_text(Nanos(200ms)), "Too many wrong passwords. Try again in 1 second.");
}

// A person at the dialog: the passwords typed in order ("" for a cancel), what the dialog showed.
struct Person final : Answerer {
  std::vector<std::string> typing;
  std::vector<std::string> problems;
  std::size_t asked = 0;
  bool ask(std::string_view, bool, Secret& into) override {
    // A cancel isn't used up: `asked` stays on it, and further prompts are cancelled too.
    if (asked >= typing.size() || typing[asked].empty()) return false;
    return into.assign(typing[asked++]);
  }
  void tell(std::string_view, bool) override {}
  void problem(std::string_view text) override { problems.emplace_back(text); }
};

// A stack that asks once, as PAM does through the conversation, and takes only `right`.
Checked<bool> stack(Conversation& conversation, const std::string& right) {
  struct pam_message prompt {};
  prompt.msg_style = PAM_PROMPT_ECHO_OFF;
  prompt.msg = "Password: ";
  const struct pam_message* messages[] = {&prompt};
  struct pam_response* replies = nullptr;
  // A cancelled prompt makes converse fail; that is answered as a plain "no", not as a failure of
  // the stack.
  if (Conversation::converse(1, messages, &replies, &conversation) != PAM_SUCCESS) return false;
  const bool passed = replies[0].resp != nullptr && replies[0].resp == right;
  // The replies belong to the caller, as they would to a PAM module: the text is freed before the
  // array that points to it.
  std::free(replies[0].resp);
  std::free(replies);
  return passed;
}

TEST(AskUntilRight, AWrongPasswordIsToldAndAskedAgainAndGuessingCostsTime) {
  const std::string right = "correct horse";
  struct Case {
    const char* name;
    std::vector<std::string> typing;
    int wrong_before = 0;  // wrong ones left from earlier checks
    bool cancel_in_pause = false;
    Checked<bool> answer;
    std::vector<std::string> problems;
    Nanos waited;
  };
  const std::string wrong(kWrongPassword);
  // With three wrong ones before, "a" is the fourth and "b" the fifth. Both are told as wrong,
  // then comes the pause text, and an empty text clears it once the wait is over.
  const Case cases[] = {
      {"right at once", {right}, 0, false, true, {}, Nanos(0)},
      {"wrong, then right", {"slip", right}, 0, false, true, {wrong}, Nanos(0)},
      {"wrong, then cancelled", {"slip", ""}, 0, false, false, {wrong}, Nanos(0)},
      {"the fifth wrong one earns the pause", {"a", "b", right}, 3, false, true,
       {wrong, wrong, "Too many wrong passwords. Try again in 30 seconds.", ""}, Nanos(30s)},
      {"a check after five wrong ones waits first", {right}, 5, false, true,
       {"Too many wrong passwords. Try again in 30 seconds.", ""}, Nanos(30s)},
      {"cancelled during the pause", {right}, 5, true, false,
       {"Too many wrong passwords. Try again in 30 seconds."}, Nanos(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tries tries;
    Nanos now = Nanos(5'000s);
    // All at the moment the check begins, so after five of them the full 30 s are still to wait.
    for (int i = 0; i < c.wrong_before; ++i) tries.wrong(now);
    Person person;
    person.typing = c.typing;
    Nanos waited{0};
    const auto answer = ask_until_right(person, tries,
                                        Asking{
                                            .check = [&](Conversation& conversation) { return stack(conversation, right); },
                                            .now = [&]() { return now; },
                                            .wait =
                                                [&](Nanos left) {
                                                  // False means the person gave up waiting: the answer
                                                  // is "no", the right password is never asked for and
                                                  // the pause text isn't cleared.
                                                  if (c.cancel_in_pause) return false;
                                                  waited += left;
                                                  // The clock must move with the wait, or the pause
                                                  // would never run out. Adding up `left` gives 30 s
                                                  // in total.
                                                  now += left;
                                                  return true;
                                                },
                                        });
    EXPECT_EQ(answer.has_value(), c.answer.has_value());
    if (answer && c.answer) {
      EXPECT_EQ(*answer, *c.answer);
    }
    EXPECT_EQ(person.problems, c.problems);
    EXPECT_EQ(waited, c.waited);
  }
}

TEST(AskUntilRight, TheStacksFailureEndsTheCheckWithItsText) {
  Tries tries;
  Person person;
  const auto answer = ask_until_right(
      person, tries,
      Asking{.check = [](Conversation&) -> Checked<bool> { return refusal("Authentication service cannot retrieve authentication info"); },
             .now = []() { return Nanos(0); },
             .wait = [](Nanos) { return true; }});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Authentication service cannot retrieve authentication info");
  // A failure of the stack isn't a wrong password: it goes back to the caller and the dialog shows
  // nothing.
  EXPECT_TRUE(person.problems.empty());
}

}  // namespace
}  // namespace velmio::shell::lock
