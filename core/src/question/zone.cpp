// Fixed offsets and named zones for the date reading; see zone.h.
#include "question/zone.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include <date/tz.h>

#include "base/checked.h"

namespace velmio::question {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
// About 3,000 years either side of 1970: far beyond any rule of the database, and well inside
// the years the date library's calendar types can hold.
constexpr std::int64_t kLookupLimit = 100'000'000'000;

// The instant `wall` less `offset`, held at the ends of the 64-bit range instead of wrapping.
std::int64_t minus(std::int64_t wall, std::int64_t offset) {
  if (auto r = checked::sub(wall, offset)) return *r;
  return offset > 0 ? INT64_MIN : INT64_MAX;
}

std::int64_t midnight_wall(std::int64_t day) {
  if (auto r = checked::mul(day, kSecondsPerDay)) return *r;
  return day > 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace

Zone Zone::fixed(std::int64_t offset_seconds) {
  Zone z;
  if (offset_seconds > -kSecondsPerDay && offset_seconds < kSecondsPerDay) z.offset_ = offset_seconds;
  return z;
}

std::optional<Zone> Zone::named(std::string_view name) {
  // The library throws for an unknown name, and when the system's database cannot be read.
  try {
    Zone z;
    z.named_ = date::locate_zone(name);
    return z;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::int64_t Zone::offset_at(std::int64_t instant) const {
  if (named_ == nullptr) return offset_;
  if (instant < -kLookupLimit || instant > kLookupLimit) return 0;
  try {
    const date::sys_info info = named_->get_info(date::sys_seconds{std::chrono::seconds{instant}});
    return std::chrono::seconds(info.offset).count();
  } catch (const std::exception&) {
    return 0;
  }
}

std::int64_t Zone::day_of(std::int64_t instant) const {
  const std::int64_t offset = offset_at(instant);
  const auto wall = checked::add(instant, offset);
  return civil::days_of(wall ? *wall : instant);
}

std::int64_t Zone::start_of_day(std::int64_t day) const {
  const std::int64_t wall = midnight_wall(day);
  if (named_ == nullptr) return minus(wall, offset_);
  if (wall < -kLookupLimit || wall > kLookupLimit) return wall;
  date::local_info info;
  try {
    info = named_->get_info(date::local_seconds{std::chrono::seconds{wall}});
  } catch (const std::exception&) {
    return wall;
  }
  const std::int64_t first = wall - std::chrono::seconds(info.first.offset).count();
  switch (info.result) {
    case date::local_info::unique:
      return first;
    case date::local_info::ambiguous:
      // The midnight happens twice: the earlier instant, so the day's range holds all of it.
      return std::min(first, wall - std::chrono::seconds(info.second.offset).count());
    case date::local_info::nonexistent:
      // Clocks jump over this midnight: the day's 00:00 read as UTC.
      return wall;
  }
  return first;
}

std::int64_t Zone::instant_of(std::int64_t local_seconds) const {
  if (named_ == nullptr) return minus(local_seconds, offset_);
  if (local_seconds < -kLookupLimit || local_seconds > kLookupLimit) return local_seconds;
  try {
    const date::local_info info = named_->get_info(date::local_seconds{std::chrono::seconds{local_seconds}});
    return minus(local_seconds, std::chrono::seconds(info.first.offset).count());
  } catch (const std::exception&) {
    return local_seconds;
  }
}

std::optional<std::int64_t> Zone::fixed_offset() const {
  if (named_ != nullptr) return std::nullopt;
  return offset_;
}

civil::Date date_of(std::int64_t instant, const Zone& zone) { return civil::civil_from_days(zone.day_of(instant)); }

}  // namespace velmio::question
