// Opening a large store, cold and warm, and the memory that listing and searching take. The size
// is the benchmark argument: 200,000 messages for measuring (20,000 for a quick look), 300 as the
// smoke size CI runs.
//
// "Cold" means the store's files are not in the page cache: before each timed open the files are
// flushed (fdatasync) and their cached pages dropped with posix_fadvise(POSIX_FADV_DONTNEED),
// which works per file and without root (unlike /proc/sys/vm/drop_caches). The time includes
// reading the first inbox page, as a launch shows it. Memory is the growth of the process's peak
// resident set (VmHWM, reset through /proc/self/clear_refs) over the resident set before the
// operation.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "store_generator.h"
#include "store/lists.h"
#include "store/search.h"

namespace {

using velmio::Store;
using velmio::bench::GeneratedStore;

const GeneratedStore& store_of(std::int64_t size) {
  static std::map<std::int64_t, std::unique_ptr<GeneratedStore>> stores;
  auto& slot = stores[size];
  if (!slot) {
    slot = std::make_unique<GeneratedStore>();
    velmio::bench::generate_store(*slot, size);
    // Everything into the main file, so the open reads what a relaunch reads.
    auto conn = slot->store->db();
    if (!conn->exec("PRAGMA wal_checkpoint(TRUNCATE)")) std::abort();
  }
  return *slot;
}

// The store's files leave the page cache.
void drop_cached_pages(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const int fd = ::open(e.path().c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return 0;
}

// Resets the peak and returns the resident set now (kB).
long reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kb("VmRSS:");
}

void open_and_first_page(benchmark::State& state, bool cold) {
  const auto& g = store_of(state.range(0));
  const auto path = g.dir / "mail.db";
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      drop_cached_pages(g.dir);
      state.ResumeTiming();
    }
    auto s = Store::open_with_key(path, std::string(64, 'a'));
    if (!s) {
      state.SkipWithError(s.error().message().c_str());
      break;
    }
    auto page = velmio::store::list_threads_filtered(*s, g.inboxes.front(), 50, 0, true, std::nullopt, false);
    if (!page || page->empty()) state.SkipWithError("no inbox page");
    benchmark::DoNotOptimize(page);
  }
}

void BM_OpenColdFirstPage(benchmark::State& state) { open_and_first_page(state, true); }
void BM_OpenWarmFirstPage(benchmark::State& state) { open_and_first_page(state, false); }
BENCHMARK(BM_OpenColdFirstPage)->Arg(300)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWarmFirstPage)->Arg(300)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

// Peak memory above the resident set while paging through the inbox and searching for a common
// word; reported as counters (kB), timing only as a by-product.
void BM_PeakMemoryListAndSearch(benchmark::State& state) {
  const auto& g = store_of(state.range(0));
  long list_kb = 0, search_kb = 0;
  for (auto _ : state) {
    long before = reset_peak();
    for (std::int64_t offset = 0; offset < 500; offset += 50) {
      auto page =
          velmio::store::list_threads_filtered(*g.store, g.inboxes.front(), 50, offset, true, std::nullopt, false);
      if (!page) state.SkipWithError("list failed");
      benchmark::DoNotOptimize(page);
    }
    list_kb = std::max(list_kb, status_kb("VmHWM:") - before);
    before = reset_peak();
    velmio::SearchFilters filters;
    filters.words = {"budget"};
    auto found = velmio::store::search_threads(*g.store, filters, {}, 50, true);
    if (!found) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(found);
    search_kb = std::max(search_kb, status_kb("VmHWM:") - before);
  }
  state.counters["list_peak_kB"] = static_cast<double>(list_kb);
  state.counters["search_peak_kB"] = static_cast<double>(search_kb);
}
BENCHMARK(BM_PeakMemoryListAndSearch)->Arg(300)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
