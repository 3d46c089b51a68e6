// A generated encrypted mail store for benchmarks: three accounts with an inbox, a sent folder
// and an archive each, conversations of 1 to 30 messages spread over two years, 30% of the
// messages with a body. Messages go in through the real insert path (threading included), in
// sync-sized batches, and the time that took is kept. Deterministic for a given size.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "store/store.h"
#include "store/insert.h"
#include "classify/spam.h"

namespace velmio::bench {

inline constexpr std::int64_t kNewest = 1'767'225'600;  // the newest mail of the store
inline constexpr int kAccounts = 3;

struct GeneratedStore {
  std::filesystem::path dir;  // removed by the destructor
  std::optional<Store> store;
  std::vector<std::int64_t> inboxes;  // one per account, in account order
  std::int64_t messages = 0;
  double insert_seconds = 0;  // inserting and threading only (bodies and set-up excluded)

  GeneratedStore() = default;
  GeneratedStore(const GeneratedStore&) = delete;
  GeneratedStore& operator=(const GeneratedStore&) = delete;
  ~GeneratedStore() {
    store.reset();
    if (!dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }
};

namespace detail {

[[noreturn]] inline void die(const CoreError& e) {
  std::fprintf(stderr, "generating the store failed: %s\n", e.message().c_str());
  std::abort();
}

// A small fixed generator: the same store for the same size on every machine.
struct Lcg {
  std::uint64_t s;
  std::uint32_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(s >> 33);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

}  // namespace detail

// Builds the store of `size` messages in a new temporary folder.
inline void generate_store(GeneratedStore& out, std::int64_t size) {
  static int serial = 0;
  out.dir = std::filesystem::temp_directory_path() /
            ("velmio-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
  std::filesystem::create_directories(out.dir);
  auto opened = Store::open_with_key(out.dir / "mail.db", std::string(64, 'a'));
  if (!opened) detail::die(opened.error());
  out.store.emplace(std::move(*opened));
  const Store& store = *out.store;

  struct Box {
    std::int64_t account = 0, inbox = 0, sent = 0, archive = 0;
    std::string me;
  };
  std::vector<Box> boxes;
  {
    auto conn = store.db();
    for (int a = 1; a <= kAccounts; ++a) {
      Box b;
      b.me = "me" + std::to_string(a) + "@example.com";
      auto r = conn->execute(
          // Every account made through the core carries a sync id; a fixed one keeps the store the same
          // from run to run.
          "INSERT INTO accounts (email, display_name, imap_host, imap_port, security, username, sync_id) "
          "VALUES (?1, 'Me', 'imap.test', 993, 'tls', ?1, ?2)",
          b.me, std::string(31, '0') + std::to_string(a));
      if (!r) detail::die(r.error());
      b.account = conn->last_insert_rowid();
      for (const char* role : {"inbox", "sent", "archive"}) {
        auto f = conn->execute("INSERT INTO folders (account_id, path, name, role) VALUES (?1, ?2, ?2, ?2)", b.account,
                               std::string(role));
        if (!f) detail::die(f.error());
        const auto id = conn->last_insert_rowid();
        (std::string_view(role) == "inbox" ? b.inbox : std::string_view(role) == "sent" ? b.sent : b.archive) = id;
      }
      boxes.push_back(b);
      out.inboxes.push_back(b.inbox);
    }
  }

  // Conversations, round-robin over the accounts, each message into inbox, sent or archive.
  struct Pending {
    std::vector<IncomingMessage> batch;
    std::uint32_t uid = 0;
  };
  std::vector<std::vector<Pending>> pending(boxes.size(), std::vector<Pending>(3));
  std::vector<std::pair<std::int64_t, std::int64_t>> with_body;  // (folder, uid)
  detail::Lcg rng{static_cast<std::uint64_t>(size) * 7919u + 17u};
  constexpr std::size_t kBatch = 500;
  double seconds = 0;
  const auto flush = [&](std::size_t a, std::size_t f) {
    auto& p = pending[a][f];
    if (p.batch.empty()) return;
    const std::int64_t folder = f == 0 ? boxes[a].inbox : f == 1 ? boxes[a].sent : boxes[a].archive;
    const auto start = std::chrono::steady_clock::now();
    auto r = store::insert_first_look(store, boxes[a].account, folder, p.batch);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r) detail::die(r.error());
    p.batch.clear();
  };

  const std::int64_t span_seconds = 2 * 365 * 86'400;
  std::int64_t made = 0;
  std::int64_t thread_no = 0;
  while (made < size) {
    const std::size_t a = static_cast<std::size_t>(thread_no % kAccounts);
    const auto length = static_cast<std::int64_t>(1 + rng.below(30));
    const std::string other = "person" + std::to_string(rng.below(5000)) + "@mail.test";
    const std::string subject = "Topic " + std::to_string(thread_no) + " about plans";
    const bool mass = rng.below(10) < 3;
    std::int64_t date = kNewest - static_cast<std::int64_t>(rng.below(static_cast<std::uint32_t>(span_seconds)));
    std::string root, previous;
    for (std::int64_t i = 0; i < length && made < size; ++i, ++made) {
      const bool mine = i % 2 == 1;
      const std::size_t f = mine ? 1 : (rng.below(10) < 8 ? 0 : 2);
      auto& p = pending[a][f];
      IncomingMessage m;
      m.uid = ++p.uid;
      m.internal_date = std::min(date, kNewest);
      m.seen = rng.below(10) != 0;
      m.headers.message_id = std::string("m").append(std::to_string(made)).append("@gen.test");
      m.headers.subject = i == 0 ? subject : "Re: " + subject;
      m.headers.from = Addr{mine ? "Me" : "Someone", mine ? boxes[a].me : other};
      m.headers.to = {Addr{"", mine ? other : boxes[a].me}};
      if (i > 0) {
        m.headers.references = {root};
        m.headers.in_reply_to = {previous};
      } else {
        root = *m.headers.message_id;
      }
      previous = *m.headers.message_id;
      m.signals = spam::Signals{mass ? "mass" : "general", std::nullopt, false, "pass", false};
      const std::int64_t folder = f == 0 ? boxes[a].inbox : f == 1 ? boxes[a].sent : boxes[a].archive;
      if (rng.below(10) < 3) with_body.emplace_back(folder, m.uid);
      p.batch.push_back(std::move(m));
      if (p.batch.size() >= kBatch) flush(a, f);
      date += 600 + rng.below(86'400);
    }
    ++thread_no;
  }
  for (std::size_t a = 0; a < boxes.size(); ++a) {
    for (std::size_t f = 0; f < 3; ++f) flush(a, f);
  }
  out.insert_seconds = seconds;
  out.messages = made;

  // Bodies of 30% of the messages, a few paragraphs each.
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) detail::die(tx.error());
  for (const auto& [folder, uid] : with_body) {
    auto r = conn->execute(
        "INSERT INTO bodies (message_id, text, html, attachments_json) SELECT id, ?3, NULL, '[]' FROM messages "
        "WHERE folder_id = ?1 AND uid = ?2",
        folder, uid,
        std::string("Hello,\n\nHere are the notes from our meeting about the budget and the schedule. "
                    "Let me know what you think before Friday.\n\nThanks"));
    if (!r) detail::die(r.error());
  }
  if (auto r = tx->commit(); !r) detail::die(r.error());
}

// The store of `size` messages, generated once per size for the whole program; `prepare` runs once
// on each store right after it is generated (what a benchmark adds to every store it measures).
inline const GeneratedStore& generated_store_of(std::int64_t size,
                                                const std::function<void(GeneratedStore&)>& prepare = {}) {
  static std::map<std::int64_t, std::unique_ptr<GeneratedStore>> stores;
  auto& slot = stores[size];
  if (!slot) {
    slot = std::make_unique<GeneratedStore>();
    generate_store(*slot, size);
    if (prepare) prepare(*slot);
  }
  return *slot;
}

}  // namespace velmio::bench
