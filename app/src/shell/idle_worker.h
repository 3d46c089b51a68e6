// The idle worker: meaning vectors for search are worked out only while nobody uses the computer
// and it runs on mains power, so the work never competes with the user or drains a battery.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/error.h"

namespace velmio {
class Engine;
}  // namespace velmio

namespace velmio::shell::idle {

// What one round reads and does; each call is fresh.
struct Readings {
  // Seconds since the last input of any kind; nullopt when it cannot be read (counts as not idle).
  std::function<std::optional<double>()> idle_seconds;
  // Whether the computer runs on external power.
  std::function<bool()> on_power;
  // One batch of the work: how many items were done.
  std::function<Result<std::int64_t>()> work;
};

inline constexpr double kIdleEnough = 60.0;
inline constexpr std::chrono::seconds kMoreSoon{1};
inline constexpr std::chrono::seconds kLater{15};

// One round: works when idle long enough and on power, then answers how long to wait: a second
// after a batch that did something (more may be queued), fifteen otherwise. Failures are dropped.
std::chrono::seconds round(const Readings& readings);

// Rounds forever, starting at once; `wait` sleeps between them. Tests stop it by answering false.
void loop(const Readings& readings, const std::function<bool(std::chrono::seconds)>& wait);

// The desktop's readings: the X server's screen-saver extension on a display connection of the
// worker's own, and UPower's OnBattery on the system bus (no UPower: on power).
std::optional<double> x_idle_seconds();
bool upower_on_power();

// Starts the worker thread once, at a lowered priority, over the engine (which outlives it).
void start(Engine& engine);

}  // namespace velmio::shell::idle
