// Opening an encrypted store that is already at the current schema: the key check, the pragmas,
// the heal pass over every batch's objects, and the four readers. This runs on every launch
// before the window shows, so it must stay small.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "store/store.h"

namespace {

const std::string kKey(64, 'a');

class OpenFixture {
 public:
  OpenFixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmio-open-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    auto s = velmio::Store::open_with_key(path(), kKey);  // creates it at the current version
    if (!s) std::abort();
  }
  ~OpenFixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path path() const { return dir_ / "mail.db"; }

 private:
  std::filesystem::path dir_;
};

void BM_OpenCurrentStore(benchmark::State& state) {
  OpenFixture fixture;
  for (auto _ : state) {
    auto s = velmio::Store::open_with_key(fixture.path(), kKey);
    if (!s) {
      state.SkipWithError(s.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(s->reader_count());
  }
}
BENCHMARK(BM_OpenCurrentStore)->Unit(benchmark::kMillisecond);

void BM_OpenInMemory(benchmark::State& state) {
  for (auto _ : state) {
    auto s = velmio::Store::open_in_memory();
    if (!s) {
      state.SkipWithError(s.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(s->reader_count());
  }
}
BENCHMARK(BM_OpenInMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
