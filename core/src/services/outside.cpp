#include "services/outside.h"

#include "calendar/calendar.h"

namespace velmio {

StandIns Outside::stand_ins() const {
  std::lock_guard lock(mutex_);
  return stand_ins_;
}

void Outside::replace(StandIns stand_ins) {
  std::lock_guard lock(mutex_);
  stand_ins_ = std::move(stand_ins);
}

std::int64_t Outside::unix_now() const {
  std::function<std::chrono::system_clock::time_point()> clock;
  {
    std::lock_guard lock(mutex_);
    clock = stand_ins_.clock;
  }
  const auto now = (clock ? clock() : std::chrono::system_clock::now()).time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return seconds < 0 ? 0 : seconds;
}

question::Zone Outside::local_zone() const {
  std::string name;
  {
    std::lock_guard lock(mutex_);
    name = stand_ins_.local_zone;
  }
  if (!name.empty()) {
    if (auto zone = question::Zone::named(name)) return *zone;
  }
  if (auto own = calendar::local_zone_name()) {
    if (auto zone = question::Zone::named(*own)) return *zone;
  }
  return question::Zone::fixed(calendar::local_offset());
}

std::function<std::chrono::steady_clock::time_point()> Outside::budget_clock() const {
  auto clock = stand_ins().clock;
  if (!clock) return [] { return std::chrono::steady_clock::now(); };
  const auto start = std::chrono::steady_clock::now();
  const auto stand_in_start = clock();
  return [clock = std::move(clock), start, stand_in_start] {
    return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(clock() - stand_in_start);
  };
}

}  // namespace velmio
