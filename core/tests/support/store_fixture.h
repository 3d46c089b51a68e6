// A small fixture for store tests: an empty in-memory store with the full schema, and plain SQL
// helpers that add accounts, folders and message rows without going through the message insert
// (so tests of other store operations do not depend on threading). Shared by the store tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "store/store.h"

namespace velmio::testing {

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

}  // namespace velmio::testing
