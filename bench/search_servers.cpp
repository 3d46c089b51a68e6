// bench_search_servers: the search on the mail server beside the search of stored mail, for an
// account whose server holds far more than the store.
//
//   bench_search_servers [--messages N] [--stored-share K] [--rounds R] [--work DIR]
//
// Writes the benchmark corpus (N messages, 50,000 by default) and lays out its oldest 1/K (a
// tenth by default) as a local Dovecot's INBOX, syncs that into a store file, then gives the
// server the rest of the corpus, so the newest matches are on the server only. Then, R times
// (3 by default) for a common and a rare word, on a fresh copy of that store file and a fresh
// engine:
//   cold   `search_servers` {"text": word}: EXAMINE and UID SEARCH on every folder, the headers of
//          the newest 50 matches not stored yet fetched and stored, up to 25 of their bodies;
//   warm   the same again on the same store: the matches are stored now, only the SEARCH is left;
//   local  `search_mail` {"text": word} on that store, the stored-mail search the command ends with.
// Dovecot runs without a full-text index, as a stock install does: its SEARCH TEXT reads every
// message, and that is most of the cold and warm figures. Its first search (not counted) builds
// its index and cache over the new files.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "corpus.h"
#include "engine/engine.h"
#include "measure.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "store/accounts.h"
#include "store/store.h"
#include "support/dovecot_fixture.h"
#include "support/memory_secret_store.h"

namespace fs = std::filesystem;
using velmio::Engine;
using velmio::Json;
using velmio::Store;

namespace {

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_search_servers: %s\n", why.c_str());
  std::exit(1);
}

// The store's key for this benchmark's throw-away files: they hold only the generated corpus.
constexpr const char* kStoreKey = "5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e";

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Hard links the corpus files [from, to) into the mailbox's cur folder (copies where links can't be).
void give_to_server(const std::vector<fs::path>& files, std::size_t from, std::size_t to, const fs::path& box) {
  fs::create_directories(box / "cur");
  fs::create_directories(box / "new");
  fs::create_directories(box / "tmp");
  for (std::size_t i = from; i < to; ++i) {
    std::error_code ec;
    fs::create_hard_link(files[i], box / "cur" / files[i].filename(), ec);
    if (ec) fs::copy_file(files[i], box / "cur" / files[i].filename(), ec);
    if (ec) die("could not lay out " + files[i].string() + ": " + ec.message());
  }
  if (std::system(("chown -R mail:mail '" + box.string() + "'").c_str()) != 0) die("could not hand the mailbox to Dovecot");
}

struct Opened {
  std::shared_ptr<velmio::testing::MemorySecretStore> secrets;
  std::unique_ptr<Engine> engine;
};

Opened open_engine(const fs::path& db, std::int64_t account_id, const std::string& password) {
  auto store = Store::open_with_key(db, kStoreKey);
  if (!store) die("open store: " + store.error().message());
  Opened o;
  o.secrets = std::make_shared<velmio::testing::MemorySecretStore>();
  if (account_id > 0) (void)o.secrets->set(velmio::secrets::account_secret(account_id), password);
  o.engine = std::make_unique<Engine>(std::move(*store), o.secrets, velmio::Host{});
  return o;
}

Json call(Engine& engine, std::string_view name, Json args) {
  auto r = engine.call(name, std::move(args));
  if (!r) die(std::string(name) + ": " + r.error().message());
  return *r;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::int64_t messages = 50'000;
  std::int64_t share = 10;
  int rounds = 3;
  fs::path work;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--messages") messages = std::atoll(v.c_str());
    else if (k == "--stored-share") share = std::atoll(v.c_str());
    else if (k == "--rounds") rounds = std::atoi(v.c_str());
    else if (k == "--work") work = v;
    else die("usage: bench_search_servers [--messages N] [--stored-share K] [--rounds R] [--work DIR]");
  }
  if (messages < 1 || share < 1 || rounds < 1) die("N, K and R must be positive");
  const bool own_work = work.empty();
  if (own_work) {
    const auto made = velmio::bench::make_work_dir(fs::temp_directory_path(), "velmio-bench-search-servers");
    if (!made) die("mkdtemp");
    work = *made;
  }
  fs::create_directories(work);

  std::printf("== search_servers: the search on the mail server, beside the search of stored mail ==\n");
  velmio::bench::print_build_facts();
  const auto load_at_start = velmio::bench::load_now();
  std::printf("dovecot: %s (no full-text index)\n", velmio::bench::first_line_of("dovecot --version").c_str());

  const fs::path corpus = work / "corpus";
  const auto written = velmio::bench::write_corpus(corpus, {.messages = messages});
  if (!written.error.empty()) die(written.error);
  std::printf("corpus: %s\n", velmio::bench::describe(written.summary).c_str());
  auto files = velmio::bench::maildir_files(corpus);
  std::sort(files.begin(), files.end());  // names sort in arrival order
  const std::size_t stored_part = files.size() / static_cast<std::size_t>(share);

  velmio::testing::Dovecot dovecot;
  if (!dovecot.ok()) die("dovecot: " + dovecot.error());
  const std::string password = "bench-" + std::to_string(::getpid());
  dovecot.add_user("bench", password);
  const fs::path box = dovecot.dir() / "mail" / "bench";
  give_to_server(files, 0, stored_part, box);

  // The stored part: a sync of the oldest messages into a store file, then closed.
  const fs::path base = work / "base.db";
  std::int64_t account_id = 0;
  {
    Opened o = open_engine(base, 0, password);
    auto account = velmio::store::insert_account(o.engine->store(), "bench@example.test", "Bench", "127.0.0.1",
                                                 dovecot.imap_port(), velmio::Security::Plain, "bench");
    if (!account) die("insert_account: " + account.error().message());
    account_id = account->id;
    (void)o.secrets->set(velmio::secrets::account_secret(account_id), password);
    const auto started = std::chrono::steady_clock::now();
    for (int pass = 0; pass < 1000; ++pass) {
      const Json r = call(*o.engine, "sync_account", Json{{"account_id", account_id}, {"quiet_now", true}});
      const auto fresh = r.value("new_messages", 0LL) + r.value("older_saved", 0LL) + r.value("bodies_fetched", 0LL);
      if (!r.value("more_to_download", false) && fresh == 0) break;
    }
    auto stored = o.engine->store().db()->scalar<std::int64_t>("SELECT count(*) FROM messages");
    std::printf("stored: %lld of the corpus's %zu messages (the oldest 1/%lld), synced in %.1f s\n",
                static_cast<long long>(stored ? *stored : -1), files.size(), static_cast<long long>(share),
                seconds_since(started));
  }
  give_to_server(files, stored_part, files.size(), box);
  std::printf("server: all %zu messages; the newest %zu are not stored\n", files.size(), files.size() - stored_part);

  // A round's store: a fresh copy of the stored part.
  const auto fresh = [&](const char* name) {
    const fs::path db = work / name;
    fs::remove(db);
    fs::copy_file(base, db);
    return open_engine(db, account_id, password);
  };
  {
    Opened o = fresh("warm-up.db");
    const auto started = std::chrono::steady_clock::now();
    const Json r = call(*o.engine, "search_servers", Json{{"text", velmio::bench::kRareWord}});
    std::printf("warm-up (not counted; Dovecot indexes the new files): %.1f s, %zu found\n", seconds_since(started),
                r["extra_ids"].size());
  }

  std::printf("\nrounds (seconds; found = ids the servers gave; page = conversations on the answer's page):\n");
  struct Word {
    const char* label;
    const char* word;
    std::vector<double> cold, warm, local;
  };
  Word words[] = {{"common word", velmio::bench::kCommonWord, {}, {}, {}},
                  {"rare word", velmio::bench::kRareWord, {}, {}, {}}};
  for (int round = 1; round <= rounds; ++round) {
    for (auto& w : words) {
      Opened o = fresh("round.db");
      const Json args{{"text", w.word}};
      auto started = std::chrono::steady_clock::now();
      const Json cold = call(*o.engine, "search_servers", args);
      w.cold.push_back(seconds_since(started));
      started = std::chrono::steady_clock::now();
      const Json warm = call(*o.engine, "search_servers", args);
      w.warm.push_back(seconds_since(started));
      started = std::chrono::steady_clock::now();
      const Json local = call(*o.engine, "search_mail", args);
      w.local.push_back(seconds_since(started));
      if (!cold["unreached"].empty()) die(std::string("the server was not reached: ") + cold["unreached"].dump());
      std::printf("  round %d %-11s cold %.3f (found %zu, page %zu)  warm %.3f (found %zu)  local %.4f (page %zu)\n",
                  round, w.label, w.cold.back(), cold["extra_ids"].size(), cold["threads"].size(), w.warm.back(),
                  warm["extra_ids"].size(), w.local.back(), local["threads"].size());
    }
  }
  std::printf("\nmedians over %d rounds (min-max):\n", rounds);
  for (const auto& w : words) {
    const auto c = velmio::bench::spread_of(w.cold), h = velmio::bench::spread_of(w.warm),
               l = velmio::bench::spread_of(w.local);
    std::printf("  %-11s (%s): cold %.3f s (%.3f-%.3f), warm %.3f s (%.3f-%.3f), local %.1f ms (%.1f-%.1f)\n", w.label,
                w.word, c.median, c.min, c.max, h.median, h.min, h.max, l.median * 1e3, l.min * 1e3, l.max * 1e3);
  }
  std::printf("load: at start %s; at end %s\n", velmio::bench::describe(load_at_start).c_str(),
              velmio::bench::describe(velmio::bench::load_now()).c_str());
  if (own_work) fs::remove_all(work);
  return 0;
}
