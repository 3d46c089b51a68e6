// The stubs that load a shared library on its first call (scripts/late_stubs), over a probe library
// this test is not linked to.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

extern "C" {
long late_probe_integers(long a, long b, long c, long d, long e, long f, long g);
double late_probe_floats(double a, double b, double c, double d, double e, double f, double g, double h, double i);
int late_probe_format(char* out, unsigned long size, const char* format, ...);
struct LateProbeTriple {
  long first, second, third;
};
LateProbeTriple late_probe_triple(long a, double b, long c);
long late_probe_vector_count(int n, ...);
int late_gone(void);
}

namespace {

std::string every_call() {
  std::string got = std::to_string(late_probe_integers(1, 2, 3, 4, 5, 6, 7)) + " ";
  got += std::to_string(late_probe_floats(1, 1, 1, 1, 1, 1, 1, 1, 1)) + " ";
  std::array<char, 64> text{};
  late_probe_format(text.data(), text.size(), "%d %.2f %s %.1f %ld", 42, 2.5, "x", -0.5, 9L);
  got += std::string(text.data()) + " ";
  const LateProbeTriple t = late_probe_triple(3, 2.25, 5);
  got += std::to_string(t.first) + "," + std::to_string(t.second) + "," + std::to_string(t.third) + " ";
  got += std::to_string(late_probe_vector_count(3, 1.0, 2.0, 3.0));
  return got;
}

const std::string kExpected = "7654321 511.000000 42 2.50 x -0.5 9 3,4,5 3";

// Many threads make their first calls at once: every one gets through the resolver (the library
// loaded once) with its own arguments whole, and later calls go straight to the functions.
TEST(LateLoad, FirstCallsFromManyThreadsKeepEveryArgument) {
  std::atomic<bool> go{false};
  std::vector<std::string> answers(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      answers[i] = every_call();
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, kExpected);
  EXPECT_EQ(every_call(), kExpected);
}

TEST(LateLoadDeathTest, AMissingLibraryStopsTheProgramNamingIt) {
  EXPECT_DEATH(late_gone(), "cannot load libvelmio-late-gone\\.so\\.0, which this program needs");
}

}  // namespace
