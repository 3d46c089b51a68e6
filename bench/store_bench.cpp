// The thread-list paths on a large encrypted store: how fast mail goes in (inserting and
// threading, in messages per second), the first inbox page of 50 conversations, the first page of
// the unified inbox over three accounts, the page of 200 conversations the window asks for first
// (list_all), deep pages by offset and after a cursor, and the unread counts per tab. The size is the
// benchmark argument: 200,000 messages for measuring, 300 as the smoke size CI runs.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>

#include "store_generator.h"
#include "store/lists.h"

namespace {

using velmio::bench::GeneratedStore;

const GeneratedStore& store_of(std::int64_t size) { return velmio::bench::generated_store_of(size); }

// Each iteration builds a fresh store; only the inserts are timed.
void BM_InsertRate(benchmark::State& state) {
  double seconds = 0;
  std::int64_t messages = 0;
  for (auto _ : state) {
    GeneratedStore g;
    velmio::bench::generate_store(g, state.range(0));
    state.SetIterationTime(g.insert_seconds);
    seconds += g.insert_seconds;
    messages += g.messages;
  }
  state.counters["messages_per_s"] = seconds > 0 ? static_cast<double>(messages) / seconds : 0;
}
BENCHMARK(BM_InsertRate)->Arg(300)->Arg(200'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FirstInboxPage(benchmark::State& state) {
  const auto& g = store_of(state.range(0));
  for (auto _ : state) {
    auto page = velmio::store::list_threads_filtered(*g.store, g.inboxes.front(), 50, 0, true, std::nullopt, false);
    if (!page || page->empty()) state.SkipWithError("no inbox page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_FirstInboxPage)->Arg(300)->Arg(200'000)->Unit(benchmark::kMillisecond);

void BM_UnifiedInboxPage(benchmark::State& state) {
  const auto& g = store_of(state.range(0));
  for (auto _ : state) {
    auto page = velmio::store::list_across(*g.store, g.inboxes, 50, 0, true, std::nullopt, false);
    if (!page || page->empty()) state.SkipWithError("no unified page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_UnifiedInboxPage)->Arg(300)->Arg(200'000)->Unit(benchmark::kMillisecond);

// The window's first request: 200 conversations of every account's inbox, as list_all reads them.
void BM_ListAll200(benchmark::State& state) {
  const auto& g = store_of(state.range(0));
  for (auto _ : state) {
    auto page = velmio::store::list_all_filtered(*g.store, "inbox", 200, 0, true, std::nullopt, false);
    if (!page || page->empty()) state.SkipWithError("no list_all page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ListAll200)->Arg(300)->Arg(200'000)->Unit(benchmark::kMillisecond);

// Later pages of list_all, as a long scroll asks for them: 200 conversations at offsets 0, 1,000
// and 4,800 (arguments: offset, store size; the smoke size ends the name). Each folder reads
// offset + limit keys, so a page costs more the deeper it is.
void BM_ListAllAt(benchmark::State& state) {
  const auto& g = store_of(state.range(1));
  for (auto _ : state) {
    auto page = velmio::store::list_all_filtered(*g.store, "inbox", 200, state.range(0), true, std::nullopt, false);
    if (!page || page->empty()) state.SkipWithError("no list_all page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ListAllAt)
    ->Args({0, 300})
    ->Args({0, 200'000})
    ->Args({1'000, 200'000})
    ->Args({4'800, 200'000})
    ->Unit(benchmark::kMillisecond);

// One folder's pages (list_threads) at offsets 0 and 1,000 (one inbox holds fewer than 4,800
// conversations).
void BM_FolderPageAt(benchmark::State& state) {
  const auto& g = store_of(state.range(1));
  for (auto _ : state) {
    auto page = velmio::store::list_threads_filtered(*g.store, g.inboxes.front(), 200, state.range(0), true,
                                                     std::nullopt, false);
    if (!page || page->empty()) state.SkipWithError("no folder page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_FolderPageAt)
    ->Args({0, 300})
    ->Args({0, 200'000})
    ->Args({1'000, 200'000})
    ->Unit(benchmark::kMillisecond);

// The cursor of the row at `depth` of a list page function (limit, offset): the last row a
// scroll that deep holds.
template <class Page>
std::optional<velmio::store::PageCursor> cursor_at(std::int64_t depth, Page page) {
  auto rows = page(1, depth - 1);
  if (!rows || rows->empty() || !rows->back().sort_date) return std::nullopt;
  const auto& r = rows->back();
  return velmio::store::PageCursor{r.pinned, *r.sort_date, r.account_id, r.folder_id, r.thread_id};
}

// The same deep pages as BM_ListAllAt and BM_FolderPageAt, asked for after the cursor of the
// row before them instead of by offset (arguments: depth, store size).
void BM_ListAllAfter(benchmark::State& state) {
  const auto& g = store_of(state.range(1));
  const auto after = cursor_at(state.range(0), [&](std::int64_t limit, std::int64_t offset) {
    return velmio::store::list_all_filtered(*g.store, "inbox", limit, offset, true, std::nullopt, false);
  });
  if (!after) state.SkipWithError("no row at that depth");
  for (auto _ : state) {
    auto page = velmio::store::list_all_filtered(*g.store, "inbox", 200, 0, true, std::nullopt, false, after);
    if (!page || page->empty()) state.SkipWithError("no list_all page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ListAllAfter)
    ->Args({10, 300})
    ->Args({1'000, 200'000})
    ->Args({4'800, 200'000})
    ->Unit(benchmark::kMillisecond);

void BM_FolderPageAfter(benchmark::State& state) {
  const auto& g = store_of(state.range(1));
  const auto after = cursor_at(state.range(0), [&](std::int64_t limit, std::int64_t offset) {
    return velmio::store::list_threads_filtered(*g.store, g.inboxes.front(), limit, offset, true, std::nullopt, false);
  });
  if (!after) state.SkipWithError("no row at that depth");
  for (auto _ : state) {
    auto page = velmio::store::list_threads_filtered(*g.store, g.inboxes.front(), 200, 0, true, std::nullopt, false,
                                                     after);
    if (!page || page->empty()) state.SkipWithError("no folder page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_FolderPageAfter)
    ->Args({2, 300})
    ->Args({1'000, 200'000})
    ->Unit(benchmark::kMillisecond);

void BM_TabCounts(benchmark::State& state) {
  const auto& g = store_of(state.range(0));
  for (auto _ : state) {
    auto counts = velmio::store::tab_counts(*g.store, g.inboxes.front(), true);
    if (!counts) state.SkipWithError("tab counts failed");
    benchmark::DoNotOptimize(counts);
  }
}
BENCHMARK(BM_TabCounts)->Arg(300)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
