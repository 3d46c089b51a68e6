// The side-by-side benchmarks charge each side the CPU of its own process only: a helper it
// starts and waits for (mbsync's password command runs in a shell) is counted apart.
#include <gtest/gtest.h>

#include "measure.h"

namespace {

// A shell loop that keeps one core busy for about half a second: long enough that the few tens of
// milliseconds a shell needs to start on a loaded machine stay well below a quarter of it.
constexpr const char* kBusy = "i=0; while [ $i -lt 600000 ]; do i=$((i+1)); done";

TEST(MeasureTest, CpuOfWaitedForHelpersIsCountedApart) {
  struct Case {
    const char* name;
    std::string script;
    bool busy_in_helper;
  };
  const Case cases[] = {
      {"the process itself is busy", std::string(kBusy) + "; echo done", false},
      {"a helper it waits for is busy", "sh -c '" + std::string(kBusy) + "'; echo done", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = velmio::bench::run_measured({"sh", "-c", c.script});
    EXPECT_EQ(m.exit_code, 0);
    EXPECT_EQ(m.out, "done\n");
    EXPECT_GT(m.peak_rss_kb, 0);
    const double busy = c.busy_in_helper ? m.helpers_cpu : m.cpu;
    const double idle = c.busy_in_helper ? m.cpu : m.helpers_cpu;
    EXPECT_GT(busy, 0.05);
    EXPECT_LT(idle, busy / 4);
  }
}

}  // namespace
