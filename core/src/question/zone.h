// The zone a question's dates are read in, handed in by the caller: a fixed offset from UTC (the
// offset the user's own device reports) or a named zone of the system's time-zone database. The
// library never looks at the computer's own zone or clock: whoever calls it decides both.
//
// A `Zone` is a small value, copied freely; a named zone points into the date library's
// database, which lives until the process ends. Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/civil.h"

namespace date {
class time_zone;
}  // namespace date

namespace velmio::question {

class Zone {
 public:
  // UTC.
  Zone() = default;

  // A fixed offset east of UTC in seconds. An offset of a whole day or more either way is no
  // place's offset and is read as UTC.
  static Zone fixed(std::int64_t offset_seconds);

  // The database's zone of that name ("Europe/Berlin"); none when the database does not know
  // the name or cannot be read.
  static std::optional<Zone> named(std::string_view name);

  // The offset from UTC in force at the instant, in seconds east. A named zone is looked up only
  // for instants within about 3,000 years of 1970 (the database's rules end long before); further
  // out it gives 0.
  std::int64_t offset_at(std::int64_t instant) const;

  // The local calendar day of an instant, as days since 1970-01-01.
  std::int64_t day_of(std::int64_t instant) const;

  // The instant that starts a local day (days since 1970-01-01): its 00:00 less the offset in
  // force then. When clocks jump over that midnight it does not exist, and 00:00 of the day read
  // as UTC is used instead; when clocks go back across it, it happens twice and the earlier of
  // the two instants is used.
  std::int64_t start_of_day(std::int64_t day) const;

  // The instant a local date and time (seconds since 1970-01-01 00:00 on the local clock) stands
  // for, at the offset in force just before it: a time the clocks skip is read at the earlier
  // offset (so it lands after the jump), a time they repeat is its earlier instant. Beyond about
  // 3,000 years of 1970 a named zone reads it as UTC; the result is held at the ends of the 64-bit
  // range instead of wrapping.
  std::int64_t instant_of(std::int64_t local_seconds) const;

  // The offset when the zone is fixed; none for a named zone.
  std::optional<std::int64_t> fixed_offset() const;

 private:
  std::int64_t offset_ = 0;
  const date::time_zone* named_ = nullptr;
};

// The local date of an instant in the zone.
civil::Date date_of(std::int64_t instant, const Zone& zone);

}  // namespace velmio::question
