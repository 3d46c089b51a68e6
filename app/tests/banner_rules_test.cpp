/*
 * Tests how an alert becomes what the user sees and hears. Its title and detail are folded and cut
 * for the menu bar, or joined into a notification body, and a locked app replaces them with
 * neutral words. The identifier carries the account and thread as text, and target_of reads them
 * back. Sound depends on the tone setting and on a small shared guard that keeps alerts close
 * together from all sounding.
 */
#include "shell/banner_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace velmio::shell::banners {
namespace {

// Repeats whole pieces, so a multi-byte character is never split, and n counts pieces rather than
// bytes.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// For tests where only the words matter: the alert has no target and its flag is off.
Alert text_alert(std::string title, std::string subtitle, std::string body) {
  return Alert{std::move(title), std::move(subtitle), std::move(body), std::nullopt, false};
}

TEST(MenuBarText, TitleDetailSpacesAndTheCut) {
  struct Case {
    const char* name;
    Alert alert;
    std::string expected;
  };
  // "Title · " is 8 characters: a detail of 40 makes 48, of 41 makes 49.
  const std::string forty = repeat("é", 39) + "x";
  // A cut keeps 47 characters and adds the ellipsis: 8 for the title part and 39 of the detail. If
  // the 47th is a space it is dropped first, leaving 46 and the ellipsis. The emoji row counts 1 +
  // 3 + 43 = 47. A subtitle of spaces still beats the body, because the choice is made before
  // white space is folded.
  const Case cases[] = {
      {"one-word title, empty subtitle, two-line indented body", text_alert("Title", "", "two\n   words"), "Title \u00B7 two words"},
      {"subtitle of spaces only: chosen, then blank", text_alert("Title", "   ", "the body"), "Title"},
      {"subtitle wins over the body", text_alert("Ann", "Lunch?", "See you"), "Ann \u00B7 Lunch?"},
      {"no detail at all", text_alert("Velmio", "", ""), "Velmio"},
      {"white space inside the title is folded", text_alert(" Ann\tLee ", "", "hi\r\n\u2003there"), "Ann Lee \u00B7 hi there"},
      {"48 characters whole", text_alert("Title", "", forty), "Title \u00B7 " + forty},
      {"49 characters: 47 and an ellipsis, multi-byte at the cut", text_alert("Title", "", forty + "é"),
       "Title \u00B7 " + repeat("é", 39) + "\u2026"},
      {"trailing space at the cut is trimmed", text_alert("Title", "", repeat("a", 38) + " bcd"),
       "Title \u00B7 " + repeat("a", 38) + "\u2026"},
      {"wide characters counted as scalar values", text_alert("\U0001F4E7", "", repeat("\u4E2D", 50)),
       "\U0001F4E7 \u00B7 " + repeat("\u4E2D", 43) + "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(menu_bar_text(c.alert), c.expected);
  }
}

// The line break appears only between two non-empty parts, so a missing one leaves no blank line.
TEST(NotificationBody, SubtitleAndBodyJoinedWhenBothAreThere) {
  EXPECT_EQ(notification_body("Lunch?", "See you at noon"), "Lunch?\nSee you at noon");
  EXPECT_EQ(notification_body("", "See you"), "See you");
  EXPECT_EQ(notification_body("Lunch?", ""), "Lunch?");
  EXPECT_EQ(notification_body("", ""), "");
}

TEST(Identifier, MadeAndReadBack) {
  EXPECT_EQ(identifier(1700000000123456789, std::nullopt), "1700000000123456789");
  // A time below zero is written as 0.
  EXPECT_EQ(identifier(-5, std::nullopt), "0");
  // The thread id comes last, so it may contain spaces without being quoted.
  EXPECT_EQ(identifier(42, AlertTarget{12, "thread with space"}), "42 12 thread with space");
  EXPECT_EQ(target_of(identifier(42, AlertTarget{-3, "t 1"})), (AlertTarget{-3, "t 1"}));

  struct Case {
    const char* name;
    std::string_view id;
    std::optional<AlertTarget> expected;
  };
  // The first two spaces separate the fields and the rest is the thread id, even if empty. The
  // account may have one sign, needs at least one digit and must fit in 64 signed bits; otherwise
  // there is no target.
  const Case cases[] = {
      {"the time alone", "1700000000123456789", std::nullopt},
      {"time and account, no second space", "17 12", std::nullopt},
      {"account 12, thread id with a space", "17 12 <a b@x>", AlertTarget{12, "<a b@x>"}},
      {"empty thread id", "17 12 ", AlertTarget{12, ""}},
      {"a letter in the number", "17 1a2 t", std::nullopt},
      {"a plus sign", "17 +12 t", AlertTarget{12, "t"}},
      {"minus zero", "17 -0 t", AlertTarget{0, "t"}},
      {"a sign alone", "17 - t", std::nullopt},
      {"two signs", "17 +-1 t", std::nullopt},
      {"the largest 64-bit number", "17 9223372036854775807 t", AlertTarget{9223372036854775807, "t"}},
      {"one more", "17 9223372036854775808 t", std::nullopt},
      {"the smallest", "17 -9223372036854775808 t", AlertTarget{INT64_MIN, "t"}},
      {"two spaces, empty number", "17  t", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(target_of(c.id), c.expected);
  }
}

// The caller passes the time in seconds, so no test has to sleep. A gap of one second stays
// silent, and a gap of two, as from 1003 to 1005, sounds again.
TEST(FirstInAWhile, SoundsOnceATwoSecondSpan) {
  FirstInAWhile first;
  EXPECT_TRUE(first.ask(1000)) << "the first sounding alert";
  EXPECT_FALSE(first.ask(1000)) << "the same second";
  EXPECT_FALSE(first.ask(1001)) << "one second later";
  EXPECT_TRUE(first.ask(1003)) << "two seconds after the last ask";
  EXPECT_TRUE(first.ask(1005));

  // Two threads in one second: exactly one sounds.
  FirstInAWhile shared;
  std::atomic<int> sounded{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // All threads pass the same second, so only one may win whatever their order; checking and
      // recording the time must therefore be one step.
      if (shared.ask(5000)) ++sounded;
    });
  }
  // The threads use locals by reference, and destroying a thread that was not joined ends the
  // program, so all are joined before the count is read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(sounded.load(), 1);
}

TEST(Tones, WhatEachNameSoundsLike) {
  struct Case {
    const char* name;
    bool sounds;
    Result<std::string> setting;
    std::optional<ToneSound> expected;
  };
  // A default ToneSound stands for the desktop theme's new-mail sound, which is what the fallback
  // rows expect.
  const ToneSound theme{};
  // A silent alert gets no tone whatever the setting says. A failed read of the setting falls back
  // to the default sound instead of silence.
  const Case cases[] = {
      {"silent alert", false, std::string("Chime"), std::nullopt},
      {"own tone", true, std::string("Chime"), ToneSound{.own = "Chime"}},
      {"own tone Marimba", true, std::string("Marimba"), ToneSound{.own = "Marimba"}},
      {"the desktop's new-mail sound", true, std::string("Mac Mail"), theme},
      {"unknown name: default sound", true, std::string("Bells"), theme},
      {"failed read: default sound", true, fail(CoreError::invalid("disk")), theme},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tone = tone_for(c.sounds, c.setting);
    // Stops on a mismatch, so the expected value is known to exist when it is dereferenced below.
    ASSERT_EQ(tone.has_value(), c.expected.has_value());
    if (tone) {
      EXPECT_EQ(tone_sound(*tone), *c.expected);
    }
  }
  EXPECT_EQ(theme.theme, "message-new-email");
  EXPECT_EQ(tone_file_name("Chime"), "Tobri Chime.wav");

  EXPECT_EQ(preview_sound("Glass"), (ToneSound{.own = "Glass"}));
  EXPECT_EQ(preview_sound("Mac Mail"), theme);
  // A preview of an unknown name plays nothing, whereas an arriving alert with the same setting
  // plays the default sound.
  EXPECT_EQ(preview_sound("Bells"), std::nullopt);
  EXPECT_EQ(preview_sound(""), std::nullopt);
}

// The title becomes the app's name, the subtitle is emptied and the target dropped, while the flag
// passes through unchanged.
TEST(LockedAlert, ShowsOnlyThatMailArrived) {
  struct Case {
    const char* name;
    Alert alert;
    Alert expected;
  };
  // A count is kept only if the title starts with it: "5 new emails" moves to the body, but "x5
  // new emails" gets the general text.
  const Case cases[] = {
      {"one email: no sender, subject or preview, no conversation",
       {"Ann Lee", "Salary review", "The numbers are in", AlertTarget{3, "t1"}, true},
       {"Velmio", "", "New email", std::nullopt, true}},
      {"the summary keeps its count", {"5 new emails", "", "Work", std::nullopt, false},
       {"Velmio", "", "5 new emails", std::nullopt, false}},
      {"anything else says nothing of itself", {"Back from snooze", "", "Salary review", std::nullopt, true},
       {"Velmio", "", "Unlock Velmio to see it.", std::nullopt, true}},
      {"a title that only looks like a count", {"x5 new emails", "", "", std::nullopt, false},
       {"Velmio", "", "Unlock Velmio to see it.", std::nullopt, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(locked_alert(c.alert), c.expected);
  }
}

}  // namespace
}  // namespace velmio::shell::banners
