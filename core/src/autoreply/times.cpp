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
  if (has_zone(text)) return civil::rfc3339_seconds(text);
  std::string utc(text.substr(0, text.find('.')));
  utc.push_back('Z');
  return civil::rfc3339_seconds(utc);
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
