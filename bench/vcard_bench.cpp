// vCard files of the address book: importing a file of N cards into an empty address book (each
// card matched by uid and address, then written, and the people published once), in memory and
// into a store file, where every wait for the disk counts; and exporting N saved people as one
// text. N is the benchmark argument: 5,000 for measuring, 50 as the smoke size CI runs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "model/people.h"
#include "model/vcard.h"
#include "people/people.h"
#include "people_of.h"
#include "store/store.h"
#include "support/memory_secret_store.h"

namespace {

using velmio::Engine;
using velmio::Store;

constexpr std::int64_t kNow = 1'767'225'600;

using velmio::bench::people_of;

// An engine over the store: publishing the people runs the vault sync, which sends nothing on a
// computer without a service account.
std::unique_ptr<Engine> engine_over(Store store) {
  return std::make_unique<Engine>(std::move(store), std::make_shared<velmio::testing::MemorySecretStore>());
}

std::unique_ptr<Engine> empty_engine() {
  auto opened = Store::open_in_memory();
  if (!opened) std::abort();
  return engine_over(std::move(*opened));
}

void BM_ImportVcardFile(benchmark::State& state) {
  const std::string text = velmio::people::export_vcards(people_of(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = empty_engine();
    state.ResumeTiming();
    auto r = velmio::people::people_import_vcard(engine->services(), text, kNow);
    if (!r || r->added != state.range(0)) state.SkipWithError("not imported");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// The import into a store file: one wait for the disk per import, not per card.
void BM_ImportVcardFileOnDisk(benchmark::State& state) {
  const std::string text = velmio::people::export_vcards(people_of(state.range(0)));
  const auto dir = std::filesystem::temp_directory_path() / ("velmio-vcard-bench-" + std::to_string(::getpid()));
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto opened = Store::open(dir / "mail.db");
    if (!opened) std::abort();
    auto engine = engine_over(std::move(*opened));
    state.ResumeTiming();
    auto r = velmio::people::people_import_vcard(engine->services(), text, kNow);
    if (!r || r->added != state.range(0)) state.SkipWithError("not imported");
    benchmark::DoNotOptimize(r);
  }
  std::filesystem::remove_all(dir);
}

void BM_ExportPeople(benchmark::State& state) {
  auto engine = empty_engine();
  if (!velmio::people::people_import_vcard(engine->services(), velmio::people::export_vcards(people_of(state.range(0))), kNow))
    std::abort();
  for (auto _ : state) {
    auto r = velmio::people::people_vcard(engine->store());
    if (!r || r->empty()) state.SkipWithError("nothing exported");
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_ImportVcardFile)->Arg(50)->Arg(5'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportVcardFileOnDisk)->Arg(50)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExportPeople)->Arg(50)->Arg(5'000)->Unit(benchmark::kMillisecond);

}  // namespace
