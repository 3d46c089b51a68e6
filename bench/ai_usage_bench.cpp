// Recording one AI request (allowance::note_ai_usage: the day's upsert, the request row and the
// clean-up of rows older than 400 days) on an encrypted store file whose ai_requests table already
// holds the given number of rows, none old enough to go, without and with the index on `at` (the
// clean-up's only column). 100,000 rows for measuring; CI runs the 1,000-row smoke size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "allowance/allowance.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "services/services.h"
#include "store/store.h"
#include "sync/sync.h"
#include "support/memory_secret_store.h"

namespace {

using namespace velmio;

constexpr std::int64_t kNow = 1'800'000'000;

struct Ledger {
  std::filesystem::path dir;
  std::unique_ptr<Engine> engine;
  ~Ledger() {
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// An engine over a new encrypted store with `rows` request rows of the last 399 days.
std::unique_ptr<Ledger> ledger_of(std::int64_t rows, bool indexed) {
  auto l = std::make_unique<Ledger>();
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmio-ai-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  l->dir = tmpl;
  auto store = Store::open_with_key(l->dir / "mail.db", std::string(64, 'a'));
  if (!store) std::abort();
  {
    auto conn = store->db();
    if (!conn->exec("BEGIN")) std::abort();
    for (std::int64_t i = 0; i < rows; ++i) {
      const std::int64_t at = kNow - (i % 399) * 86'400 - i % 86'400;
      if (!conn->execute("INSERT INTO ai_requests (at, day, model, input, output, cache_read, cache_write, dollars, "
                         "included) VALUES (?1, 'day', 'claude-sonnet-4', 1200, 300, 0, 0, 0.0054, 0)",
                         at))
        std::abort();
    }
    // The store has had the index since schema batch 54; the run without it shows what it saves.
    if (!indexed && !conn->exec("DROP INDEX ai_requests_at")) std::abort();
    if (!conn->exec("COMMIT")) std::abort();
  }
  Seams seams;
  seams.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
  l->engine = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>(), Host{}, sync::Limits{},
                                       std::move(seams));
  return l;
}

void BM_NoteAiUsage(benchmark::State& state) {
  auto l = ledger_of(state.range(0), state.range(1) != 0);
  const Services services = l->engine->services();
  for (auto _ : state) allowance::note_ai_usage(services, {1'200, 300, 0, 0}, "claude-sonnet-4", false);
  state.SetLabel(state.range(1) != 0 ? "index on at" : "no index on at");
}
BENCHMARK(BM_NoteAiUsage)
    ->Args({1'000, 0})
    ->Args({1'000, 1})
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
