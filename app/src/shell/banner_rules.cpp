#include "shell/banner_rules.h"

#include <cerrno>
#include <charconv>

#include "base/text.h"
#include "base/utf8.h"

namespace velmio::shell::banners {

namespace {

// The summary alert of several new emails is our own text, "<n> new emails": the count is all it
// says, so it may stay while the app is locked.
bool is_count_of_new_mail(std::string_view title) {
  constexpr std::string_view kTail = " new emails";
  if (!title.ends_with(kTail)) return false;
  const std::string_view digits = title.substr(0, title.size() - kTail.size());
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string menu_bar_text(const Alert& alert) {
  // Emptiness is judged on the raw text: a subtitle of spaces wins over the body, then is blank.
  const std::string& detail = alert.subtitle.empty() ? alert.body : alert.subtitle;
  std::string text = alert.title;
  if (!text::trim(detail).empty()) text += " \u00B7 " + detail;

  std::string joined;
  for (std::string_view piece : text::split_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  std::size_t at = 0;
  std::size_t chars = 0;
  std::size_t cut = joined.size();  // the byte after the 47th character
  while (at < joined.size()) {
    (void)utf8::next_char(joined, at);
    ++chars;
    if (chars == kMenuBarChars - 1) cut = at;
  }
  if (chars <= kMenuBarChars) return joined;
  std::string shortened(text::trim(std::string_view(joined).substr(0, cut)));
  return shortened + "\u2026";
}

std::string notification_body(std::string_view subtitle, std::string_view body) {
  if (!subtitle.empty() && !body.empty()) return std::string(subtitle) + "\n" + std::string(body);
  return std::string(subtitle.empty() ? body : subtitle);
}

std::string identifier(std::int64_t posted_ns, const std::optional<AlertTarget>& opens) {
  std::string id = std::to_string(posted_ns < 0 ? 0 : posted_ns);
  if (!opens) return id;
  id += ' ';
  id += std::to_string(opens->account_id);
  id += ' ';
  id += opens->thread_id;
  return id;
}

std::optional<AlertTarget> target_of(std::string_view identifier) {
  const auto first = identifier.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = identifier.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view number = identifier.substr(first + 1, second - first - 1);
  // from_chars takes a "-" but no "+": one leading "+" is stepped over, and a sign must be
  // followed by a digit ("-" alone, "+-1" and "--1" are no numbers).
  const bool plus = number.starts_with('+');
  if (plus) number.remove_prefix(1);
  const std::string_view digits = !plus && number.starts_with('-') ? number.substr(1) : number;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::int64_t account = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), account);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return AlertTarget{account, std::string(identifier.substr(second + 1))};
}

std::optional<std::string> tone_for(bool sounds, const Result<std::string>& setting) {
  if (!sounds) return std::nullopt;
  return setting ? *setting : std::string();
}

ToneSound tone_sound(std::string_view tone) {
  for (std::string_view own : {"Chime", "Glass", "Keys", "Marimba"}) {
    if (tone == own) return ToneSound{.own = std::string(own)};
  }
  return ToneSound{};
}

std::string tone_file_name(std::string_view own) { return "Tobri " + std::string(own) + ".wav"; }

std::optional<ToneSound> preview_sound(std::string_view tone) {
  if (tone == "Mac Mail") return ToneSound{};
  ToneSound sound = tone_sound(tone);
  if (sound.own.empty()) return std::nullopt;
  return sound;
}

Alert locked_alert(const Alert& alert) {
  Alert shown;
  shown.title = "Velmio";
  shown.sound = alert.sound;
  if (alert.opens) {
    shown.body = "New email";
  } else if (is_count_of_new_mail(alert.title)) {
    shown.body = alert.title;
  } else {
    shown.body = "Unlock Velmio to see it.";
  }
  return shown;
}

}  // namespace velmio::shell::banners
