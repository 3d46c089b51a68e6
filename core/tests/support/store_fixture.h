// The one store fixture of the tests: an in-memory store with the full schema, plain SQL helpers
// that add accounts, folders and message rows without going through the message insert (so tests
// of other store operations do not depend on threading), a small mail world for the threading,
// summary and list tests that stores mail through the real insert, and files for the tests that
// open stores on disk.
//
// Every store a test makes here is held to the store's invariants when the test is done: the
// fixture `StoreTest` checks its store in TearDown, a `MailWorld` checks its store when it goes.
// A test that leaves its store broken on purpose opts out with `skip_invariants()`, saying why.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/bodies.h"
#include "store/invariants.h"
#include "store/store.h"
#include "store/insert.h"

// Cases name only the MailSpec fields they need; g++ 12 warns about the others even in
// designated initializers, where leaving them to their defaults is the point.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velmio::testing {

// ---- files for stores on disk

class TempDir {
 public:
  explicit TempDir(const std::string& name = "velmio-store") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline const std::string kKeyA(64, 'a');
inline const std::string kKeyB = std::string(32, '0') + std::string(32, 'f');

// What a file at schema version 5 held, for upgrades: an account, its Inbox, two messages (one
// with its body) and settings the later batches rewrite.
inline constexpr std::string_view kVersion5Data =
    "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username, sync_id)"
    "  VALUES (1, 'a@x', 'A', 'h', 993, 'tls', 'a', 's1');"
    "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'Inbox', 'inbox');"
    "INSERT INTO messages (id, account_id, folder_id, uid, thread_id, subject, from_name, from_addr, to_json,"
    "  cc_json, date, seen, flagged, size, snippet) VALUES"
    "  (1, 1, 1, 1, 't', 'With body', 'A', 'a@x', '[]', '[]', 1, 0, 0, 1, 'snip one'),"
    "  (2, 1, 1, 2, 't', 'No body', 'B', 'b@x', '[\"c@x\"]', '[]', 2, 0, 0, 1, 'snip two');"
    "INSERT INTO bodies (message_id, text, html, attachments_json) VALUES (1, 'full text', NULL, '[]');"
    "INSERT INTO settings (key, value) VALUES ('sort:a@x', 'people'), ('sort:b@x', 'promotions'),"
    "  ('other', 'people');";

// The current time as a mail's Date header writes it, in UTC.
inline std::string mail_date_now() {
  char buf[64];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// ---- rows written by plain SQL

// One messages row; every field has a harmless default.
struct MessageRow {
  std::int64_t folder_id = 0;  // the account is taken from the folder
  std::uint32_t uid = 1;
  std::optional<std::string> rfc_id = std::nullopt;
  std::string thread_id = "t1";
  std::string subject = "Hello";
  std::string from_name = "Ann";
  std::string from_addr = "ann@example.com";
  std::int64_t date = 1'700'000'000;
  bool seen = false;
  bool flagged = false;
  std::int64_t size = 1000;
  std::string auth = "none";
  std::optional<std::string> unsubscribe = std::nullopt;
  bool screened = false;
  bool rule_done = true;
  std::optional<std::int64_t> held_until = std::nullopt;
  std::int64_t body_tries = 0;
  std::string snippet = "";
};

// The value of a result, by value (safe in a range-for), failing the test on an error.
template <class T>
T ok(Result<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error().message();
    return T{};
  }
  return std::move(*r);
}

// The row ids a full-text index `index` (one of ours) matches for a MATCH expression.
inline std::set<std::int64_t> rows_matching(const Store& store, const std::string& index, const std::string& expression) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT rowid FROM " + index + " WHERE " + index + " MATCH ?1");
  if (!st) {
    ADD_FAILURE() << st.error().message();
    return {};
  }
  st->bind(1, expression);
  auto ids = st->all([](db::Row& r) { return r.i64(0); });
  if (!ids) {
    ADD_FAILURE() << ids.error().message();
    return {};
  }
  return {ids->begin(), ids->end()};
}

// A word's trained counts (spam, good) in the spam word model; none for a word never trained.
using WordCounts = std::pair<std::int64_t, std::int64_t>;
inline std::optional<WordCounts> word_counts(const Store& store, const std::string& word) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT spam, good FROM spam_words WHERE word = ?1");
  st->bind(1, word);
  auto row = st->maybe_one([](db::Row& r) { return WordCounts{r.i64(0), r.i64(1)}; });
  return row && *row ? *row : std::nullopt;
}

inline Store open_store() {
  auto s = Store::open_in_memory();
  if (!s) ADD_FAILURE() << s.error().message();
  return std::move(*s);
}

// Runs SQL on the writer and fails the test on an error.
template <class... A>
void sql(const Store& store, std::string_view text, const A&... args) {
  auto conn = store.db();
  auto done = conn->execute(text, args...);
  ASSERT_TRUE(done) << done.error().message() << " in " << text;
}

// How many transactions the store's writer commits while `work` runs (the writer's lock is not
// held meanwhile, so `work` may use the store).
template <class F>
int commits_during(const Store& store, F&& work) {
  int commits = 0;
  const auto hook = [&](int (*counter)(void*), void* count) {
    auto conn = store.db();
    sqlite3_commit_hook(conn->raw(), counter, count);
  };
  hook(
      [](void* count) {
        ++*static_cast<int*>(count);
        return 0;
      },
      &commits);
  work();
  hook(nullptr, nullptr);
  return commits;
}

template <class T, class... A>
T sql_value(const Store& store, std::string_view text, const A&... args) {
  auto conn = store.db();
  auto v = conn->scalar<T>(text, args...);
  if (!v) {
    ADD_FAILURE() << v.error().message() << " in " << text;
    return T{};
  }
  return *v;
}

inline std::int64_t add_account(const Store& store, std::string_view email = "me@example.com",
                                std::string_view imap_host = "imap.example.com") {
  auto conn = store.db();
  auto done = conn->execute(
      "INSERT INTO accounts (email, display_name, imap_host, imap_port, security, username, sync_id) "
      "VALUES (?1, 'Me', ?2, 993, 'tls', ?1, lower(hex(randomblob(16))))",
      email, imap_host);
  if (!done) ADD_FAILURE() << done.error().message();
  return conn->last_insert_rowid();
}

inline std::int64_t add_folder(const Store& store, std::int64_t account_id, std::string_view path,
                               std::string_view role = "folder", std::string_view name = {}) {
  auto conn = store.db();
  auto done = conn->execute("INSERT INTO folders (account_id, path, name, role) VALUES (?1, ?2, ?3, ?4)", account_id,
                            path, name.empty() ? path : name, role);
  if (!done) ADD_FAILURE() << done.error().message();
  return conn->last_insert_rowid();
}

inline std::int64_t add_message(const Store& store, const MessageRow& m) {
  auto conn = store.db();
  auto done = conn->execute(
      "INSERT INTO messages (account_id, folder_id, uid, rfc_id, thread_id, subject, from_name, from_addr, to_json, "
      "cc_json, date, seen, flagged, size, auth, unsubscribe, screened, rule_done, held_until, body_tries, snippet) "
      "SELECT account_id, ?1, ?2, ?3, ?4, ?5, ?6, ?7, '[]', '[]', ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18 "
      "FROM folders WHERE id = ?1",
      m.folder_id, m.uid, m.rfc_id, m.thread_id, m.subject, m.from_name, m.from_addr, m.date, m.seen, m.flagged, m.size,
      m.auth, m.unsubscribe, m.screened, m.rule_done, m.held_until, m.body_tries, m.snippet);
  if (!done || *done != 1) ADD_FAILURE() << "message row not added";
  return conn->last_insert_rowid();
}

// Settings rows written and read directly, so these tests need nothing but the schema.
inline void put_setting(const Store& store, std::string_view key, std::string_view value) {
  sql(store, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value);
}
inline std::optional<std::string> get_setting(const Store& store, std::string_view key) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT value FROM settings WHERE key = ?1");
  if (!st) return std::nullopt;
  st->bind(1, key);
  return ok(st->maybe_one([](db::Row& r) { return r.text(0); }));
}

// The message at (folder, uid) as written here, for checks.
inline bool seen_of(const Store& store, std::int64_t folder_id, std::uint32_t uid) {
  return sql_value<bool>(store, "SELECT seen FROM messages WHERE folder_id = ?1 AND uid = ?2", folder_id, uid);
}
inline bool flagged_of(const Store& store, std::int64_t folder_id, std::uint32_t uid) {
  return sql_value<bool>(store, "SELECT flagged FROM messages WHERE folder_id = ?1 AND uid = ?2", folder_id, uid);
}

// Fails the test, naming the broken rule and rows, unless the store keeps its invariants.
inline void expect_invariants(const Store& store) {
  auto kept = store::check_invariants(store);
  EXPECT_TRUE(kept) << "store invariants: " << kept.error().message();
}

// A test with an empty in-memory store in `store`, checked against the store's invariants after
// the test.
class StoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (check_invariants_) expect_invariants(store);
  }
  // For a test that leaves its store against the rules on purpose; say why at the call.
  void skip_invariants() { check_invariants_ = false; }

  Store store = open_store();

 private:
  bool check_invariants_ = true;
};

// ---- mail stored through the insert

inline constexpr std::int64_t kDay = 86'400;
// A fixed mail time (2026-01-01) so dates in cases read as offsets.
inline constexpr std::int64_t kT0 = 1'767'225'600;

// A received message "Friday" with a plain-text body stored, `day` days after kT0, its uid and
// Message-ID made from `uid`: the mail the writing features' tests read.
inline std::int64_t add_text_mail(const Store& store, std::int64_t folder_id, std::uint32_t uid, std::string thread,
                                  std::string from_name, std::string from_addr, int day, std::string body) {
  MessageRow row;
  row.folder_id = folder_id;
  row.uid = uid;
  row.rfc_id = "<m" + std::to_string(uid) + "@example.com>";
  row.thread_id = std::move(thread);
  row.subject = "Friday";
  row.from_name = std::move(from_name);
  row.from_addr = std::move(from_addr);
  row.date = kT0 + day * kDay;
  const std::int64_t id = add_message(store, row);
  EXPECT_TRUE(store::save_body(store, id, Body{std::move(body), std::nullopt, {}, std::nullopt}, BodyDerived{}));
  return id;
}

struct MailSpec {
  std::uint32_t uid = 0;
  std::optional<std::string> id;
  std::string subject;
  std::string from;  // address; empty for no From
  std::vector<std::string> to;
  std::int64_t date = kT0;
  std::vector<std::string> refs;
  std::vector<std::string> in_reply_to;
  std::vector<std::string> cc;
  bool seen = true;
};

inline IncomingMessage mail(const MailSpec& s) {
  IncomingMessage m;
  m.uid = s.uid;
  m.internal_date = s.date;
  m.seen = s.seen;
  m.headers.message_id = s.id;
  m.headers.subject = s.subject;
  if (!s.from.empty()) m.headers.from = Addr{"", s.from};
  for (const auto& t : s.to) m.headers.to.push_back(Addr{"", t});
  for (const auto& c : s.cc) m.headers.cc.push_back(Addr{"", c});
  m.headers.references = s.refs;
  m.headers.in_reply_to = s.in_reply_to;
  return m;
}

class MailWorld {
 public:
  MailWorld() {
    auto s = Store::open_in_memory();
    if (!s) throw std::runtime_error(s.error().message());
    store_.emplace(std::move(*s));
  }
  // Worlds are made per test and per case, so each checks its own store when it goes.
  ~MailWorld() {
    if (check_invariants_) expect_invariants(*store_);
  }
  MailWorld(const MailWorld&) = delete;
  MailWorld& operator=(const MailWorld&) = delete;
  const Store& store() const { return *store_; }
  // For a test that leaves its store against the rules on purpose; say why at the call.
  void skip_invariants() { check_invariants_ = false; }

  std::int64_t account(const std::string& email) {
    exec("INSERT INTO accounts (email, display_name, imap_host, imap_port, security, username) "
         "VALUES ('" + email + "', '', 'imap.test', 993, 'tls', '" + email + "')");
    return last_id();
  }
  std::int64_t folder(std::int64_t account_id, const std::string& path, const std::string& role) {
    exec("INSERT INTO folders (account_id, path, name, role) VALUES (" + std::to_string(account_id) + ", '" + path +
         "', '" + path + "', '" + role + "')");
    return last_id();
  }
  void exec(const std::string& sql) const {
    auto r = store_->db()->exec(sql);
    ASSERT_TRUE(r) << r.error().message() << "\n" << sql;
  }
  std::int64_t last_id() const { return store_->db()->last_insert_rowid(); }

  // Mail found later: stored without a hold, so lists see it at once.
  void put(std::int64_t account_id, std::int64_t folder_id, const std::vector<MailSpec>& specs) const {
    std::vector<IncomingMessage> ms;
    for (const auto& s : specs) ms.push_back(mail(s));
    auto r = store::insert_found_messages(*store_, account_id, folder_id, ms);
    ASSERT_TRUE(r) << r.error().message();
  }
  std::string thread(std::int64_t folder_id, std::uint32_t uid) const {
    auto r = store_->db()->scalar<std::string>("SELECT thread_id FROM messages WHERE folder_id = ?1 AND uid = ?2",
                                               folder_id, uid);
    return r ? *r : "<missing: " + r.error().message() + ">";
  }
  std::int64_t message_id(std::int64_t folder_id, std::uint32_t uid) const {
    auto r = store_->db()->scalar<std::int64_t>("SELECT id FROM messages WHERE folder_id = ?1 AND uid = ?2",
                                                folder_id, uid);
    return r ? *r : -1;
  }
  std::int64_t count(const std::string& sql) const {
    auto r = store_->db()->scalar<std::int64_t>(sql);
    return r ? *r : -1;
  }

 private:
  std::optional<Store> store_;
  bool check_invariants_ = true;
};

}  // namespace velmio::testing
