// The database layer: thin RAII over the SQLCipher C interface, strict about types.
#include "store/db.h"

#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "base/text.h"

namespace velmio::db {

namespace {

// own_text(text): the writer's own words of a body text, its quoted history left out, as the
// search index keeps them beside the whole body. NULL reads as no text. The index's triggers and
// the migration that filled it call it, so every connection has it.
void own_text_function(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  // The text call comes before the byte count below: it may convert the value to UTF-8, and the
  // count must be that of the converted form.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (bytes == nullptr) {
    sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
    return;
  }
  // The length comes from SQLite and not from a terminator, so a body with a zero byte inside is
  // read to its end.
  const std::string own =
      text::without_quotes(std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which it must, since `own` is gone when
  // this function returns.
  sqlite3_result_text64(ctx, own.data(), own.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    case SQLITE_NULL: return "NULL";
    default: return "unknown";
  }
}

// For refusals decided here, where SQLite itself reported nothing: the same code stands as primary
// and extended.
CoreError mismatch(std::string text) {
  return CoreError::db(DbError{SQLITE_MISMATCH, SQLITE_MISMATCH, std::move(text)});
}

}  // namespace

// The v2 close accepts a connection that still has unfinalized statements and frees it after the
// last of them.
void ConnectionClose::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void StatementFinalize::operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }

CoreError no_rows() { return CoreError::db(DbError{SQLITE_DONE, SQLITE_DONE, sqlite3_errstr(SQLITE_DONE)}); }

CoreError error_of(sqlite3* db, int code) {
  // Without a handle there is no connection to ask, so the text comes from the code alone. The low
  // byte of an extended code is its primary code: 778 (SQLITE_IOERR_WRITE) & 0xff is 10
  // (SQLITE_IOERR).
  if (db == nullptr) return CoreError::db(DbError{code & 0xff, code, sqlite3_errstr(code)});
  // SQLite keeps only the state of the latest call on a connection, so error_of has to run
  // straight after the failed call, before any other call on that connection.
  const int extended = sqlite3_extended_errcode(db);
  // A full disk shows as SQLITE_FULL on a write, but as a plain I/O error when the shared-memory
  // or log file cannot grow: both say so, with SQLITE_FULL as the code.
  const int os_error = sqlite3_system_errno(db);
  if ((code & 0xff) == SQLITE_FULL || ((code & 0xff) == SQLITE_IOERR && (os_error == ENOSPC || os_error == EDQUOT))) {
    return CoreError::db(DbError{SQLITE_FULL, extended, std::string(kDiskFull)});
  }
  return CoreError::db(DbError{code & 0xff, extended, sqlite3_errmsg(db)});
}

// ---- Row ----

int Row::column_count() const { return sqlite3_column_count(st_); }

// A column out of range gives false and records no error, unlike the value readers.
bool Row::is_null(int col) const {
  return col >= 0 && col < column_count() && sqlite3_column_type(st_, col) == SQLITE_NULL;
}

// SQLite leaves reads outside the row's columns undefined, so the readers pass through here first.
// The failure is remembered like a type mismatch and fails the whole read.
bool Row::check_column(int col) {
  if (col >= 0 && col < column_count()) return true;
  if (!error_) {
    error_ = CoreError::db(DbError{SQLITE_RANGE, SQLITE_RANGE,
                                   std::string(sqlite3_errstr(SQLITE_RANGE)) + ": " + std::to_string(col)});
  }
  return false;
}

// Keeps the first mismatch only, as later ones may merely follow from it. A negative number read
// by u32 from column 2, named n, gives "column 2 (n) holds INTEGER, wanted an unsigned 32-bit
// integer (got -1)".
bool Row::refuse(int col, std::string_view wanted) {
  if (!error_) {
    const char* name = sqlite3_column_name(st_, col);
    error_ = mismatch("datatype mismatch: column " + std::to_string(col) + " (" + (name ? name : "?") + ") holds " +
                      std::string(type_name(sqlite3_column_type(st_, col))) + ", wanted " + std::string(wanted));
  }
  return false;
}

// Shared by the integer readers. An empty result means a bad column, a refused type or an allowed
// NULL; only the last leaves error_ as it was, and callers rely on that to tell them apart.
std::optional<std::int64_t> Row::integer(int col, std::string_view wanted, bool nullable) {
  if (!check_column(col)) return std::nullopt;
  const int type = sqlite3_column_type(st_, col);
  if (type == SQLITE_NULL && nullable) return std::nullopt;
  // The stored type is tested first because sqlite3_column_int64 would quietly turn the text "12x"
  // into 12.
  if (type != SQLITE_INTEGER) {
    refuse(col, wanted);
    return std::nullopt;
  }
  return sqlite3_column_int64(st_, col);
}

namespace {
template <class T>
bool fits(std::int64_t v) {
  return v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
         static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
}
}  // namespace

// The 0 after a mismatch is a placeholder: the callback runs on with it, then read_row or each
// sees error() and drops the result.
std::int64_t Row::i64(int col) { return integer(col, "an integer", false).value_or(0); }

std::int32_t Row::i32(int col) {
  auto v = integer(col, "a 32-bit integer", false);
  if (!v) return 0;
  if (!fits<std::int32_t>(*v)) return refuse(col, "a 32-bit integer (got " + std::to_string(*v) + ")"), 0;
  return static_cast<std::int32_t>(*v);
}

std::uint16_t Row::u16(int col) {
  auto v = integer(col, "an unsigned 16-bit integer", false);
  if (!v) return 0;
  if (*v < 0 || !fits<std::uint16_t>(*v)) return refuse(col, "an unsigned 16-bit integer (got " + std::to_string(*v) + ")"), 0;
  return static_cast<std::uint16_t>(*v);
}

std::uint32_t Row::u32(int col) {
  auto v = opt_u32(col);
  // An empty value with no error so far can only be a NULL, which this reader does not accept. If
  // an earlier column already failed, that error stands. The other required readers built on an
  // opt_ reader work the same way.
  if (!v && !error_) refuse(col, "an unsigned 32-bit integer");
  return v.value_or(0);
}

std::uint64_t Row::u64(int col) {
  auto v = opt_u64(col);
  if (!v && !error_) refuse(col, "an unsigned 64-bit integer");
  return v.value_or(0);
}

double Row::f64(int col) {
  auto v = opt_f64(col);
  if (!v && !error_) refuse(col, "a number");
  return v.value_or(0);
}

bool Row::flag(int col) {
  auto v = opt_flag(col);
  if (!v && !error_) refuse(col, "0 or 1");
  return v.value_or(false);
}

std::string Row::text(int col) {
  auto v = opt_text(col);
  if (!v && !error_) refuse(col, "text");
  return v ? std::move(*v) : std::string();
}

std::vector<std::uint8_t> Row::blob(int col) {
  auto v = opt_blob(col);
  if (!v && !error_) refuse(col, "a blob");
  return v ? std::move(*v) : std::vector<std::uint8_t>();
}

std::optional<std::int64_t> Row::opt_i64(int col) { return integer(col, "an integer or NULL", true); }

std::optional<std::uint32_t> Row::opt_u32(int col) {
  auto v = integer(col, "an unsigned 32-bit integer", true);
  if (!v) return std::nullopt;
  // Accepts 0 to 4294967295; -1 and 4294967296 are both refused instead of wrapping.
  if (*v < 0 || !fits<std::uint32_t>(*v)) {
    refuse(col, "an unsigned 32-bit integer (got " + std::to_string(*v) + ")");
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint64_t> Row::opt_u64(int col) {
  auto v = integer(col, "an unsigned 64-bit integer", true);
  if (!v) return std::nullopt;
  // Only the sign needs a test, as every non-negative 64-bit signed value fits. The matching bind
  // refuses values above INT64_MAX, so a large number cannot come back as a negative one.
  if (*v < 0) {
    refuse(col, "an unsigned 64-bit integer (got " + std::to_string(*v) + ")");
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(*v);
}

std::optional<double> Row::opt_f64(int col) {
  if (!check_column(col)) return std::nullopt;
  const int type = sqlite3_column_type(st_, col);
  if (type == SQLITE_NULL) return std::nullopt;
  // Integers pass too and SQLite converts them; beyond 2^53 a double can no longer hold each of
  // them exactly.
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
    refuse(col, "a number");
    return std::nullopt;
  }
  return sqlite3_column_double(st_, col);
}

std::optional<bool> Row::opt_flag(int col) {
  auto v = integer(col, "0 or 1", true);
  if (!v) return std::nullopt;
  // A 2 is refused, not read as true.
  if (*v != 0 && *v != 1) {
    refuse(col, "0 or 1 (got " + std::to_string(*v) + ")");
    return std::nullopt;
  }
  return *v == 1;
}

std::optional<std::string> Row::opt_text(int col) {
  if (!check_column(col)) return std::nullopt;
  const int type = sqlite3_column_type(st_, col);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_TEXT) {
    refuse(col, "text");
    return std::nullopt;
  }
  // Pointer first, then length: the count belongs to the UTF-8 form this call yields. Building the
  // string from both keeps zero bytes inside the text.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  const int n = sqlite3_column_bytes(st_, col);
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::vector<std::uint8_t>> Row::opt_blob(int col) {
  if (!check_column(col)) return std::nullopt;
  const int type = sqlite3_column_type(st_, col);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_BLOB) {
    refuse(col, "a blob");
    return std::nullopt;
  }
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, col));
  const int n = sqlite3_column_bytes(st_, col);
  // SQLite gives a null pointer for a blob of no bytes, so an empty blob becomes an empty vector,
  // while NULL was already returned as no value.
  if (p == nullptr || n <= 0) return std::vector<std::uint8_t>();
  return std::vector<std::uint8_t>(p, p + n);
}

std::optional<std::span<const std::uint8_t>> Row::blob_view(int col) {
  // A column out of range still records an error here; only a value of another type is passed over
  // silently.
  if (!check_column(col) || sqlite3_column_type(st_, col) != SQLITE_BLOB) return std::nullopt;
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, col));
  const int n = sqlite3_column_bytes(st_, col);
  if (p == nullptr || n <= 0) return std::span<const std::uint8_t>();
  return std::span<const std::uint8_t>(p, static_cast<std::size_t>(n));
}

// ---- Statement ----

Statement::Statement(sqlite3* db, sqlite3_stmt* st, bool* in_use, RawStatement owned)
    : db_(db), st_(st), in_use_(in_use), owned_(std::move(owned)) {}

// The source loses both its statement and its slot flag, so its destructor does nothing. Otherwise
// it would reset the statement and mark the slot free while the new object still uses it.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      st_(std::exchange(other.st_, nullptr)),
      in_use_(std::exchange(other.in_use_, nullptr)),
      owned_(std::move(other.owned_)),
      bind_error_(std::move(other.bind_error_)) {}

Statement::~Statement() {
  if (st_ == nullptr) return;
  // A statement left in the middle of its rows keeps its read open, which can hold up other work
  // on the file. The reset ends that, also after an early return from a loop.
  sqlite3_reset(st_);
  // A reset keeps the bound values, so they are cleared separately; the next user of the same text
  // would otherwise inherit them.
  sqlite3_clear_bindings(st_);
  // Released last, once the statement is ready for reuse. An owned statement has no flag and is
  // finalized by owned_ after this body.
  if (in_use_ != nullptr) *in_use_ = false;
}

void Statement::remember(int rc) {
  // The error is built now, not at the next step, because a later bind on the same connection
  // would overwrite SQLite's message.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = error_of(db_, rc);
}

Statement& Statement::bound(int rc) {
  remember(rc);
  return *this;
}

Statement& Statement::bind(int idx, std::int64_t v) { return bound(sqlite3_bind_int64(st_, idx, v)); }

Statement& Statement::bind(int idx, std::uint64_t v) {
  // SQLite's integers are signed: 9223372036854775808 would be stored as a negative number, so it
  // is refused and reported by the next step.
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    if (!bind_error_) bind_error_ = mismatch("datatype mismatch: " + std::to_string(v) + " does not fit a 64-bit column");
    return *this;
  }
  return bind(idx, static_cast<std::int64_t>(v));
}

Statement& Statement::bind(int idx, double v) { return bound(sqlite3_bind_double(st_, idx, v)); }

Statement& Statement::bind(int idx, std::string_view v) {
  // A null data pointer would bind NULL, not the empty text.
  const char* p = v.data() != nullptr ? v.data() : "";
  // The bytes are copied during the bind, so the caller's string may go away before the statement
  // runs.
  return bound(sqlite3_bind_text64(st_, idx, p, v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Statement& Statement::bind(int idx, std::span<const std::uint8_t> v) {
  static const std::uint8_t empty = 0;
  // As with text, a null pointer would bind NULL; the address of a static byte with length 0 binds
  // an empty blob.
  const void* p = v.data() != nullptr ? static_cast<const void*>(v.data()) : &empty;
  return bound(sqlite3_bind_blob64(st_, idx, p, v.size(), SQLITE_TRANSIENT));
}

Statement& Statement::bind(int idx, std::nullopt_t) { return bound(sqlite3_bind_null(st_, idx)); }

Statement& Statement::bind_ids(int idx, std::span<const std::int64_t> ids) { return bind(idx, json_ids(ids)); }

Statement& Statement::bind_texts(int idx, std::span<const std::string> texts) { return bind(idx, json_texts(texts)); }

Result<bool> Statement::step() {
  // A failed bind stops the statement before it runs, so it never executes with a parameter left
  // at NULL.
  if (bind_error_) return fail(*bind_error_);
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error_of(db_, rc));
}

Result<int> Statement::run() {
  for (;;) {
    auto has = step();
    if (!has) return fail(has.error());
    // SQLite's count is that of the last completed INSERT, UPDATE or DELETE on the connection;
    // after any other kind of statement it is still the earlier number.
    if (!*has) return sqlite3_changes(db_);
  }
}

// ---- Connection ----

Result<Connection> Connection::open(const std::string& path, OpenMode mode, bool private_mutex) {
  int flags = 0;
  switch (mode) {
    case OpenMode::ReadWriteCreate: flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::ReadWrite: flags = SQLITE_OPEN_READWRITE; break;
    case OpenMode::ReadOnly: flags = SQLITE_OPEN_READONLY; break;
  }
  flags |= private_mutex ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX;
  // No SQLITE_OPEN_URI: a path is a file name and never carries parameters.
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Owned before the result is checked: a failed open usually still hands back a handle, which
  // carries the error text and has to be closed.
  RawConnection db(raw);
  if (rc != SQLITE_OK) return fail(error_of(raw, rc));
  // From here on result codes may be extended ones, which is why error_of masks them before
  // comparing.
  sqlite3_extended_result_codes(raw, 1);
  // Functions belong to one connection and are not stored in the file, so each open registers this
  // again. SQLITE_INNOCUOUS lets triggers call it even where the schema is not trusted.
  const int made = sqlite3_create_function_v2(raw, "own_text", 1,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                              own_text_function, nullptr, nullptr, nullptr);
  if (made != SQLITE_OK) return fail(error_of(raw, made));
  Connection conn(std::move(db));
  if (auto r = conn.busy_timeout_ms(kBusyTimeoutMs); !r) return fail(r.error());
  return conn;
}

Connection::~Connection() {
  // Statements go first: the connection only closes cleanly without pending ones.
  cache_.clear();
}

Result<Statement> Connection::prepare(std::string_view sql) {
  // An entry stays until the connection goes, one for each distinct text. Values therefore belong
  // in parameters: pasted into the SQL they would add an entry each time.
  auto it = cache_.find(std::string(sql));
  if (it != cache_.end()) {
    if (it->second->in_use) return prepare_uncached(sql);  // nested use of one text
    it->second->in_use = true;
    return Statement(db_.get(), it->second->st.get(), &it->second->in_use, nullptr);
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &raw, &tail);
  RawStatement st(raw);
  if (rc != SQLITE_OK) return fail(error_of(db_.get(), rc));
  // SQLite reports success with no statement for an empty text or one of comments only.
  if (raw == nullptr) return fail(CoreError::db(DbError{SQLITE_MISUSE, SQLITE_MISUSE, "not an SQL statement"}));
  // The slot lives on the heap, so the flag address given to the Statement stays valid when the
  // slot moves into the map below.
  auto slot = std::make_unique<Cached>();
  slot->st = std::move(st);
  slot->in_use = true;
  Statement out(db_.get(), slot->st.get(), &slot->in_use, nullptr);
  cache_.emplace(std::string(sql), std::move(slot));
  return out;
}

Result<Statement> Connection::prepare_uncached(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  RawStatement st(raw);
  if (rc != SQLITE_OK) return fail(error_of(db_.get(), rc));
  if (raw == nullptr) return fail(CoreError::db(DbError{SQLITE_MISUSE, SQLITE_MISUSE, "not an SQL statement"}));
  // No slot flag here: the Statement owns the handle and finalizes it when destroyed.
  return Statement(db_.get(), raw, nullptr, std::move(st));
}

Result<void> Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view does not promise. It stops at the first
  // failing statement; outside a transaction the earlier ones stay done.
  const std::string text(sql);
  const int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(error_of(db_.get(), rc));
  return {};
}

namespace {
// Outside any transaction only: the library refuses to change the level inside one.
constexpr std::string_view kWaitForDisk = "PRAGMA synchronous = FULL";
constexpr std::string_view kNoWaitForDisk = "PRAGMA synchronous = NORMAL";
}  // namespace

Result<Transaction> Connection::begin(Durability durability) {
  // A writable connection takes the write lock at BEGIN, waiting its turn behind another
  // process's writer. A deferred transaction that read first and then writes fails at once with
  // "database is locked" when another process committed in between: the wait cannot help it.
  const bool read_only = sqlite3_db_readonly(db_.get(), "main") == 1;
  // Inside an open transaction the level is left alone: the BEGIN below then fails, and the outer
  // transaction keeps the level it started with.
  const bool relaxed = durability == Durability::Refetchable && !read_only && !in_transaction();
  if (relaxed) {
    if (auto r = exec(kNoWaitForDisk); !r) return fail(r.error());
  }
  if (auto r = exec(read_only ? "BEGIN DEFERRED" : "BEGIN IMMEDIATE"); !r) {
    // No guard exists yet to restore the level, so a failed BEGIN restores it here.
    if (relaxed) (void)exec(kWaitForDisk);
    return fail(r.error());
  }
  // The guard keeps this connection's address, so the connection must not be moved or destroyed
  // while the guard lives.
  return Transaction(this, relaxed);
}

Result<void> Connection::key(std::string_view raw_key_text) {
  // The key goes in before the first read of the database. Success here does not prove it right:
  // SQLCipher notices a wrong key only when a page is read.
  const int rc = sqlite3_key_v2(db_.get(), "main", raw_key_text.data(), static_cast<int>(raw_key_text.size()));
  if (rc != SQLITE_OK) return fail(error_of(db_.get(), rc));
  return {};
}

Result<void> Connection::busy_timeout_ms(int ms) {
  const int rc = sqlite3_busy_timeout(db_.get(), ms);
  if (rc != SQLITE_OK) return fail(error_of(db_.get(), rc));
  return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }
int Connection::changes() const { return sqlite3_changes(db_.get()); }
// SQLite leaves autocommit mode at BEGIN and returns to it when the transaction ends, also when it
// rolls back by itself after an error.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

// ---- Transaction ----

Transaction::~Transaction() {
  // Null after commit or after a move: there is nothing left to undo.
  if (conn_ == nullptr) return;
  // Some failures, such as a full disk, can make SQLite roll back on its own, and a second
  // ROLLBACK would then be an error.
  if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
  // Comes after the rollback, since the level cannot change inside a transaction.
  if (relaxed_) (void)conn_->exec(kWaitForDisk);
}

Result<void> Transaction::commit() {
  // Taking the pointer first leaves the destructor nothing to do, whatever COMMIT returns. A
  // second commit call does nothing and succeeds.
  Connection* conn = std::exchange(conn_, nullptr);
  if (conn == nullptr) return {};
  auto r = conn->exec("COMMIT");
  // A COMMIT refused because the file is busy leaves the transaction open; without this the
  // connection would keep its write lock.
  if (!r && conn->in_transaction()) (void)conn->exec("ROLLBACK");
  if (std::exchange(relaxed_, false)) (void)conn->exec(kWaitForDisk);
  return r;
}

// ---- JSON lists ----

std::string json_ids(std::span<const std::int64_t> ids) {
  // The ids 3 and 7 give "[3,7]"; no ids give "[]", which yields no rows, so an IN over it matches
  // nothing.
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  out += ']';
  return out;
}

std::string json_texts(std::span<const std::string> texts) {
  // Made an array from the start, so an empty list is written as "[]" and not as "null".
  auto arr = nlohmann::json::array();
  for (const auto& t : texts) arr.push_back(t);
  // Invalid UTF-8 is replaced rather than thrown on: json_each would refuse it anyway.
  return arr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velmio::db
