// Prioritising new mail on a large encrypted store: one run of the "needs you" rules over the 500
// waiting inbox messages one run decides (reading them with their conversation flags, the
// settings, the own addresses and the written-to set, deciding and writing each). The size is the
// benchmark argument: 200,000 messages for measuring, 300 as the smoke size CI runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "newmail/priority.h"
#include "store/accounts.h"
#include "store_generator.h"

namespace {

using velmio::bench::GeneratedStore;

// A day after the newest mail: every waiting message lies within the 60 days the rules decide.
constexpr std::int64_t kNow = velmio::bench::kNewest + 86'400;

// Every inbox message judged, everything decided: each run opens the newest 500 again.
void prepare(GeneratedStore& g) {
  auto conn = g.store->db();
  auto done = conn->exec(
      "INSERT OR IGNORE INTO verdicts (message_key, score, risk, reasons_json) "
      "SELECT m.message_key, 0, 0, '[]' FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.role = 'inbox';"
      "UPDATE messages SET priority_done = 1;"
      "INSERT OR IGNORE INTO contacts (address) SELECT DISTINCT lower(from_addr) FROM messages WHERE id % 7 = 0;");
  if (!done) {
    std::fprintf(stderr, "priority_bench: preparing the store: %s\n", done.error().message().c_str());
    std::abort();
  }
}

const GeneratedStore& store_of(std::int64_t size) {
  return velmio::bench::generated_store_of(size, prepare);
}

void BM_PrioritiseWaitingMail(benchmark::State& state) {
  const auto& g = store_of(state.range(0));
  const velmio::Store& store = *g.store;
  auto accounts = velmio::store::list_accounts(store);
  if (!accounts || accounts->empty()) {
    std::fprintf(stderr, "priority_bench: the generated store's accounts: %s\n",
                 accounts ? "none" : accounts.error().message().c_str());
    std::abort();
  }
  const velmio::Account& account = accounts->front();
  std::int64_t waiting = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto conn = store.db();
      auto opened = conn->execute(
          "UPDATE messages SET priority_done = 0, priority = NULL, priority_why = NULL WHERE id IN ("
          "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.account_id = ?1 "
          "AND f.role = 'inbox' ORDER BY m.date DESC LIMIT 500)",
          account.id);
      if (!opened) {
        std::fprintf(stderr, "priority_bench: opening the waiting mail: %s\n", opened.error().message().c_str());
        std::abort();
      }
      waiting = *opened;
    }
    state.ResumeTiming();
    auto run = velmio::newmail::prioritise_mail(store, account, kNow);
    if (!run) state.SkipWithError(run.error().message().c_str());
    benchmark::DoNotOptimize(run);
  }
  state.counters["waiting"] = static_cast<double>(waiting);
}
BENCHMARK(BM_PrioritiseWaitingMail)->Arg(300)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
