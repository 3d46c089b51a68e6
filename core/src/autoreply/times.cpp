// The time formats of out-of-office replies: RFC 3339 texts, Graph's wall-clock times in a named
// zone (ICU's zone data, Windows zone names included) and Gmail's milliseconds.
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "autoreply/autoreply.h"
#include "base/civil.h"

namespace velmio::autoreply {

namespace {

struct WallTime {
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The digits of text[at, at + n) as a number; none when any is not a digit.
std::optional<std::int64_t> digits(std::string_view text, std::size_t at, std::size_t n) {
  if (at + n > text.size()) return std::nullopt;
  std::int64_t v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// "YYYY-MM-DDTHH:MM:SS" at the start of text (T in either case); the length read is 19.
std::optional<WallTime> read_wall_time(std::string_view text) {
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > civil::days_in_month(*y, *mo) || *h > 23 || *mi > 59 || *s > 60)
    return std::nullopt;
  return WallTime{*y, *mo, *d, *h, *mi, *s};
}

std::int64_t seconds_of(const WallTime& t) {
  return civil::days_from_civil(t.year, t.month, t.day) * 86'400 + t.hour * 3'600 + t.minute * 60 + t.second;
}

// An RFC 3339 date-time with its zone: the wall time, an optional fraction, then "Z" or ±hh:mm.
std::optional<std::int64_t> read_rfc3339(std::string_view text) {
  auto wall = read_wall_time(text);
  if (!wall) return std::nullopt;
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    const std::size_t first = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == first) return std::nullopt;
  }
  const std::string_view zone = text.substr(at);
  std::int64_t offset = 0;
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    auto h = digits(zone, 1, 2), m = digits(zone, 4, 2);
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    offset = (*h * 60 + *m) * 60;
    if (zone[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  return seconds_of(*wall) - offset;
}

// Whether the text carries a zone: "Z" at the end, or a sign after the date part.
bool has_zone(std::string_view text) {
  if (text.ends_with('Z') || text.ends_with('z')) return true;
  if (text.find('+') != std::string_view::npos) return true;
  return text.size() > 10 && text.find('-', 10) != std::string_view::npos;
}

// The IANA zone for a zone name: the name itself when ICU knows it, else the zone a Windows zone
// name stands for; none when neither.
std::unique_ptr<icu::TimeZone> zone_named(std::string_view name) {
  const icu::UnicodeString id = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
  // Made by ICU's own constructor, not the inline empty one, which names the class's vtable: ICU
  // is loaded on its first call (cmake/load_late.cmake), and its data can't be linked to.
  icu::UnicodeString got(u"");
  if (zone && zone->getID(got) != icu::UnicodeString(u"Etc/Unknown")) return zone;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString iana(u"");
  icu::TimeZone::getIDForWindowsID(id, nullptr, iana, status);
  if (U_FAILURE(status) || iana.isEmpty()) return nullptr;
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(iana));
}

constexpr std::int64_t kFirst = civil::days_from_civil(0, 1, 1) * 86'400;
constexpr std::int64_t kLast = civil::days_from_civil(9999, 12, 31) * 86'400 + 86'399;

}  // namespace

std::string iso(std::int64_t seconds) {
  if (seconds < kFirst) seconds = kFirst;
  if (seconds > kLast) seconds = kLast;
  const std::int64_t days = civil::days_of(seconds);
  const std::int64_t rest = seconds - days * 86'400;
  const civil::Date c = civil::civil_from_days(days);
  char out[96];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", static_cast<long long>(c.year),
                static_cast<long long>(c.month), static_cast<long long>(c.day), static_cast<long long>(rest / 3'600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return out;
}

std::optional<std::int64_t> from_iso(std::string_view text) {
  if (has_zone(text)) return read_rfc3339(text);
  std::string utc(text.substr(0, text.find('.')));
  utc.push_back('Z');
  return read_rfc3339(utc);
}

std::optional<std::int64_t> from_graph_time(const Json& date_time_zone) {
  if (!date_time_zone.is_object()) return std::nullopt;
  auto dt = date_time_zone.find("dateTime");
  if (dt == date_time_zone.end() || !dt->is_string()) return std::nullopt;
  const std::string text = dt->get<std::string>();
  if (has_zone(text)) return from_iso(text);
  auto utc = from_iso(text);
  if (!utc) return std::nullopt;

  auto tz = date_time_zone.find("timeZone");
  if (tz == date_time_zone.end() || !tz->is_string()) return utc;
  const std::string name = tz->get<std::string>();
  if (name == "UTC") return utc;
  auto zone = zone_named(name);
  if (!zone) return utc;  // a zone nobody knows: read as UTC rather than not at all
  // The wall time read as UTC, then moved by the zone's offset at that local time.
  std::int32_t raw = 0;
  std::int32_t dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  zone->getOffset(static_cast<UDate>(*utc) * 1000.0, true, raw, dst, status);
  if (U_FAILURE(status)) return utc;
  return *utc - (static_cast<std::int64_t>(raw) + dst) / 1000;
}

std::optional<std::int64_t> from_gmail_time(const Json& value) {
  std::int64_t ms = 0;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) at = 1;
    if (at == text.size()) return std::nullopt;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::uint64_t v = 0;
    for (; at < text.size(); ++at) {
      const char c = text[at];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
      // One past the largest value is allowed only for the negative end of the range.
      if (v > static_cast<std::uint64_t>(kMax) + (negative ? 1 : 0)) return std::nullopt;
    }
    ms = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  } else if (value.is_number_integer() && !value.is_number_unsigned()) {
    ms = value.get<std::int64_t>();
  } else if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    ms = static_cast<std::int64_t>(v);
  } else if (value.is_number_float()) {
    const double v = value.get<double>();
    // 2^63 itself is the first double past the range.
    if (!std::isfinite(v) || v != std::trunc(v) || v < -9223372036854775808.0 || v >= 9223372036854775808.0)
      return std::nullopt;
    ms = static_cast<std::int64_t>(v);
  } else {
    return std::nullopt;
  }
  return ms / 1000;
}

std::string gmail_time(std::int64_t seconds) {
  // Written as text, so no multiplication can overflow.
  std::string text = std::to_string(seconds);
  if (seconds != 0) text.append("000");
  return text;
}

}  // namespace velmio::autoreply
