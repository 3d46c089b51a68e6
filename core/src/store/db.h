// The database layer under the store: RAII connections and statements over SQLCipher, typed binds,
// strict typed column readers, a per-connection statement cache and a transaction guard.
//
// Every failure is a CoreError::Db carrying the library's codes and its own text. Column readers
// never convert silently: a TEXT read as an integer, a NULL where a value is required or a number
// out of range for the asked width fails the whole read. Readers are used inside the callbacks of
// Statement::one / maybe_one / all / each, which check them, so a mismatch cannot be ignored:
//
//   auto st = conn.prepare("SELECT id, name, note FROM t WHERE folder_id = ?1 AND id IN "
//                          "(SELECT value FROM json_each(?2))");
//   if (!st) return fail(st.error());
//   st->bind(1, folder_id).bind_ids(2, ids);
//   auto rows = st->all([](db::Row& r) { return Item{r.i64(0), r.text(1), r.opt_text(2)}; });
//
// Threads: a Connection and its statements are used by one thread at a time (the Store hands
// connections out behind mutexes); nothing here locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velmio::db {

struct ConnectionClose {
  void operator()(sqlite3* db) const;
};
struct StatementFinalize {
  void operator()(sqlite3_stmt* st) const;
};
using RawConnection = std::unique_ptr<sqlite3, ConnectionClose>;
using RawStatement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

// The library's no-rows failure: a single-row read that found no row where one is required.
CoreError no_rows();
// The text of a failure caused by a full disk (or a used-up quota).
inline constexpr std::string_view kDiskFull = "the disk is full. Free some space on it and try again.";
// The library's codes and text of a failed call on this connection (sqlite3_errmsg); a full
// disk, whether the library saw it as SQLITE_FULL or as an I/O error of a file that could not
// grow, gives SQLITE_FULL and kDiskFull.
CoreError error_of(sqlite3* db, int code);

// One row of a stepping statement. Readers return the value, or a neutral value after remembering
// the first mismatch; the Statement helpers that run the callback turn it into their failure.
class Row {
 public:
  explicit Row(sqlite3_stmt* st) : st_(st) {}

  std::int64_t i64(int col);
  std::int32_t i32(int col);
  std::uint16_t u16(int col);
  std::uint32_t u32(int col);
  std::uint64_t u64(int col);  // stored in a signed column; negative values are refused
  double f64(int col);         // INTEGER or REAL
  bool flag(int col);          // 0 or 1 only
  std::string text(int col);
  std::vector<std::uint8_t> blob(int col);  // BLOB (or empty TEXT-less NULL is refused)

  std::optional<std::int64_t> opt_i64(int col);
  std::optional<std::uint32_t> opt_u32(int col);
  std::optional<std::uint64_t> opt_u64(int col);
  std::optional<double> opt_f64(int col);
  std::optional<bool> opt_flag(int col);
  std::optional<std::string> opt_text(int col);
  std::optional<std::vector<std::uint8_t>> opt_blob(int col);
  // The bytes of a BLOB value where they lie, valid until the statement steps again or is reset;
  // none for a value of any other type, which is no mismatch (for scans that skip such rows
  // without copying each value).
  std::optional<std::span<const std::uint8_t>> blob_view(int col);

  bool is_null(int col) const;
  int column_count() const;

  // Typed read by C++ type, used by Statement::scalar and tuple reads.
  template <class T>
  T get(int col);

  // The first mismatch met by a reader of this row, if any.
  const std::optional<CoreError>& error() const { return error_; }

 private:
  bool check_column(int col);
  bool refuse(int col, std::string_view wanted);
  std::optional<std::int64_t> integer(int col, std::string_view wanted, bool nullable);

  sqlite3_stmt* st_;
  std::optional<CoreError> error_;
};

class Connection;

// What a row callback gives: T for a callback returning T or Result<T>.
template <class R>
struct unwrap_result {
  using type = R;
};
template <class T>
struct unwrap_result<tl::expected<T, CoreError>> {
  using type = T;
};
template <class F>
using row_value_t = typename unwrap_result<std::remove_cvref_t<std::invoke_result_t<F&, Row&>>>::type;
template <class R>
inline constexpr bool is_result_v = false;
template <class T>
inline constexpr bool is_result_v<tl::expected<T, CoreError>> = true;

// A prepared statement borrowed from its connection's cache (or owned, when the cached one is in
// use). On destruction it is reset and its bindings cleared, ready for the next prepare of the
// same text. It must not outlive its Connection.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Binds: parameters are 1-based. A failing bind is remembered and returned by the next run,
  // step or read, so binds chain: st.bind(1, a).bind(2, b).
  Statement& bind(int idx, std::int64_t v);
  Statement& bind(int idx, int v) { return bind(idx, static_cast<std::int64_t>(v)); }
  Statement& bind(int idx, std::uint32_t v) { return bind(idx, static_cast<std::int64_t>(v)); }
  Statement& bind(int idx, std::uint16_t v) { return bind(idx, static_cast<std::int64_t>(v)); }
  Statement& bind(int idx, std::uint64_t v);  // refused above INT64_MAX
  Statement& bind(int idx, bool v) { return bind(idx, static_cast<std::int64_t>(v ? 1 : 0)); }
  Statement& bind(int idx, double v);
  Statement& bind(int idx, std::string_view v);
  Statement& bind(int idx, const char* v) { return bind(idx, std::string_view(v)); }
  Statement& bind(int idx, const std::string& v) { return bind(idx, std::string_view(v)); }
  Statement& bind(int idx, std::span<const std::uint8_t> v);
  Statement& bind(int idx, const std::vector<std::uint8_t>& v) { return bind(idx, std::span<const std::uint8_t>(v)); }
  Statement& bind(int idx, std::nullopt_t);
  template <class T>
  Statement& bind(int idx, const std::optional<T>& v) {
    return v ? bind(idx, *v) : bind(idx, std::nullopt);
  }
  // A list bound as one JSON array text, for "IN (SELECT value FROM json_each(?n))".
  Statement& bind_ids(int idx, std::span<const std::int64_t> ids);
  Statement& bind_texts(int idx, std::span<const std::string> texts);
  // Binds every argument in order from parameter 1.
  template <class... A>
  Statement& bind_all(const A&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Runs to completion, ignoring any rows; returns the number of rows changed.
  [[nodiscard]] Result<int> run();
  // Steps once: true when a row is ready (read it through the callback helpers below).
  [[nodiscard]] Result<bool> step();

  // Exactly the first row through f (Row& -> T or Result<T>); no row is the no-rows failure.
  template <class F>
  [[nodiscard]] auto one(F&& f) -> Result<row_value_t<F>>;
  // The first row through f, or none.
  template <class F>
  [[nodiscard]] auto maybe_one(F&& f) -> Result<std::optional<row_value_t<F>>>;
  // Every row through f, in order.
  template <class F>
  [[nodiscard]] auto all(F&& f) -> Result<std::vector<row_value_t<F>>>;
  // Calls f (Row& -> void or Result<void>) for each row; stops at the first failure.
  template <class F>
  [[nodiscard]] Result<void> each(F&& f);
  // Column 0 of the first row as T (std::optional<T> for a NULL-able value); no row fails.
  template <class T>
  [[nodiscard]] Result<T> scalar() {
    return one([](Row& r) { return r.get<T>(0); });
  }

  sqlite3_stmt* raw() const { return st_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* st, bool* in_use, RawStatement owned);

  template <class F>
  auto read_row(F& f) -> Result<row_value_t<F>>;
  void remember(int rc);
  Statement& bound(int rc);

  sqlite3* db_;
  sqlite3_stmt* st_;
  bool* in_use_;       // the cache slot's flag, or null for an owned statement
  RawStatement owned_;  // set when not cached
  std::optional<CoreError> bind_error_;
};

enum class OpenMode {
  ReadWriteCreate,  // the writer of a new or existing file
  ReadWrite,        // an existing file only
  ReadOnly,         // the readers
};

class Transaction;

// Page cache budgets (KiB) of the writer and of each of the readers: an encrypted page missed is
// a read, a decryption and a check, so the cache holds the hot indexes of a large store. The
// budget is bounded by the memory goal of the whole program (one writer and four readers).
inline constexpr int kWriterCacheKiB = 8 * 1024;
inline constexpr int kReaderCacheKiB = 16 * 1024;

// What a power cut may take from a committed write transaction. The file is never corrupt after
// one either way (write-ahead log); what differs is whether the commit itself waits for the disk.
enum class Durability {
  // The commit is on the disk when begin's transaction returns from commit: drafts, local changes
  // not yet on the server, settings, keys. The default.
  Full,
  // Mail and what is worked out of it that the server can give again: the commit does not wait
  // for the disk, so a power cut may take the last such commits (never part of one, and never
  // one that a later Full commit follows: that commit's flush carries the earlier ones too). The
  // sync finds the mail missing and fetches it again.
  Refetchable,
};

// How long every connection waits on another connection's lock before failing. Other processes
// on the same file (the command-line tool beside the app) write between our own writes, so a
// wait must outlast the longest write transaction: a batch of a sync, a migration, a vacuum of
// free pages after an account went.
inline constexpr int kBusyTimeoutMs = 60000;

class Connection {
 public:
  // Opens a database file (or ":memory:"). Plain file names only: no URI parameters, so a path
  // that begins "file:" is just a file of that name. `private_mutex` false drops the library's
  // per-connection mutex, for connections that their owner already serialises. Every connection
  // waits kBusyTimeoutMs on a lock before failing. Fails with CoreError::Db.
  [[nodiscard]] static Result<Connection> open(const std::string& path, OpenMode mode, bool private_mutex = true);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  ~Connection();

  // A statement for one SQL text, from this connection's cache (prepared on first use).
  [[nodiscard]] Result<Statement> prepare(std::string_view sql);
  // A statement kept out of the cache (one-off texts such as migrations).
  [[nodiscard]] Result<Statement> prepare_uncached(std::string_view sql);
  // Runs a text of several statements in order (rows are ignored).
  [[nodiscard]] Result<void> exec(std::string_view sql);
  // Prepares (cached), binds the arguments from 1, runs; returns the changed row count.
  template <class... A>
  [[nodiscard]] Result<int> execute(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    if (!st) return fail(st.error());
    st->bind_all(args...);
    return st->run();
  }
  // Prepares (cached), binds, and reads column 0 of the one row as T.
  template <class T, class... A>
  [[nodiscard]] Result<T> scalar(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    if (!st) return fail(st.error());
    st->bind_all(args...);
    return st->template scalar<T>();
  }

  // "BEGIN IMMEDIATE" on a writable connection ("BEGIN DEFERRED" on a read-only one); the guard
  // rolls back unless committed. A Refetchable transaction commits without waiting for the disk;
  // the connection is back to waiting for it once the transaction ends.
  [[nodiscard]] Result<Transaction> begin(Durability durability = Durability::Full);

  // Applies a raw SQLCipher key (the text "x'<64 hex>'") through the key call, never through SQL.
  [[nodiscard]] Result<void> key(std::string_view raw_key_text);
  [[nodiscard]] Result<void> busy_timeout_ms(int ms);

  std::int64_t last_insert_rowid() const;
  int changes() const;
  bool in_transaction() const;
  sqlite3* raw() const { return db_.get(); }

 private:
  struct Cached {
    RawStatement st;
    bool in_use = false;
  };
  explicit Connection(RawConnection db) : db_(std::move(db)) {}

  // Declared first: statements are finalized before the connection closes.
  RawConnection db_;
  std::unordered_map<std::string, std::unique_ptr<Cached>> cache_;
};

// "BEGIN ..." ... "COMMIT". Destroying it uncommitted rolls back (an early return is a
// rollback). A commit that fails while still inside the transaction rolls back too.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), relaxed_(std::exchange(other.relaxed_, false)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  [[nodiscard]] Result<void> commit();

 private:
  friend class Connection;
  Transaction(Connection* conn, bool relaxed) : conn_(conn), relaxed_(relaxed) {}
  Connection* conn_;
  bool relaxed_;  // began Refetchable: the connection waits for the disk again at the end
};

// JSON array texts for bind_ids / bind_texts.
std::string json_ids(std::span<const std::int64_t> ids);
std::string json_texts(std::span<const std::string> texts);

// ---- templates ----

template <>
inline std::int64_t Row::get<std::int64_t>(int c) { return i64(c); }
template <>
inline std::int32_t Row::get<std::int32_t>(int c) { return i32(c); }
template <>
inline std::uint16_t Row::get<std::uint16_t>(int c) { return u16(c); }
template <>
inline std::uint32_t Row::get<std::uint32_t>(int c) { return u32(c); }
template <>
inline std::uint64_t Row::get<std::uint64_t>(int c) { return u64(c); }
template <>
inline double Row::get<double>(int c) { return f64(c); }
template <>
inline bool Row::get<bool>(int c) { return flag(c); }
template <>
inline std::string Row::get<std::string>(int c) { return text(c); }
template <>
inline std::vector<std::uint8_t> Row::get<std::vector<std::uint8_t>>(int c) { return blob(c); }
template <>
inline std::optional<std::int64_t> Row::get<std::optional<std::int64_t>>(int c) { return opt_i64(c); }
template <>
inline std::optional<std::uint32_t> Row::get<std::optional<std::uint32_t>>(int c) { return opt_u32(c); }
template <>
inline std::optional<std::uint64_t> Row::get<std::optional<std::uint64_t>>(int c) { return opt_u64(c); }
template <>
inline std::optional<double> Row::get<std::optional<double>>(int c) { return opt_f64(c); }
template <>
inline std::optional<std::string> Row::get<std::optional<std::string>>(int c) { return opt_text(c); }

template <class F>
auto Statement::read_row(F& f) -> Result<row_value_t<F>> {
  Row row(st_);
  using R = std::invoke_result_t<F&, Row&>;
  if constexpr (is_result_v<std::remove_cvref_t<R>>) {
    auto v = f(row);
    if (row.error()) return fail(*row.error());
    return v;
  } else {
    auto v = f(row);
    if (row.error()) return fail(*row.error());
    return Result<row_value_t<F>>(std::move(v));
  }
}

template <class F>
auto Statement::one(F&& f) -> Result<row_value_t<F>> {
  auto has = step();
  if (!has) return fail(has.error());
  if (!*has) return fail(no_rows());
  return read_row(f);
}

template <class F>
auto Statement::maybe_one(F&& f) -> Result<std::optional<row_value_t<F>>> {
  using T = row_value_t<F>;
  auto has = step();
  if (!has) return fail(has.error());
  if (!*has) return std::optional<T>{};
  auto v = read_row(f);
  if (!v) return fail(v.error());
  return std::optional<T>(std::move(*v));
}

template <class F>
auto Statement::all(F&& f) -> Result<std::vector<row_value_t<F>>> {
  std::vector<row_value_t<F>> out;
  for (;;) {
    auto has = step();
    if (!has) return fail(has.error());
    if (!*has) return out;
    auto v = read_row(f);
    if (!v) return fail(v.error());
    out.push_back(std::move(*v));
  }
}

template <class F>
Result<void> Statement::each(F&& f) {
  for (;;) {
    auto has = step();
    if (!has) return fail(has.error());
    if (!*has) return {};
    Row row(st_);
    using R = std::invoke_result_t<F&, Row&>;
    if constexpr (std::is_void_v<R>) {
      f(row);
      if (row.error()) return fail(*row.error());
    } else {
      auto r = f(row);
      if (row.error()) return fail(*row.error());
      if (!r) return fail(r.error());
    }
  }
}

}  // namespace velmio::db
