// Reading a question without a model, per call, on the longest question read (1,000 characters):
// the whole reading, and the date reading alone on its lower-cased text, in a fixed offset and in
// a named zone. The reader runs on every search sentence the search field sends; the figures are
// expected in microseconds.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "question/dates.h"
#include "question/question.h"

namespace {

using velmio::question::Zone;

constexpr std::int64_t kNow = 1'710'331'200;

// A question of 1,000 characters (ASCII, so as many bytes) with cues, names, possessives and a
// date phrase near its end, so every word rule runs over the whole text before the date is found.
std::string long_question() {
  std::string q = "What did Anna Berg and Bob's team say about the lease renewal";
  const char* filler[] = {" with Carl Dunn", " invoices", " reports", " and the budget", " from Emile", " quarterly"};
  for (int i = 0; q.size() < 960; ++i) q += filler[i % 6];
  q += " in march 2024?";
  while (q.size() < 1'000) q += " x";
  return q.substr(0, 1'000);
}

void BM_ReadQuestion(benchmark::State& state) {
  const std::string q = long_question();
  const Zone zone = Zone::fixed(3'600);
  for (auto _ : state) benchmark::DoNotOptimize(velmio::question::read_question(q, kNow, zone));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(q.size()));
}
BENCHMARK(BM_ReadQuestion);

void BM_ReadDates(benchmark::State& state) {
  const std::string q = velmio::question::lower(long_question());
  auto named = Zone::named("Europe/Berlin");
  if (!named) std::abort();
  const Zone zone = state.range(0) == 0 ? Zone::fixed(3'600) : *named;
  for (auto _ : state) benchmark::DoNotOptimize(velmio::question::read_dates(q, kNow, zone));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(q.size()));
}
BENCHMARK(BM_ReadDates)->Arg(0)->Arg(1)->ArgName("named_zone");

}  // namespace
