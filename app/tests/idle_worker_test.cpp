// The idle worker's rounds on a fake clock: the readings follow the clock, the work is recorded,
// and every wait the loop asks for is taken from the clock instead of slept.
#include "shell/idle_worker.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace velmio::shell::idle {
namespace {

using namespace std::chrono_literals;

struct World {
  double now = 0;                       // seconds on the fake clock
  std::optional<double> last_input = 0;  // nullopt: the reading fails
  bool on_power = true;
  std::deque<Result<std::int64_t>> answers;  // the work's answers, then 0 for ever
  std::vector<double> worked_at;
  std::vector<std::chrono::seconds> waits;

  Readings readings() {
    return Readings{
        [this]() -> std::optional<double> {
          if (!last_input) return std::nullopt;
          return now - *last_input;
        },
        [this]() { return on_power; },
        [this]() -> Result<std::int64_t> {
          worked_at.push_back(now);
          if (answers.empty()) return 0;
          auto answer = std::move(answers.front());
          answers.pop_front();
          return answer;
        },
    };
  }
  // Runs the loop until the clock reaches `until`.
  void run_until(double until) {
    loop(readings(), [&](std::chrono::seconds wait) {
      waits.push_back(wait);
      now += static_cast<double>(wait.count());
      return now < until;
    });
  }
};

TEST(IdleWorker, WorksOnlyAfterAMinuteIdleOnPower) {
  struct Case {
    const char* name;
    double idle_at_start;
    bool on_power;
    std::vector<double> first_waits;
    bool works;
  };
  const Case cases[] = {
      {"59 s idle", 59, true, {15}, false},
      {"60 s idle", 60, true, {15}, true},  // the work answers 0 at once: nothing left
      {"on battery, idle for hours", 36000, false, {15, 15, 15}, false},
  };
  for (const Case& c : cases) {
    World w;
    w.now = c.idle_at_start;
    w.on_power = c.on_power;
    w.run_until(c.idle_at_start + 15.0 * static_cast<double>(c.first_waits.size()) - 1);
    ASSERT_EQ(w.waits.size(), c.first_waits.size()) << c.name;
    for (std::size_t i = 0; i < c.first_waits.size(); ++i)
      EXPECT_EQ(w.waits[i].count(), static_cast<long>(c.first_waits[i])) << c.name << " wait " << i;
    EXPECT_EQ(!w.worked_at.empty(), c.works) << c.name;
    if (c.works) {
      EXPECT_EQ(w.worked_at.front(), c.idle_at_start) << c.name << ": starts at once";
    }
  }
}

TEST(IdleWorker, EverySecondWhileWorkRemainsThenFifteen) {
  World w;
  w.answers = {50, 50, 7, 0};
  // Idle since 0; the user is away from the first round on.
  w.now = 61;
  w.run_until(61 + 1 + 1 + 1 + 15 + 15);
  EXPECT_EQ(w.worked_at, (std::vector<double>{61, 62, 63, 64, 79}));
  EXPECT_EQ(w.waits, (std::vector<std::chrono::seconds>{1s, 1s, 1s, 15s, 15s}));
}

TEST(IdleWorker, FailuresWaitFifteenAndTheLoopGoesOn) {
  World w;
  w.now = 100;
  w.answers.push_back(fail(CoreError::invalid("the store is busy")));
  w.answers.push_back(3);
  w.run_until(100 + 15 + 1);
  EXPECT_EQ(w.waits, (std::vector<std::chrono::seconds>{15s, 1s})) << "a failed batch waits 15 s, then works again";
  EXPECT_EQ(w.worked_at.size(), 2u);

  World unreadable;
  unreadable.now = 1000;
  unreadable.last_input = std::nullopt;
  unreadable.run_until(1000 + 30);
  EXPECT_EQ(unreadable.waits, (std::vector<std::chrono::seconds>{15s, 15s})) << "no reading counts as not idle";
  EXPECT_TRUE(unreadable.worked_at.empty());
}

}  // namespace
}  // namespace velmio::shell::idle
