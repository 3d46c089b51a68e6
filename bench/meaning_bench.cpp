// Search by meaning on a generated encrypted store (store_generator.h): every message given a
// quantised vector from a fixed-seed generator, with planted near neighbours of the query, at 384
// and 512 dimensions. Beside it, in the same run and on the same vectors: the same exact scan over
// 32-bit float blobs in a second table of the same store (what storing floats would cost), FAISS's
// exact inner-product index over the floats in memory (the compute floor, with the memory it
// holds), and the word search's first page for scale.
//
//   meaning_bench [--messages N] [--dims 384,512] [--reps 20] [--no-cold]
//
// Figures: the median and the worst of `reps` searches (wall, and the thread's CPU), warm (the
// file in the OS cache) and after a cold open (the store's files dropped from the page cache,
// then opened, then searched: only the search is timed), without folders and with the readable
// folders; the memory a search adds (VmHWM of a fresh process of this program, before and after
// one search); one background run of 50 with an embedder that costs nothing, with every message
// queued and with none queued. Goals are printed beside the figures and never checked: CI runs a
// small size as a smoke test.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <faiss/IndexFlat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "measure.h"
#include "newmail/meanings.h"
#include "store/folders.h"
#include "store/meanings.h"
#include "store/search.h"
#include "store_generator.h"

namespace {

using velmio::Store;
using velmio::bench::GeneratedStore;
using velmio::bench::drop_cached_pages;
using velmio::bench::spread_of;
using velmio::bench::status_kb;

const std::string kKey(64, 'a');
constexpr int kPlanted = 12;  // near neighbours of the query, cosines from 0.95 down to 0.5

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "meaning_bench: %s\n", what.c_str());
  std::exit(1);
}

// A fixed-seed normal generator (Box-Muller over a 64-bit LCG).
struct Normal {
  std::uint64_t s;
  double uniform() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(s >> 11) + 0.5) / 9007199254740992.0;
  }
  float next() { return static_cast<float>(std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform())); }
};

void normalise(std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += double(x) * x;
  const double w = std::sqrt(s);
  for (float& x : v) x = static_cast<float>(x / w);
}

std::vector<float> query_of(int dims) {
  Normal n{4242};
  std::vector<float> q(dims);
  for (float& x : q) x = n.next();
  normalise(q);
  return q;
}

// The vectors of every message, in message id order: a direction shared by all mail (real
// sentence vectors are never centred: unrelated mail scores 0.2 to 0.3), noise, and kPlanted of
// them near the query.
std::vector<std::vector<float>> vectors_of(std::int64_t count, int dims) {
  Normal n{1234567u + static_cast<std::uint64_t>(dims)};
  const std::vector<float> q = query_of(dims);
  std::vector<float> common(dims);
  for (float& x : common) x = n.next();
  normalise(common);
  std::vector<std::vector<float>> out(static_cast<std::size_t>(count), std::vector<float>(dims));
  const std::int64_t stride = std::max<std::int64_t>(1, count / kPlanted);
  for (std::int64_t i = 0; i < count; ++i) {
    auto& v = out[static_cast<std::size_t>(i)];
    const bool planted = i % stride == stride / 2 && i / stride < kPlanted;
    const double want = 0.95 - 0.45 * static_cast<double>(i / stride) / (kPlanted - 1);  // planted: its cosine
    for (int d = 0; d < dims; ++d) v[d] = n.next() / std::sqrt(static_cast<float>(dims));
    normalise(v);
    for (int d = 0; d < dims; ++d)
      v[d] = planted ? static_cast<float>(want * q[d] + std::sqrt(1 - want * want) * v[d]) : 0.5f * common[d] + v[d];
    normalise(v);
  }
  return out;
}

// Each message gets its vector: quantised in `meanings`, as floats in `meanings_float`. Written
// in transactions of a few thousand rows, so the write-ahead log stays small.
void fill(const Store& store, const std::vector<std::vector<float>>& vectors) {
  auto conn = store.db();
  if (auto r = conn->exec("DELETE FROM meanings; DELETE FROM meaning_todo; DROP TABLE IF EXISTS meanings_float;"
                          "CREATE TABLE meanings_float (message_id INTEGER PRIMARY KEY, vector BLOB NOT NULL);"
                          "PRAGMA wal_checkpoint(TRUNCATE);");
      !r)
    die(r.error().message());
  std::vector<std::int64_t> ids;
  {
    auto st = conn->prepare("SELECT id FROM messages ORDER BY id");
    if (!st || !st->each([&](velmio::db::Row& r) { ids.push_back(r.i64(0)); })) die("message ids");
  }
  if (ids.size() != vectors.size()) die("one vector per message");
  constexpr std::size_t kRows = 5000;
  for (std::size_t from = 0; from < ids.size(); from += kRows) {
    auto tx = conn->begin();
    if (!tx) die(tx.error().message());
    for (std::size_t i = from; i < std::min(ids.size(), from + kRows); ++i) {
      const auto bytes = velmio::newmail::quantise(vectors[i]);
      std::vector<std::uint8_t> floats(vectors[i].size() * sizeof(float));
      std::memcpy(floats.data(), vectors[i].data(), floats.size());
      if (!conn->execute("INSERT INTO meanings (message_id, vector) VALUES (?1, ?2)", ids[i], bytes) ||
          !conn->execute("INSERT INTO meanings_float (message_id, vector) VALUES (?1, ?2)", ids[i], floats))
        die("filling the vectors");
    }
    if (auto r = tx->commit(); !r) die(r.error().message());
    if (!conn->exec("PRAGMA wal_checkpoint(TRUNCATE)")) die("checkpoint");
  }
}

// The same exact scan over float blobs: a dot product in eight partial sums (the compiler makes
// them vector lanes), the best `limit` at 0.45 or more kept while reading.
std::size_t float_scan(const Store& store, const std::vector<float>& q, std::size_t limit) {
  auto conn = store.reading_db();
  auto st = conn->prepare("SELECT message_id, vector FROM meanings_float");
  if (!st) die(st.error().message());
  std::vector<std::pair<float, std::int64_t>> best;  // a min-heap on the similarity
  const auto worse = [](const auto& a, const auto& b) { return a.first > b.first; };
  const std::size_t n = q.size();
  std::vector<float> v(n);
  auto done = st->each([&](velmio::db::Row& r) {
    const auto bytes = r.blob_view(1);
    if (!bytes || bytes->size() != n * sizeof(float)) return;
    std::memcpy(v.data(), bytes->data(), bytes->size());
    float part[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
      for (int k = 0; k < 8; ++k) part[k] += q[i + k] * v[i + k];
    float s = 0;
    for (float p : part) s += p;
    for (; i < n; ++i) s += q[i] * v[i];
    if (s < 0.45f) return;
    if (best.size() < limit) {
      best.emplace_back(s, r.i64(0));
      std::push_heap(best.begin(), best.end(), worse);
    } else if (s > best.front().first) {
      std::pop_heap(best.begin(), best.end(), worse);
      best.back() = {s, r.i64(0)};
      std::push_heap(best.begin(), best.end(), worse);
    }
  });
  if (!done) die(done.error().message());
  return best.size();
}

double thread_cpu() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Timed {
  velmio::bench::Spread wall, cpu;
};

// `reps` runs of `op` (after `before`, untimed), in milliseconds.
Timed timed(int reps, const std::function<void()>& op, const std::function<void()>& before = {}) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < reps; ++i) {
    if (before) before();
    const double c0 = thread_cpu();
    const auto t0 = std::chrono::steady_clock::now();
    op();
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back((thread_cpu() - c0) * 1000);
  }
  return {spread_of(wall), spread_of(cpu)};
}

std::vector<std::int64_t> readable_folders(const Store& store) {
  auto conn = store.reading_db();
  auto st = conn->prepare("SELECT id FROM folders WHERE role NOT IN ('junk', 'trash', 'drafts') ORDER BY id");
  std::vector<std::int64_t> out;
  if (!st || !st->each([&](velmio::db::Row& r) { out.push_back(r.i64(0)); })) die("folders");
  return out;
}

velmio::newmail::MeaningFound search(const Store& store, const std::vector<float>& q, bool folders) {
  const velmio::Embedder embed = [&q](std::string_view) { return std::optional<std::vector<float>>(q); };
  std::optional<std::vector<std::int64_t>> set;
  if (folders) set = readable_folders(store);
  auto found = velmio::newmail::search_meaning(store, embed, "", "money back", set);
  if (!found) die(found.error().message());
  return *found;
}

// The child side: opens the store, then one search; prints the peak it added.
int peak_of_search(const std::filesystem::path& dir, int dims, bool folders) {
  auto s = Store::open_with_key(dir / "mail.db", kKey);
  if (!s) die(s.error().message());
  const auto q = query_of(dims);
  const std::vector<std::int64_t> set = readable_folders(*s);  // the folder list read before the mark
  const long before = status_kb("VmHWM:");
  const auto found = search(*s, q, folders);
  std::printf("added_kB %ld found %zu\n", status_kb("VmHWM:") - before, found.ids.size());
  return 0;
}

long peak_added_kb(const GeneratedStore& g, int dims, bool folders) {
  const auto m = velmio::bench::run_measured(
      {"/proc/self/exe", "--peak-of", g.dir.string(), std::to_string(dims), folders ? "1" : "0"});
  long kb = -1;
  if (m.exit_code != 0 || std::sscanf(m.out.c_str(), "added_kB %ld", &kb) != 1) die("measuring a search's memory");
  return kb;
}

// The plan of a statement, one detail line after another.
std::string plan_of(const Store& store, const std::string& sql) {
  auto conn = store.reading_db();
  auto st = conn->prepare_uncached("EXPLAIN QUERY PLAN " + sql);
  std::string out;
  if (!st || !st->each([&](velmio::db::Row& r) { out += (out.empty() ? "" : "; ") + r.text(3); })) return "(no plan)";
  return out;
}

void row(const char* figure, const Timed& t, const char* goal) {
  std::printf("| %s | %.1f / %.1f ms | %.1f / %.1f ms | %s |\n", figure, t.wall.median, t.wall.max, t.cpu.median,
              t.cpu.max, goal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--peak-of") == 0)
    return peak_of_search(argv[2], std::atoi(argv[3]), std::strcmp(argv[4], "1") == 0);
  std::int64_t messages = 200'000;
  std::vector<int> dims_list = {384, 512};
  int reps = 20;
  bool cold = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--messages" && i + 1 < argc) messages = std::atoll(argv[++i]);
    else if (a == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
    else if (a == "--no-cold") cold = false;
    else if (a == "--dims" && i + 1 < argc) {
      dims_list.clear();
      for (std::string d, all = argv[++i]; !all.empty();) {
        const auto comma = all.find(',');
        d = all.substr(0, comma);
        dims_list.push_back(std::atoi(d.c_str()));
        all = comma == std::string::npos ? "" : all.substr(comma + 1);
      }
    } else {
      std::fprintf(stderr, "usage: meaning_bench [--messages N] [--dims 384,512] [--reps 20] [--no-cold]\n");
      return 2;
    }
  }

  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a run stopped part way keeps its lines
  velmio::bench::print_build_facts();
  std::printf("load at start: %s\n", velmio::bench::describe(velmio::bench::load_now()).c_str());
  GeneratedStore g;
  velmio::bench::generate_store(g, messages);
  std::printf("store: %lld messages\n", static_cast<long long>(g.messages));
  const Store& store = *g.store;

  for (int dims : dims_list) {
    const auto q = query_of(dims);
    const auto vectors = vectors_of(g.messages, dims);
    fill(store, vectors);
    std::printf("\n%d dimensions (load %s)\n\n", dims, velmio::bench::describe(velmio::bench::load_now()).c_str());
    std::printf("| figure | wall median / worst | CPU median / worst | goal |\n|---|---|---|---|\n");

    const auto plain = search(store, q, false);
    const auto limited = search(store, q, true);
    std::printf("(found %zu without folders, %zu with them; the best scores %.3f)\n", plain.ids.size(),
                limited.ids.size(), plain.scores && !plain.scores->empty() ? plain.scores->front() : 0.0f);
    const Timed warm = timed(reps, [&] { search(store, q, false); });
    const Timed warm_folders = timed(reps, [&] { search(store, q, true); });
    const Timed floats = timed(reps, [&] { float_scan(store, q, 60); });
    row("`search_meaning`, warm, no folders", warm, dims == 384 ? "< 300 ms" : "-");
    row("`search_meaning`, warm, the readable folders", warm_folders, dims == 384 ? "< 450 ms" : "-");
    row("the same scan over float blobs, warm", floats, "-");
    std::printf("| bytes / floats, warm medians | %.2f | %.2f | <= 0.35 |\n", warm.wall.median / floats.wall.median,
                warm.cpu.median / floats.cpu.median);
    if (cold) {
      std::optional<Store> reopened;
      const auto open_cold = [&] {
        reopened.reset();
        drop_cached_pages(g.dir);
        auto s = Store::open_with_key(g.dir / "mail.db", kKey);
        if (!s) die(s.error().message());
        reopened.emplace(std::move(*s));
      };
      row("`search_meaning` after a cold open, no folders", timed(reps, [&] { search(*reopened, q, false); }, open_cold), "-");
      row("`search_meaning` after a cold open, the readable folders",
          timed(reps, [&] { search(*reopened, q, true); }, open_cold), "-");
      row("the float-blob scan after a cold open", timed(reps, [&] { float_scan(*reopened, q, 60); }, open_cold), "-");
      reopened.reset();
    }
    std::printf("| memory a search adds, no folders / the readable folders | %ld / %ld kB | | < 20 MB |\n",
                peak_added_kb(g, dims, false), peak_added_kb(g, dims, true));

    {
      const long rss0 = status_kb("VmRSS:");
      faiss::IndexFlatIP index(dims);
      std::vector<float> all(vectors.size() * static_cast<std::size_t>(dims));
      for (std::size_t i = 0; i < vectors.size(); ++i) std::copy(vectors[i].begin(), vectors[i].end(), all.begin() + i * dims);
      index.add(static_cast<faiss::Index::idx_t>(vectors.size()), all.data());
      all.clear();
      all.shrink_to_fit();
      const long held = status_kb("VmRSS:") - rss0;
      std::vector<float> d(60);
      std::vector<faiss::Index::idx_t> l(60);
      row("FAISS IndexFlatIP over the floats in memory, 60 best", timed(reps, [&] { index.search(1, q.data(), 60, d.data(), l.data()); }), "-");
      std::printf("| memory the FAISS index holds | %ld kB | | - |\n", held);
    }

    // A run of 50 with an embedder that costs nothing: the store's part of a run.
    const velmio::Embedder zero = [dims](std::string_view) { return std::optional<std::vector<float>>(std::vector<float>(dims, 1.0f)); };
    std::atomic<bool> running{false};
    const auto queue_all = [&] {
      if (!store.db()->exec("INSERT OR IGNORE INTO meaning_todo SELECT id FROM messages")) die("queueing");
    };
    std::int64_t handled = 0;
    const Timed full_queue = timed(std::min(reps, 5), [&] {
      auto r = velmio::newmail::work_out_meanings(store, zero, "", running);
      if (!r) die(r.error().message());
      handled = *r;
    }, queue_all);
    if (!store.db()->exec("DELETE FROM meaning_todo")) die("emptying the queue");
    const Timed empty_queue = timed(reps, [&] {
      if (!velmio::newmail::work_out_meanings(store, zero, "", running)) die("a run");
    });
    char what[128];
    std::snprintf(what, sizeof what, "a run of 50, every message queued (%lld handled: those with a body)",
                  static_cast<long long>(handled));
    row(what, full_queue, "-");
    std::printf("(the batch's plan: %s)\n",
                plan_of(store, "SELECT m.id, m.subject || '. ' || COALESCE(b.text, m.snippet) FROM messages m JOIN bodies b ON "
                               "b.message_id = m.id WHERE m.id IN (SELECT n.id FROM meaning_todo t JOIN messages n ON n.id = "
                               "t.message_id JOIN folders f ON f.id = n.folder_id WHERE f.role NOT IN ('junk', 'trash', "
                               "'drafts') ORDER BY n.date DESC LIMIT 50)")
                    .c_str());
    row("a run, nothing queued", empty_queue, "-");
    // Statistics of every table, with the queue empty (a sampled ANALYZE, as the store's refresh runs).
    if (!store.db()->exec("PRAGMA analysis_limit = 1000; ANALYZE")) die("statistics");
    row("a run, nothing queued, with the planner's statistics", timed(reps, [&] {
          if (!velmio::newmail::work_out_meanings(store, zero, "", running)) die("a run");
        }), "-");
    queue_all();
    row("a run of 50, every message queued, with the planner's statistics", timed(std::min(reps, 5), [&] {
          if (!velmio::newmail::work_out_meanings(store, zero, "", running)) die("a run");
        }, queue_all), "-");
    if (!store.db()->exec("DELETE FROM meaning_todo; DROP TABLE IF EXISTS sqlite_stat1; DROP TABLE IF EXISTS sqlite_stat4"))
      die("dropping the statistics");

    velmio::SearchFilters words;
    words.words = {"budget"};
    row("`search_mail`'s first page for a common word, for scale", timed(reps, [&] {
          if (!velmio::store::search_threads(store, words, {}, 50, true)) die("search_mail");
        }), "-");
  }
  std::printf("\nload at end: %s\n", velmio::bench::describe(velmio::bench::load_now()).c_str());
  return 0;
}
