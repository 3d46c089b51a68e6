// The decisions behind desktop notifications, kept free of GTK and D-Bus so each can be checked
// as a table: the text beside the tray icon, a notification's body and identifier and the
// conversation a click on it opens, the two-second rule for sounds, which sound a tone name
// stands for, and what a notification may show while the app is locked.
//
// Pure and thread-safe, except `FirstInAWhile`, whose one member is an atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "classify/alerts.h"
#include "base/error.h"

namespace velmio::shell::banners {

// The longest text beside the tray icon, in Unicode scalar values.
inline constexpr std::size_t kMenuBarChars = 48;

// The alert's text beside the tray icon: the title, " · " and the detail (the subtitle when it is
// not empty, else the body) unless the detail is only white space; then split at white space and
// joined with single spaces; over kMenuBarChars, the first 47 characters with trailing white space
// trimmed, then "…".
std::string menu_bar_text(const Alert& alert);

// The body a notification carries: subtitle and body joined by a line break when both are
// non-empty, else whichever is (possibly empty).
std::string notification_body(std::string_view subtitle, std::string_view body);

// A notification's identifier: the posting time in nanoseconds since the epoch in decimal (0 for
// a time before the epoch), then, for an alert that opens a conversation, a space, the account id
// and a space and the thread id.
std::string identifier(std::int64_t posted_ns, const std::optional<AlertTarget>& opens);

// The conversation an identifier names: after the first space, a signed decimal that fits 64 bits
// (an optional "+" or "-", then at least one digit and nothing else) up to the next space, and
// the rest (which may hold spaces) as the thread id. None without two such spaces or with a bad
// number.
std::optional<AlertTarget> target_of(std::string_view identifier);

// The two-second rule: a sounding notification sounds only when at least 2 whole seconds passed
// since the previous one asked. The time is swapped in atomically, so two threads asking in one
// second sound once. Any thread.
class FirstInAWhile {
 public:
  bool ask(std::uint64_t now_seconds) {
    const std::uint64_t before = last_.exchange(now_seconds, std::memory_order_relaxed);
    return now_seconds >= before + 2;
  }

 private:
  std::atomic<std::uint64_t> last_{0};
};

// The desktop's own new-mail sound (the sound theme's name), also the default of every fallback.
inline constexpr std::string_view kDefaultSoundName = "message-new-email";

// The tone an alert asks for (step 6): none when it does not sound; the setting's value when it
// does, or an empty name when the setting could not be read (which plays the default sound).
std::optional<std::string> tone_for(bool sounds, const Result<std::string>& setting);

// The sound a tone name stands for: one of our own tone files ("Chime", "Glass", "Keys",
// "Marimba": `own` holds the name), or else the desktop's new-mail sound ("Mac Mail" and any
// other name, the empty one included).
struct ToneSound {
  std::string own;                                     // empty: the theme sound
  std::string theme = std::string(kDefaultSoundName);  // used when `own` is empty
  bool operator==(const ToneSound&) const = default;
};
ToneSound tone_sound(std::string_view tone);

// The file name our own tone is written under in the data folder's "sounds" folder
// ("Tobri Chime.wav").
std::string tone_file_name(std::string_view own);

// What a preview of a tone plays: our own tone, the new-mail sound for "Mac Mail", nothing for a
// name that is not one of the five tones.
std::optional<ToneSound> preview_sound(std::string_view tone);

// The alert as it may be shown while the app is locked: nothing a sender wrote (sender, subject,
// preview) and no conversation to open (a click shows the lock screen), only that mail arrived,
// with its count when the alert was a summary of several. Its sound is kept.
Alert locked_alert(const Alert& alert);

}  // namespace velmio::shell::banners
