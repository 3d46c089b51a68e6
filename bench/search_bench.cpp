// Throughput of the text rules the store runs per message: folding and the exact-words check over
// a long body, the full-text query, the quote remover, one-time codes and the purchase test.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "classify/codes.h"
#include "classify/priority.h"
#include "classify/purchases.h"
#include "search/search.h"

namespace {

// About 100 KB of mail text: English, accented Latin, Greek and Japanese, with quoted history.
std::string long_body() {
  const std::string paragraph =
      "Hi Ann, the quarterly report for the Caf\u00e9 \u00c6r\u00f8 project is attached. "
      "\u0395\u03bb\u03bb\u03ac\u03b4\u03b1 \u6771\u4eac\u90fd\u306e\u4f1a\u8b70 Stra\u00dfe 42.\n"
      "> On Monday Bob wrote:\n> Could you send the numbers?\n";
  std::string body;
  while (body.size() < 100'000) body += paragraph;
  return body;
}

void BM_Fold(benchmark::State& state) {
  const std::string body = long_body();
  for (auto _ : state) benchmark::DoNotOptimize(velmio::search::fold(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_Fold);

void BM_MatchesExactly(benchmark::State& state) {
  const std::string body = long_body();
  const std::vector<std::string> terms{"quarterly rep", "cafe", "\u6771\u4eac", "numbers"};
  for (auto _ : state)
    benchmark::DoNotOptimize(velmio::search::matches_exactly(terms, "Quarterly report", "Ann Lee", body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_MatchesExactly);

void BM_IndexQuery(benchmark::State& state) {
  const velmio::SearchFilters f =
      velmio::search::parse_plain("invoice \"board meeting\" from:ann in:archive budget q3 caf\u00e9");
  for (auto _ : state) benchmark::DoNotOptimize(velmio::search::index_query(f));
}
BENCHMARK(BM_IndexQuery);

void BM_WithoutQuotes(benchmark::State& state) {
  const std::string body = long_body();
  for (auto _ : state) benchmark::DoNotOptimize(velmio::text::without_quotes(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_WithoutQuotes);

void BM_OneTimeCode(benchmark::State& state) {
  const std::string preview =
      "Hello, use the following one-time code to finish signing in to your account on the new "
      "device: 482 913. It expires in ten minutes. If this wasn't you, change your password.";
  for (auto _ : state) benchmark::DoNotOptimize(velmio::codes::one_time_code("Your sign-in code", preview));
}
BENCHMARK(BM_OneTimeCode);

void BM_IsPurchase(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(velmio::purchases::is_purchase("Weekly news: 20% off shoes and more", "news@example.com"));
}
BENCHMARK(BM_IsPurchase);

}  // namespace
