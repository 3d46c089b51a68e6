// What a user waits for on a large store, and the memory it takes. The size is the benchmark
// argument: 200,000 messages for measuring (20,000 for a quick look), 300 as the smoke size CI
// runs. Each benchmark's label names its target:
//   BM_FirstPageOpenStore   the first inbox page on a store opened once (the page asked again and
//                           again, as the app shows it while running): < 10 ms
//   BM_OpenColdFirstPage    opening the store with its files out of the page cache, plus the first
//                           inbox page (a launch): < 150 ms
//   BM_OpenWarmFirstPage    the same with the files cached (the store reopened each time)
//   BM_SearchFirstPage      the first page of conversations for a common word on an open store:
//                           < 50 ms
//   each with peak_kB, the memory it takes: < 150 MB (153,600 kB)
//   BM_PeakMemoryListAndSearch  the memory of paging through ten inbox pages, and of a search
//   BM_ListFoldersCold      every account's folder list with its counts (what the window asks
//                           for at start-up) on a store just opened with its files out of the page
//                           cache; only the lists are timed
//   BM_ListFoldersWarm      the same lists again and again on a store opened once
//
// "Cold" means the store's files are not in the page cache: before each timed open the files are
// flushed (fdatasync) and their cached pages dropped with posix_fadvise(POSIX_FADV_DONTNEED),
// which works per file and without root (unlike /proc/sys/vm/drop_caches).
//
// Memory is the peak resident set (VmHWM) of a fresh process of this program that opens the
// store and does only that operation (`--peak-of OP DIR INBOX`), as the app's own process would
// hold it. Measured inside this process it would read nothing: the heap left resident by
// generating the store serves the operation without the resident set growing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "measure.h"
#include "store_generator.h"
#include "store/folders.h"
#include "store/later.h"
#include "store/lists.h"
#include "store/threads.h"
#include "store/search.h"

namespace {

using velmio::Store;
using velmio::bench::drop_cached_pages;
using velmio::bench::status_kb;
using velmio::bench::GeneratedStore;

const std::string kKey(64, 'a');
constexpr int kPages = 10;  // the pages BM_PeakMemoryListAndSearch goes through

const GeneratedStore& store_of(std::int64_t size) {
  return velmio::bench::generated_store_of(size, [](GeneratedStore& g) {
    // Everything into the main file, so the open reads what a relaunch reads.
    if (!g.store->db()->exec("PRAGMA wal_checkpoint(TRUNCATE)")) std::abort();
  });
}

// Inbox pages from the first on, 50 conversations each. Returns an error text, empty on success.
std::string inbox_pages(const Store& s, std::int64_t inbox, int pages) {
  for (int p = 0; p < pages; ++p) {
    auto page = velmio::store::list_threads_filtered(s, inbox, 50, p * 50, true, std::nullopt, false);
    if (!page) return page.error().message();
    if (p == 0 && page->empty()) return "no inbox page";
    benchmark::DoNotOptimize(page);
  }
  return {};
}

// The first page of conversations for a word in 30% of the messages (their bodies).
std::string search_first_page(const Store& s) {
  velmio::SearchFilters filters;
  filters.words = {"budget"};
  auto found = velmio::store::search_threads(s, filters, {}, 50, true);
  if (!found) return found.error().message();
  if (found->threads.empty()) return "nothing found";
  benchmark::DoNotOptimize(found);
  return {};
}

// The child side of --peak-of: opens the store, does `op`, prints its own peak ("peak_kB N").
int peak_of_operation(const std::string& op, const std::filesystem::path& dir, std::int64_t inbox) {
  auto s = Store::open_with_key(dir / "mail.db", kKey);
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().message().c_str());
    return 1;
  }
  std::string error;
  if (op == "open-page") error = inbox_pages(*s, inbox, 1);
  else if (op == "page-again")  // the open store asked for its first page many times
    for (int i = 0; i < 20 && error.empty(); ++i) error = inbox_pages(*s, inbox, 1);
  else if (op == "list") error = inbox_pages(*s, inbox, kPages);
  else if (op == "search") error = search_first_page(*s);
  else error = "unknown operation " + op;
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("peak_kB %ld\n", status_kb("VmHWM:"));
  return 0;
}

// The peak of a fresh process doing `op` on the store (kB); 0 (and the benchmark skipped) when it
// failed.
long peak_in_own_process(benchmark::State& state, const char* op, const GeneratedStore& g) {
  const auto m = velmio::bench::run_measured(
      {"/proc/self/exe", "--peak-of", op, g.dir.string(), std::to_string(g.inboxes.front())});
  long kb = 0;
  if (m.exit_code != 0 || std::sscanf(m.out.c_str(), "peak_kB %ld", &kb) != 1 || kb <= 0) {
    state.SkipWithError((std::string("measuring the memory of ") + op + " failed").c_str());
    return 0;
  }
  return kb;
}

// Takes the memory of `peak_op` first, then times `op`. `setup`, when given, runs before each
// run, outside the timing. `op` returns an error text, empty on success.
void measured(benchmark::State& state, const GeneratedStore& g, const char* target, const char* peak_op,
              const std::function<void()>& setup, const std::function<std::string()>& op) {
  if (setup) setup();
  const long peak_kb = peak_in_own_process(state, peak_op, g);
  if (peak_kb == 0) return;
  for (auto _ : state) {
    if (setup) {
      state.PauseTiming();
      setup();
      state.ResumeTiming();
    }
    if (const std::string e = op(); !e.empty()) {
      state.SkipWithError(e.c_str());
      break;
    }
  }
  state.counters["peak_kB"] = static_cast<double>(peak_kb);
  state.SetLabel(target);
}

void open_and_first_page(benchmark::State& state, bool cold) {
  const auto& g = store_of(state.range(0));
  const auto path = g.dir / "mail.db";
  measured(
      state, g, cold ? "target < 150 ms, peak < 150 MB" : "reopened each time; peak < 150 MB", "open-page",
      cold ? std::function<void()>([&] { drop_cached_pages(g.dir); }) : std::function<void()>(),
      [&]() -> std::string {
        auto s = Store::open_with_key(path, kKey);
        if (!s) return s.error().message();
        return inbox_pages(*s, g.inboxes.front(), 1);
      });
}

void BM_OpenColdFirstPage(benchmark::State& state) { open_and_first_page(state, true); }
void BM_OpenWarmFirstPage(benchmark::State& state) { open_and_first_page(state, false); }
BENCHMARK(BM_OpenColdFirstPage)->Arg(300)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWarmFirstPage)->Arg(300)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

// The store opened once, as the running app holds it; the page asked many times.
void BM_FirstPageOpenStore(benchmark::State& state) {
  const auto& g = store_of(state.range(0));
  auto s = Store::open_with_key(g.dir / "mail.db", kKey);
  if (!s) {
    state.SkipWithError(s.error().message().c_str());
    return;
  }
  measured(state, g, "target < 10 ms, peak < 150 MB", "page-again", {},
           [&] { return inbox_pages(*s, g.inboxes.front(), 1); });
}
BENCHMARK(BM_FirstPageOpenStore)->Arg(300)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

// A search's first page on a store opened once.
void BM_SearchFirstPage(benchmark::State& state) {
  const auto& g = store_of(state.range(0));
  auto s = Store::open_with_key(g.dir / "mail.db", kKey);
  if (!s) {
    state.SkipWithError(s.error().message().c_str());
    return;
  }
  measured(state, g, "target < 50 ms, peak < 150 MB", "search", {}, [&] { return search_first_page(*s); });
}
BENCHMARK(BM_SearchFirstPage)->Arg(300)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

// The memory of paging through the inbox and of searching for a common word, each taken once in
// its own fresh process and reported as counters (kB); the time is that of doing both on the
// store opened once.
void BM_PeakMemoryListAndSearch(benchmark::State& state) {
  const auto& g = store_of(state.range(0));
  const long list_kb = peak_in_own_process(state, "list", g);
  const long search_kb = peak_in_own_process(state, "search", g);
  if (list_kb == 0 || search_kb == 0) return;
  for (auto _ : state) {
    std::string e = inbox_pages(*g.store, g.inboxes.front(), kPages);
    if (e.empty()) e = search_first_page(*g.store);
    if (!e.empty()) {
      state.SkipWithError(e.c_str());
      break;
    }
  }
  state.counters["list_peak_kB"] = static_cast<double>(list_kb);
  state.counters["search_peak_kB"] = static_cast<double>(search_kb);
  state.SetLabel("target: peak < 150 MB");
}
BENCHMARK(BM_PeakMemoryListAndSearch)->Arg(300)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

// Every account's folder list with its counts, unread per conversation as the window shows them.
std::string all_folder_lists(const Store& s) {
  for (std::int64_t account = 1; account <= velmio::bench::kAccounts; ++account) {
    auto folders = velmio::store::list_folders(s, account);
    if (!folders) return folders.error().message();
    if (folders->empty()) return "no folders";
    benchmark::DoNotOptimize(folders);
  }
  return {};
}

void BM_ListFoldersCold(benchmark::State& state) {
  const auto& g = store_of(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    drop_cached_pages(g.dir);
    std::optional<Store> s;
    if (auto opened = Store::open_with_key(g.dir / "mail.db", kKey)) s.emplace(std::move(*opened));
    state.ResumeTiming();
    const std::string e = s ? all_folder_lists(*s) : "the store did not open";
    state.PauseTiming();
    s.reset();  // closing is not part of the lists
    state.ResumeTiming();
    if (!e.empty()) {
      state.SkipWithError(e.c_str());
      break;
    }
  }
}
BENCHMARK(BM_ListFoldersCold)->Arg(300)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

void BM_ListFoldersWarm(benchmark::State& state) {
  const auto& g = store_of(state.range(0));
  auto s = Store::open_with_key(g.dir / "mail.db", kKey);
  if (!s) {
    state.SkipWithError(s.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    if (const std::string e = all_folder_lists(*s); !e.empty()) {
      state.SkipWithError(e.c_str());
      break;
    }
  }
}
BENCHMARK(BM_ListFoldersWarm)->Arg(300)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

// ---- the Later views: 2,000 marked conversations (500 each muted, snoozed, waiting for a
// reply and pinned), one message in 50 marked as a purchase and one in 100 with a due date
// within the deadline window. Written once per store; the lists and counts run on the open store.
void mark_later(const Store& s) {
  auto conn = s.db();
  auto marked = conn->scalar<std::int64_t>("SELECT COUNT(*) FROM thread_marks");
  if (!marked) std::abort();
  if (*marked >= 2000) return;
  const std::int64_t now = velmio::store::now_seconds();
  const char* const marks[] = {"muted = 1 + 0 * ?1", "snooze_until = ?1 + 86400 + rowid",
                               "follow_at = ?1 + 86400 + rowid", "pinned = 1 + 0 * ?1"};
  if (!conn->exec("INSERT OR IGNORE INTO thread_marks (account_id, thread_id) SELECT account_id, thread_id "
                  "FROM messages GROUP BY account_id, thread_id ORDER BY MAX(date) DESC LIMIT 2000"))
    std::abort();
  for (int i = 0; i < 4; ++i) {
    auto one = conn->execute(std::string("UPDATE thread_marks SET ") + marks[i] +
                                 " WHERE rowid IN (SELECT rowid FROM thread_marks ORDER BY rowid LIMIT 500 OFFSET " +
                                 std::to_string(i * 500) + ")",
                             now);
    if (!one) std::abort();
  }
  if (!conn->exec("UPDATE messages SET purchase = (id % 50 = 0)")) std::abort();
  if (!conn->execute("UPDATE messages SET due_at = ?1 + (id % 20) * 86400 WHERE id % 100 = 0", now)) std::abort();
}

// The generated store of the run's size with the Later marks on it; nullopt (the run skipped)
// when it does not open.
std::optional<Store> marked_store(benchmark::State& state) {
  const auto& g = store_of(state.range(0));
  auto s = Store::open_with_key(g.dir / "mail.db", kKey);
  if (!s) {
    state.SkipWithError(s.error().message().c_str());
    return std::nullopt;
  }
  mark_later(*s);
  return std::move(*s);
}

void BM_LaterList(benchmark::State& state, const char* kind) {
  auto s = marked_store(state);
  if (!s) return;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto list = velmio::store::list_marked(*s, kind, velmio::store::now_seconds());
    if (!list) {
      state.SkipWithError(list.error().message().c_str());
      return;
    }
    rows = list->size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK_CAPTURE(BM_LaterList, muted, "muted")->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LaterList, snoozed, "snoozed")->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LaterList, reminders, "reminders")->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LaterList, no_reply, "no_reply")->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LaterList, deadlines, "deadlines")->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LaterList, purchases, "purchases")->Arg(200'000)->Unit(benchmark::kMillisecond);

void BM_LaterCounts(benchmark::State& state) {
  auto s = marked_store(state);
  if (!s) return;
  for (auto _ : state) {
    auto counts = velmio::store::later_counts(*s);
    if (!counts) {
      state.SkipWithError(counts.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(counts);
  }
}
BENCHMARK(BM_LaterCounts)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--peak-of") return peak_of_operation(argv[2], argv[3], std::atoll(argv[4]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
