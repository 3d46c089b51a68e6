// The store's write path alone, as a sync drives it: messages go in through insert_first_look in
// batches of 200, then each batch's bodies through save_bodies_by_uid, on an encrypted store.
// Every body is a reply of 60-200 words from a 4,000-word vocabulary above the quoted history of
// the message before it, so both full-text indexes see realistic text. Prints one line: the
// messages, the writing's CPU seconds (this process, user + system) and per message, the pages
// the writer wrote, and the file's bytes per message once the log is checkpointed; then, for
// each of six searches (whole words, two- and three-letter prefixes, two words), the conversations
// it counts and the medians of 7 counts and of 7 first pages of 50, wall and this thread's CPU.
// Usage: store_write_bench [--move] [MESSAGES [SQL ...]]: MESSAGES defaults to 20,000; each SQL
// statement runs on the new store before the writing (to try an index setting). Deterministic for
// a size. With --move the written store is turned back into one of the schema before the leaner
// own-words index (rows and all), opened again, and its rows moved to the new index as the program
// does after opening; it prints the opening's wall time, the move's steps (count, slowest, wall and
// CPU of the moving), and the six searches before the first step, halfway and after the last.
#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store_generator.h"
#include "store/bodies.h"
#include "store/search_batch.h"
#include "store/search_merge.h"
#include "store/insert.h"
#include "store/search.h"
#include "store/store.h"

namespace {

using namespace velmio;

[[noreturn]] void die(const CoreError& e) {
  std::fprintf(stderr, "store_write_bench: %s\n", e.message().c_str());
  std::exit(1);
}

using bench::detail::Lcg;

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Pronounceable words of 2-10 letters, a Zipf-like pick so some are common and most are rare.
std::vector<std::string> vocabulary(Lcg& rng) {
  static const char* kSyllables[] = {"ba", "ke", "lo", "mi", "nu", "ra", "se", "ti", "vo", "za", "en", "or",
                                     "ul", "an", "is", "ch", "st", "pr", "de", "mo", "ga", "fe", "hu", "wi"};
  std::vector<std::string> out;
  for (int i = 0; i < 4000; ++i) {
    std::string w;
    const int n = 1 + static_cast<int>(rng.below(4));
    for (int k = 0; k < n; ++k) w += kSyllables[rng.below(24)];
    out.push_back(w);
  }
  return out;
}

std::string sentence_words(Lcg& rng, const std::vector<std::string>& vocab, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    // Squaring a uniform pick favours the front of the list.
    const std::uint32_t r = rng.below(4000);
    out += vocab[(r * r) / 4000];
    out += (i + 1) % 12 == 0 ? ".\n" : " ";
  }
  return out;
}

// Six searches: whole words, two- and three-letter prefixes, two words; each with the
// conversations it counts and the medians of 7 counts and 7 first pages of 50.
void print_searches(const Store& store, const std::vector<std::string>& vocab, const char* label) {
  // Wall time, and the CPU time of this thread (the search runs on it), which a loaded machine
  // moves far less.
  const auto thread_cpu_ms = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  double cpu_median = 0;
  const auto median_ms = [&](auto&& call) {
    std::vector<double> ms, cpu;
    for (int rep = 0; rep < 7; ++rep) {
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = thread_cpu_ms();
      call();
      cpu.push_back(thread_cpu_ms() - c0);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    cpu_median = cpu[3];
    return ms[3];
  };
  // The first words long enough to give prefixes of two, three and four letters.
  std::vector<std::string> longer;
  for (const auto& w : vocab) {
    if (w.size() >= 6) longer.push_back(w);
  }
  const std::vector<std::vector<std::string>> asked = {
      {vocab[0]},           {longer[0].substr(0, 2)}, {longer[1].substr(0, 3)},
      {longer[2].substr(0, 4)}, {vocab[4], vocab[5]},     {longer[3].substr(0, 3), vocab[7]}};
  for (const auto& terms : asked) {
    SearchFilters f;
    f.words = terms;
    std::int64_t count = 0;
    const double count_ms = median_ms([&] {
      auto n = store::count_threads(store, f, {}, true);
      if (!n) die(n.error());
      count = *n;
    });
    const double count_cpu = cpu_median;
    const double page_ms = median_ms([&] {
      auto page = store::search_threads(store, f, {}, 50, true);
      if (!page) die(page.error());
    });
    const double page_cpu = cpu_median;
    std::string shown;
    for (const auto& t : terms) shown += (shown.empty() ? "" : "+") + t;
    std::printf("%ssearch %-16s conversations %6lld count_ms %8.2f first_page_ms %8.2f count_cpu_ms %8.2f "
                "first_page_cpu_ms %8.2f\n",
                label, shown.c_str(), static_cast<long long>(count), count_ms, page_ms, count_cpu, page_cpu);
  }
}

// The own-words index as stores before the leaner one had it, filled from the current one, and
// the file marked as of that schema.
constexpr const char* kBeforeLean[] = {
    "DROP TRIGGER search_own_gone",
    "DROP TRIGGER search_own_now",
    "ALTER TABLE search_index_own RENAME TO search_index_own_lean",
    "CREATE VIRTUAL TABLE search_index_own USING fts5 (subject, people, own, prefix = '2 3', "
    "tokenize = 'unicode61 remove_diacritics 2 categories ''L* N* Co Mn Mc''')",
    "INSERT INTO search_index_own (search_index_own, rank) VALUES ('automerge', 8)",
    "INSERT INTO search_index_own (rowid, subject, people, own) "
    "SELECT rowid, subject, people, own FROM search_index_own_lean",
    "DROP TABLE search_index_own_lean",
    "CREATE TRIGGER search_own_gone AFTER DELETE ON messages BEGIN "
    "DELETE FROM search_index_own WHERE rowid = old.id; DELETE FROM search_own_todo WHERE message_id = old.id; END",
    "CREATE TRIGGER search_own_now AFTER INSERT ON search_later "
    "WHEN new.people IS NOT NULL AND NOT EXISTS (SELECT 1 FROM search_batch) BEGIN "
    "INSERT INTO search_index_own (rowid, subject, people, own) VALUES (new.message_id, new.subject, new.people, ''); "
    "END",
    "PRAGMA user_version = 55",
};

double wall_ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Turns the written store into one of the earlier schema, opens it as the program does and moves
// its own-words rows in the program's steps, timing each.
void move_bench(const std::filesystem::path& file, const std::vector<std::string>& vocab) {
  {
    auto opened = Store::open_with_key(file, std::string(64, 'a'));
    if (!opened) die(opened.error());
    auto conn = opened->db();
    for (const char* step : kBeforeLean) {
      if (auto done = conn->exec(step); !done) die(done.error());
    }
    if (auto r = conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"); !r) die(r.error());
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto opened = Store::open_with_key(file, std::string(64, 'a'));
  if (!opened) die(opened.error());
  std::printf("move open_ms %.1f\n", wall_ms_since(t0));
  const Store& store = *opened;
  print_searches(store, vocab, "before ");
  constexpr std::int64_t kRows = 2000;
  int steps = 0;
  double slowest = 0, wall = 0, cpu = 0;
  bool halfway = false;
  for (;;) {
    const auto s0 = std::chrono::steady_clock::now();
    const double c0 = cpu_seconds();
    auto step = store::move_own_words(*store.db(), kRows);
    if (!step) die(step.error());
    cpu += cpu_seconds() - c0;
    const double ms = wall_ms_since(s0);
    wall += ms;
    ++steps;
    slowest = std::max(slowest, ms);
    if (std::getenv("VELMIO_BENCH_STEPS")) std::printf("move step %d ms %.1f\n", steps, ms);
    if (step->done()) break;
    if (!halfway && step->through * 2 >= step->last) {
      halfway = true;
      print_searches(store, vocab, "halfway ");
    }
  }
  std::printf("move steps %d rows_a_step %lld slowest_step_ms %.1f wall_ms %.0f cpu_s %.3f\n", steps,
              static_cast<long long>(kRows), slowest, wall, cpu);
  print_searches(store, vocab, "after ");
}

}  // namespace

int main(int argc, char** argv) {
  const bool move = argc > 1 && std::string_view(argv[1]) == "--move";
  if (move) {
    --argc;
    ++argv;
  }
  const std::int64_t size = argc > 1 ? std::atoll(argv[1]) : 20'000;
  const auto dir = std::filesystem::temp_directory_path() / ("velmio-write-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::int64_t pages = 0;
  {
    auto opened = Store::open_with_key(dir / "mail.db", std::string(64, 'a'));
    if (!opened) die(opened.error());
    const Store& store = *opened;
    std::int64_t account = 0, folder = 0;
    {
      auto conn = store.db();
      auto r = conn->execute(
          "INSERT INTO accounts (email, display_name, imap_host, imap_port, security, username, sync_id) "
          "VALUES ('me@example.com', 'Me', 'imap.test', 993, 'tls', 'me@example.com', ?1)",
          std::string(32, '0'));
      if (!r) die(r.error());
      account = conn->last_insert_rowid();
      auto f = conn->execute("INSERT INTO folders (account_id, path, name, role) VALUES (?1, 'INBOX', 'INBOX', 'inbox')",
                             account);
      if (!f) die(f.error());
      folder = conn->last_insert_rowid();
      for (int i = 2; i < argc; ++i) {
        if (auto done = conn->exec(argv[i]); !done) die(done.error());
      }
    }
    Lcg rng{static_cast<std::uint64_t>(size) * 7919u + 17u};
    const auto vocab = vocabulary(rng);
    constexpr std::int64_t kBatch = 200;
    const double start = cpu_seconds();
    std::string previous_text;
    for (std::int64_t at = 0; at < size; at += kBatch) {
      std::vector<IncomingMessage> batch;
      std::vector<FetchedBody> bodies;
      for (std::int64_t i = at; i < std::min(size, at + kBatch); ++i) {
        IncomingMessage m;
        m.uid = static_cast<std::uint32_t>(i + 1);
        m.internal_date = 1'700'000'000 + i * 600;
        m.headers.message_id = "m" + std::to_string(i) + "@gen.test";
        const bool reply = i % 8 != 0;
        m.headers.subject = std::string(reply ? "Re: " : "") + sentence_words(rng, vocab, 5);
        m.headers.from = Addr{"Person " + std::to_string(rng.below(300)), "p" + std::to_string(rng.below(300)) + "@mail.test"};
        m.headers.to = {Addr{"Me", "me@example.com"}};
        if (reply) m.headers.in_reply_to = {"m" + std::to_string(i - 1) + "@gen.test"};
        std::string text = sentence_words(rng, vocab, 60 + static_cast<int>(rng.below(140)));
        if (reply && !previous_text.empty()) {
          text += "\nOn Monday, someone wrote:\n";
          std::size_t line = 0;
          for (std::size_t next = 0; line < previous_text.size() && line < 2000; line = next + 1) {
            next = previous_text.find('\n', line);
            if (next == std::string::npos) next = previous_text.size();
            text += "> " + previous_text.substr(line, next - line) + "\n";
          }
        }
        previous_text = text;
        FetchedBody b;
        b.uid = m.uid;
        b.body.text = text;
        b.derived.snippet = text.substr(0, 120);
        bodies.push_back(std::move(b));
        batch.push_back(std::move(m));
      }
      if (auto r = store::insert_first_look(store, account, folder, batch); !r) die(r.error());
      if (auto r = store::save_bodies_by_uid(store, folder, bodies); !r) die(r.error());
    }
    const double cpu = cpu_seconds() - start;
    const auto pages_so_far = [&] {
      int current = 0, high = 0;
      sqlite3_db_status(store.db()->raw(), SQLITE_DBSTATUS_CACHE_WRITE, &current, &high, 0);
      return static_cast<std::int64_t>(current);
    };
    pages = pages_so_far();
    // What searches read during a sync: every segment the writing left, none merged yet.
    print_searches(store, vocab, "unmerged ");
    // The merging the program does after a sync, in its steps.
    {
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = cpu_seconds();
      const std::int64_t p0 = pages_so_far();
      int steps = 0;
      double slowest = 0;
      const char* asked = std::getenv("VELMIO_BENCH_MERGE_PAGES");
      const int merge_pages = asked ? std::atoi(asked) : store::kMergeStepPages;
      for (;;) {
        const auto s0 = std::chrono::steady_clock::now();
        auto worked = store::merge_search_step(*store.db(), merge_pages);
        if (!worked) die(worked.error());
        slowest = std::max(slowest, wall_ms_since(s0));
        if (!*worked) break;
        ++steps;
      }
      std::printf("merge steps %d slowest_step_ms %.1f wall_ms %.0f cpu_s %.3f pages_written %lld\n", steps, slowest,
                  wall_ms_since(t0), cpu_seconds() - c0, static_cast<long long>(pages_so_far() - p0));
    }
    if (auto r = store.db()->exec("PRAGMA wal_checkpoint(TRUNCATE)"); !r) die(r.error());
    print_searches(store, vocab, "");
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(dir / "mail.db", ec);
    std::printf("messages %lld cpu_s %.3f cpu_ms_per_message %.4f pages_written %lld bytes_per_message %.0f\n",
                static_cast<long long>(size), cpu, 1000.0 * cpu / static_cast<double>(size),
                static_cast<long long>(pages), static_cast<double>(bytes) / static_cast<double>(size));
  }
  if (move) {
    Lcg rng{static_cast<std::uint64_t>(size) * 7919u + 17u};
    move_bench(dir / "mail.db", vocabulary(rng));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
