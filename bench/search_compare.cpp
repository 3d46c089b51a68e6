// bench_search: stored-mail search side by side with notmuch on the same corpus.
//
//   bench_search [--messages N | --corpus MAILDIR] [--reps R] [--warmup W] [--work DIR]
//
// Builds the corpus (20,000 messages by default) into our encrypted store, every body stored,
// through the same parse and insert path a sync uses (bodies in its batches of 200, the search
// indexes merged after, as the sync leaves them), and into a notmuch database (`notmuch new`).
// Then it asks both the same five questions: a common word, a rare word, two words, a sender and a
// word prefix. Our words are prefix terms over subject, people and body without stemming; notmuch
// stems plain words, so its side uses the wildcard form ("word*") and its from: field. The unit is
// the first 50 conversations, newest first, and, separately, the number of matching
// conversations. notmuch runs in its own Python process (its bindings, python3-notmuch2): no
// notmuch code is linked into ours, and its start-up is paid before any timing. Both sides time
// only the library calls, interleaved query by query, after a warm-up.
//
// Before timing, the result sets are compared: the conversations of every match and of the first
// page, named by the corpus conversation of their messages, with the differences printed.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "corpus.h"
#include "measure.h"
#include "parse/parse.h"
#include "classify/derived.h"
#include "classify/purchases.h"
#include "classify/signals.h"
#include "store/store.h"
#include "store/bodies.h"
#include "store/insert.h"
#include "store/search.h"
#include "store/search_merge.h"
#include "store/search_sql.h"
#include "sync/limits.h"

namespace {

namespace fs = std::filesystem;
using velmio::Store;
using velmio::bench::Spread;
using velmio::bench::read_file;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_search: %s\n", why.c_str());
  std::exit(1);
}


double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// ---------------------------------------------------------------- our store

struct Ours {
  std::optional<Store> store;
  std::int64_t folder = 0;
};

// Fills the store the way the sync does: headers parsed and stored in batches of 500 (threading
// included), then every body parsed from the whole message and saved.
void fill_ours(Ours& ours, const fs::path& db_path, const fs::path& corpus) {
  auto opened = Store::open_with_key(db_path, std::string(64, 'b'));
  if (!opened) die("store: " + opened.error().message());
  ours.store.emplace(std::move(*opened));
  std::int64_t account = 0;
  {
    auto conn = ours.store->db();
    auto a = conn->execute(
        "INSERT INTO accounts (email, display_name, imap_host, imap_port, security, username) "
        "VALUES ('me@velmio-bench.example', 'Me', '127.0.0.1', 143, 'plain', 'me')");
    if (!a) die(a.error().message());
    account = conn->last_insert_rowid();
    auto f = conn->execute("INSERT INTO folders (account_id, path, name, role) VALUES (?1, 'INBOX', 'INBOX', 'inbox')",
                           account);
    if (!f) die(f.error().message());
    ours.folder = conn->last_insert_rowid();
  }
  const auto files = velmio::bench::maildir_files(corpus);
  std::vector<velmio::IncomingMessage> batch;
  const auto flush = [&] {
    if (batch.empty()) return;
    auto r = velmio::store::insert_first_look(*ours.store, account, ours.folder, batch);
    if (!r) die("insert: " + r.error().message());
    batch.clear();
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string raw = read_file(files[i]);
    const auto end = raw.find("\n\n");
    const std::string_view header = std::string_view(raw).substr(0, end == std::string::npos ? raw.size() : end + 1);
    velmio::IncomingMessage m;
    m.headers = velmio::parse::parse_headers(header);
    m.signals = velmio::spam::read_signals(header, m.headers.from ? m.headers.from->address : "", {});
    m.purchase = velmio::purchases::is_purchase(m.headers.subject, m.headers.from ? m.headers.from->address : "");
    std::error_code ec;
    m.internal_date = static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(fs::last_write_time(files[i], ec).time_since_epoch()).count());
    m.uid = static_cast<std::uint32_t>(i + 1);
    m.size = static_cast<std::uint32_t>(raw.size());
    m.seen = files[i].filename().string().ends_with("S");
    batch.push_back(std::move(m));
    if (batch.size() == 500) flush();
  }
  flush();
  // Bodies in the sync's download batches: one transaction (and one new index segment) a batch.
  const std::size_t per_batch = velmio::sync::Limits{}.backfill_batch_messages;
  std::vector<velmio::FetchedBody> bodies;
  const auto save = [&] {
    if (bodies.empty()) return;
    auto saved = velmio::store::save_bodies_by_uid(*ours.store, ours.folder, bodies);
    if (!saved) die("body: " + saved.error().message());
    bodies.clear();
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    velmio::FetchedBody b;
    b.uid = static_cast<std::uint32_t>(i + 1);
    b.body = velmio::parse::parse_body(read_file(files[i]));
    b.derived = velmio::derived::of_body(b.body);
    bodies.push_back(std::move(b));
    if (bodies.size() == per_batch) save();
  }
  save();
}

// The search indexes merged as the program leaves them once its syncs are done: the sync merges
// the segments its pass wrote after the pass, within a budget, and the next sync goes on.
void merge_ours(Ours& ours) {
  auto left = velmio::store::merge_search_indexes(*ours.store, std::chrono::hours(24));
  if (!left) die("merge: " + left.error().message());
  if (*left) die("merge: still merging after a day");
}

// The corpus conversations of our result (one message of each stored conversation names it).
std::vector<std::int64_t> our_conversations(const Store& store, const std::vector<velmio::ThreadSummary>& threads) {
  std::vector<std::int64_t> out;
  auto conn = store.db();
  for (const auto& t : threads) {
    auto id = conn->scalar<std::string>("SELECT rfc_id FROM messages WHERE thread_id = ?1 AND rfc_id IS NOT NULL LIMIT 1",
                                        t.thread_id);
    out.push_back(id ? velmio::bench::conversation_of(*id) : -1);
  }
  return out;
}

// ---------------------------------------------------------------- the notmuch process

class Notmuch {
 public:
  Notmuch(const std::string& python, const std::string& helper) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) die("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
      ::execl(python.c_str(), python.c_str(), helper.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~Notmuch() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  nlohmann::json ask(const nlohmann::json& request) {
    const std::string line = request.dump() + "\n";
    std::fputs(line.c_str(), to_);
    std::fflush(to_);
    std::string answer;
    char buf[65536];
    while (std::fgets(buf, sizeof buf, from_)) {
      answer += buf;
      if (!answer.empty() && answer.back() == '\n') break;
    }
    auto j = nlohmann::json::parse(answer, nullptr, false);
    if (j.is_discarded()) die("the notmuch process answered no JSON (is python3-notmuch2 installed?)");
    if (j.contains("error")) die("notmuch: " + j["error"].get<std::string>());
    return j;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// ---------------------------------------------------------------- queries

struct Query {
  const char* name;
  velmio::SearchFilters ours;
  std::string notmuch;
};

std::vector<Query> queries() {
  using namespace velmio::bench;
  std::vector<Query> q;
  velmio::SearchFilters f;
  f.words = {kCommonWord};
  q.push_back({"common word", f, std::string(kCommonWord) + "*"});
  f.words = {kRareWord};
  q.push_back({"rare word", f, std::string(kRareWord) + "*"});
  f.words = {kPairFirst, kPairSecond};
  q.push_back({"two words", f, std::string(kPairFirst) + "* AND " + kPairSecond + "*"});
  f.words.clear();
  f.from = {kBusySender};
  q.push_back({"sender", f, std::string("from:") + kBusySender});
  f.from.clear();
  f.words = {kPrefix};
  q.push_back({"prefix", f, std::string(kPrefix) + "*"});
  return q;
}

std::string sample(const std::vector<std::int64_t>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size() && i < 6; ++i) s.append(i ? " " : "").append(std::to_string(v[i]));
  if (v.size() > 6) s += " ...";
  return s;
}

std::vector<std::int64_t> minus(const std::set<std::int64_t>& a, const std::set<std::int64_t>& b) {
  std::vector<std::int64_t> out;
  for (auto x : a)
    if (!b.contains(x)) out.push_back(x);
  return out;
}

// Why a conversation that notmuch found is not in our result, read back from the corpus through
// our own MIME reader: our words must all occur in one message outside its quoted history ("> "
// lines), while notmuch indexes the quotes too.
std::string why_not_ours(const std::vector<fs::path>& files, std::int64_t conversation,
                         const std::vector<std::string>& words) {
  char tag[32];
  std::snprintf(tag, sizeof tag, ".T%07lldM", static_cast<long long>(conversation));
  const auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  const auto has_all = [&](const std::string& text) {
    for (const auto& w : words)
      if (text.find(lower(w)) == std::string::npos) return false;
    return true;
  };
  bool with_quotes = false;
  for (const auto& f : files) {
    if (f.filename().string().find(tag) == std::string::npos) continue;
    const velmio::Body body = velmio::parse::parse_body(read_file(f));
    const std::string text = lower(body.text.value_or(""));
    std::string own;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (!line.starts_with(">")) own += line + "\n";
    // HTML mail marks its quotes with <blockquote> rather than "> ".
    std::string own_html = lower(body.html.value_or(""));
    for (std::size_t at; (at = own_html.find("<blockquote")) != std::string::npos;) {
      const std::size_t end = own_html.find("</blockquote>", at);
      own_html.erase(at, end == std::string::npos ? std::string::npos : end + 13 - at);
    }
    if (has_all(own) && (!body.html || has_all(own_html))) return "unexplained";
    with_quotes = with_quotes || has_all(text);
  }
  return with_quotes ? "the words meet only through quoted history" : "unexplained";
}

// How the store answers the count of `filters`: the full-text expression of the candidates, whether
// it answers the own-words check itself or each candidate's body is read for it, and the plan.
void print_count_plan(const Store& store, const char* name, const velmio::SearchFilters& filters) {
  auto waiting = store.db()->scalar<std::int64_t>(velmio::store::kOwnUnindexedSql);
  if (!waiting) die(waiting.error().message());
  const auto sql = velmio::store::search_sql(filters, {}, std::numeric_limits<std::int64_t>::max(), *waiting != 0);
  if (!sql) return;
  const char* check = !sql->match         ? "no words to check: "
                      : sql->own_checked ? "own words in the index: "
                                         : "body read per candidate: ";
  std::printf("  %s: %s%s\n", name, check, sql->index_match.value_or("").c_str());
  auto conn = store.reading_db();
  auto st = conn->prepare_uncached("EXPLAIN QUERY PLAN " + sql->all_candidates);
  if (!st) die(st.error().message());
  int i = 0;
  for (const auto& p : sql->candidate_params) std::visit([&](const auto& v) { st->bind(++i, v); }, p);
  auto rows = st->all([](velmio::db::Row& r) { return r.text(3); });
  if (!rows) die(rows.error().message());
  for (const auto& row : *rows) std::printf("    %s\n", row.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows as it happens, also into a file
  std::int64_t messages = 20'000;
  int reps = 30, warmup = 3;
  fs::path corpus, work;
  std::string python = "/usr/bin/python3";  // Debian's, where python3-notmuch2 lives
  std::string helper = VELMIO_SOURCE_DIR "/bench/notmuch_side.py";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--messages") messages = std::atoll(v.c_str());
    else if (k == "--corpus") corpus = v;
    else if (k == "--reps") reps = std::atoi(v.c_str());
    else if (k == "--warmup") warmup = std::atoi(v.c_str());
    else if (k == "--work") work = v;
    else die("usage: bench_search [--messages N | --corpus MAILDIR] [--reps R] [--warmup W] [--work DIR]");
  }
  const bool own_work = work.empty();
  if (own_work) {
    // Both indexes live in memory-backed files where the machine has them (/dev/shm): the
    // comparison is of warm search latency, and building the indexes then costs no disk flushes.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                                                : fs::temp_directory_path();
    const auto made = velmio::bench::make_work_dir(base, "velmio-bench-search");
    if (!made) die("mkdtemp");
    work = *made;
  }
  fs::create_directories(work);

  std::printf("== search: Velmio's stored-mail search vs notmuch ==\n");
  velmio::bench::print_build_facts();
  std::printf("work folder: %s\n", work.c_str());
  std::printf("notmuch: %s (through python3-notmuch2 in a separate process)\n",
              velmio::bench::first_line_of("notmuch --version").c_str());

  if (corpus.empty()) {
    corpus = work / "corpus";
    const auto start = std::chrono::steady_clock::now();
    const auto r = velmio::bench::write_corpus(corpus, {.messages = messages});
    if (!r.error.empty()) die(r.error);
    std::printf("corpus: %lld messages, %lld conversations, %.1f MB (written in %.1f s)\n",
                static_cast<long long>(r.summary.messages), static_cast<long long>(r.summary.conversations),
                static_cast<double>(r.summary.bytes) / 1e6, seconds_since(start));
  } else {
    std::printf("corpus: %zu messages in %s\n", velmio::bench::maildir_files(corpus).size(), corpus.c_str());
  }

  Ours ours;
  {
    const auto start = std::chrono::steady_clock::now();
    fs::create_directories(work / "velmio");
    fill_ours(ours, work / "velmio" / "mail.db", corpus);
    const double filled = seconds_since(start);
    const auto merging = std::chrono::steady_clock::now();
    merge_ours(ours);
    const double merged = seconds_since(merging);
    auto conn = ours.store->db();
    auto cipher = conn->scalar<std::string>("PRAGMA cipher_version");
    auto size = ours.store->database_size();
    std::printf("ours: SQLCipher %s; filled (parse, insert with threading, every body in batches of %zu) in %.1f s, "
                "the indexes merged after in %.1f s; %.1f MB\n",
                cipher ? cipher->c_str() : "unknown", velmio::sync::Limits{}.backfill_batch_messages, filled, merged,
                size ? static_cast<double>(*size) / 1e6 : 0.0);
  }
  {
    const fs::path config = work / "notmuch-config";
    std::ofstream(config) << "[database]\npath=" << (work / "notmuch").string() << "\nmail_root=" << fs::absolute(corpus).string()
                          << "\n[user]\nname=Me\nprimary_email=me@velmio-bench.example\n[new]\ntags=inbox;\nignore=\n"
                          << "[search]\nexclude_tags=\n[maildir]\nsynchronize_flags=false\n";
    fs::create_directories(work / "notmuch");
    const auto m = velmio::bench::run_measured({"notmuch", "--config=" + config.string(), "new", "--quiet"},
                                               (work / "notmuch-new.log").string());
    if (m.exit_code != 0) die("notmuch new failed: " + read_file(work / "notmuch-new.log"));
    std::printf("notmuch: indexed by `notmuch new` in %.1f s\n", m.wall);
  }

  Notmuch nm(python, helper);
  nm.ask({{"op", "open"}, {"config", (work / "notmuch-config").string()}});
  const auto qs = queries();
  constexpr std::int64_t kPage = 50;
  const std::int64_t kAll = std::numeric_limits<std::int64_t>::max();

  // ---- the same answers?
  const auto files = velmio::bench::maildir_files(corpus);
  std::printf("\nresult sets (conversations named by their corpus conversation):\n");
  for (const auto& q : qs) {
    auto all = velmio::store::search_threads(*ours.store, q.ours, {}, kAll, true);
    auto page = velmio::store::search_threads(*ours.store, q.ours, {}, kPage, true);
    if (!all || !page) die("search failed");
    const auto our_all_v = our_conversations(*ours.store, all->threads);
    const auto our_page_v = our_conversations(*ours.store, page->threads);
    const auto theirs = nm.ask({{"op", "sets"}, {"q", q.notmuch}});
    const auto their_all_v = theirs["all"].get<std::vector<std::int64_t>>();
    const auto their_page_v = theirs["page"].get<std::vector<std::int64_t>>();
    const std::set<std::int64_t> our_all(our_all_v.begin(), our_all_v.end()), their_all(their_all_v.begin(), their_all_v.end());
    const std::set<std::int64_t> our_page(our_page_v.begin(), our_page_v.end()), their_page(their_page_v.begin(), their_page_v.end());
    const auto only_ours = minus(our_all, their_all), only_theirs = minus(their_all, our_all);
    std::printf("  %-12s ours %6zu  notmuch %6zu  %s", q.name, our_all.size(), their_all.size(),
                only_ours.empty() && only_theirs.empty() ? "same conversations" : "DIFFERENT");
    if (!only_ours.empty()) std::printf("; only ours %zu: %s", only_ours.size(), sample(only_ours).c_str());
    if (!only_theirs.empty()) {
      std::printf("; only notmuch %zu: %s", only_theirs.size(), sample(only_theirs).c_str());
      if (!q.ours.words.empty()) {
        std::map<std::string, std::size_t> reasons;
        for (auto c : only_theirs) ++reasons[why_not_ours(files, c, q.ours.words)];
        for (const auto& [why, n] : reasons) std::printf(" [%zu: %s]", n, why.c_str());
      }
    }
    auto counted = velmio::store::count_threads(*ours.store, q.ours, {}, true);
    if (!counted || *counted != static_cast<std::int64_t>(all->threads.size())) die("our count differs from our list");
    const auto page_diff = minus(our_page, their_page).size();
    std::printf("; first page: %zu of %zu in common\n", our_page.size() - page_diff, our_page.size());
  }
  std::printf(
      "  why first pages can differ: ours lists conversations by their newest matching message with subject\n"
      "  matches in front; notmuch by each conversation's newest message. Ours also does not match words\n"
      "  that occur only in quoted history (\"> \" lines), so a conversation whose only match is a quote of\n"
      "  an earlier message outside the result can be missing on our side.\n");

  std::printf("\nthe count's candidates (EXPLAIN QUERY PLAN):\n");
  for (const auto& q : qs) print_count_plan(*ours.store, q.name, q.ours);

  // ---- timing, interleaved: ours then notmuch, then the other way round, query by query.
  std::map<std::string, std::vector<double>> ours_page, ours_count, nm_page, nm_count;
  std::map<std::string, std::int64_t> counts_ours, counts_nm;
  for (int rep = -warmup; rep < reps; ++rep) {
    for (const auto& q : qs) {
      const auto run_ours = [&] {
        auto t = std::chrono::steady_clock::now();
        auto page = velmio::store::search_threads(*ours.store, q.ours, {}, kPage, true);
        const double page_ms = seconds_since(t) * 1e3;
        t = std::chrono::steady_clock::now();
        auto count = velmio::store::count_threads(*ours.store, q.ours, {}, true);
        const double count_ms = seconds_since(t) * 1e3;
        if (!page || !count) die("search failed");
        if (rep >= 0) {
          ours_page[q.name].push_back(page_ms);
          ours_count[q.name].push_back(count_ms);
          counts_ours[q.name] = *count;
        }
      };
      const auto run_nm = [&] {
        const auto page = nm.ask({{"op", "page"}, {"q", q.notmuch}});
        const auto count = nm.ask({{"op", "count"}, {"q", q.notmuch}});
        if (rep >= 0) {
          nm_page[q.name].push_back(page["ns"].get<double>() / 1e6);
          nm_count[q.name].push_back(count["ns"].get<double>() / 1e6);
          counts_nm[q.name] = count["count"].get<std::int64_t>();
        }
      };
      if (rep % 2 == 0) run_ours(), run_nm();
      else run_nm(), run_ours();
    }
  }

  std::printf("\nlatency, median over %d repetitions after %d warm-up (min-max), milliseconds:\n", reps, warmup);
  std::printf("  %-12s %-10s | %-22s %-22s %-6s | %-22s %-22s %-6s\n", "query", "notmuch q", "ours: first 50",
              "notmuch: first 50", "ratio", "ours: count", "notmuch: count", "ratio");
  for (const auto& q : qs) {
    const Spread op = velmio::bench::spread_of(ours_page[q.name]), np = velmio::bench::spread_of(nm_page[q.name]);
    const Spread oc = velmio::bench::spread_of(ours_count[q.name]), nc = velmio::bench::spread_of(nm_count[q.name]);
    char a[64], b[64], c[64], d[64];
    std::snprintf(a, sizeof a, "%.2f (%.2f-%.2f)", op.median, op.min, op.max);
    std::snprintf(b, sizeof b, "%.2f (%.2f-%.2f)", np.median, np.min, np.max);
    std::snprintf(c, sizeof c, "%.2f (%.2f-%.2f) =%lld", oc.median, oc.min, oc.max,
                  static_cast<long long>(counts_ours[q.name]));
    std::snprintf(d, sizeof d, "%.2f (%.2f-%.2f) =%lld", nc.median, nc.min, nc.max,
                  static_cast<long long>(counts_nm[q.name]));
    std::printf("  %-12s %-10s | %-22s %-22s %-6.2f | %-22s %-22s %-6.2f\n", q.name, q.notmuch.substr(0, 10).c_str(), a,
                b, np.median > 0 ? op.median / np.median : 0.0, c, d, nc.median > 0 ? oc.median / nc.median : 0.0);
  }
  std::printf("  (ratio = ours / notmuch; the target is <= 1 on every query. Our count is the store's count of\n"
              "  the conversations the unlimited search lists, without making their summaries.)\n");

  ours.store.reset();
  if (own_work) {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  return 0;
}
