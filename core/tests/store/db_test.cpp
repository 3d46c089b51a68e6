// The SQLCipher build and the database layer: the cipher is in, keys are required, FTS5 takes the
// search index's declaration, readers refuse mismatched types, the statement cache, transactions,
// and errors that keep the library's own codes and text.
#include "store/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <functional>

#include "store/store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::TempDir;

// A fresh, empty database for one test. SQLite gives each ":memory:" connection its own database,
// so nothing carries over between tests. EXPECT_TRUE stands where ASSERT_TRUE might be expected
// because gtest's ASSERT macros return without a value, which a function returning a connection
// cannot do.
db::Connection memory() {
  auto c = db::Connection::open(":memory:", db::OpenMode::ReadWriteCreate);
  EXPECT_TRUE(c) << c.error().message();
  return std::move(*c);
}

// The default mode creates the file when it is absent. A test that reopens an existing file passes
// ReadOnly, so that the reading itself cannot create or alter anything.
db::Connection open_file(const std::filesystem::path& p, db::OpenMode mode = db::OpenMode::ReadWriteCreate) {
  auto c = db::Connection::open(p.string(), mode);
  EXPECT_TRUE(c) << c.error().message();
  return std::move(*c);
}

// Wraps hex digits as a blob literal, the form in which SQLCipher takes raw key bytes instead of a
// passphrase: 00ff becomes x'00ff', quotes included.
std::string raw_key(const std::string& hex) { return "x'" + hex + "'"; }

TEST(SqlCipher, ReportsItsVersion) {
  auto c = memory();
  auto v = c.scalar<std::string>("PRAGMA cipher_version");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_TRUE(v->starts_with("4.5.5 ")) << *v;  // "4.5.5 community"
}

TEST(SqlCipher, EncryptedFileNeedsItsKey) {
  TempDir dir;
  const auto path = dir / "enc.db";
  {
    // The block closes this connection before the file's bytes are examined and before other
    // connections open it.
    auto c = open_file(path);
    // The key has to come before the first statement that touches the file. A CREATE TABLE run
    // first would start an unencrypted database.
    ASSERT_TRUE(c.key(raw_key(testing::kKeyA)));
    ASSERT_TRUE(c.exec("CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('secret words');"));
  }
  EXPECT_EQ(testing::file_bytes(path).find("secret words"), std::string::npos);
  // A plain SQLite file begins with a 16-byte magic string whose last byte is a NUL. Taking 15
  // bytes leaves the NUL out, so the comparison with a C literal is exact.
  EXPECT_NE(testing::file_bytes(path).substr(0, 15), "SQLite format 3");

  // An absent key means that key() is not called at all, which is a different path from calling it
  // with the wrong value.
  struct Case {
    const char* name;
    std::optional<std::string> key;
    bool readable;
  };
  const Case cases[] = {
      {"no key", std::nullopt, false},
      {"other key", testing::kKeyB, false},
      {"its key", testing::kKeyA, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = open_file(path, db::OpenMode::ReadOnly);
    // The wrong key is accepted here as well, since setting a key reads nothing from the file. The
    // refusal comes with the first SELECT, which has to decrypt a page.
    if (c.key) {
      ASSERT_TRUE(conn.key(raw_key(*c.key)));
    }
    auto text = conn.scalar<std::string>("SELECT x FROM t");
    EXPECT_EQ(text.has_value(), c.readable);
    if (c.readable) {
      EXPECT_EQ(*text, "secret words");
    } else {
      ASSERT_NE(text.error().source(), nullptr);
      EXPECT_EQ(text.error().source()->code, SQLITE_NOTADB);
      // The message is a fixed prefix for the user followed by the library's own text, while the
      // numeric code stays on the source.
      EXPECT_EQ(text.error().message(), "Local mail database problem: file is not a database");
    }
  }
}

TEST(SqlCipher, AcceptsTheSearchIndexDeclaration) {
  auto c = memory();
  // Batch 6 holds the declaration exactly as the schema gives it; it needs batch 1's tables.
  ASSERT_TRUE(c.exec(store::batches()[0]));
  ASSERT_TRUE(c.exec(store::batches()[5])) << "the FTS5 declaration was refused";
  // FTS5 matches on rowid, so the row is given one explicitly. The accented capitals in the
  // subject are what the queries below have to get past.
  ASSERT_TRUE(c.exec("INSERT INTO search_index (rowid, subject, people, body) VALUES (1, 'Café Ünïcode', 'ann', '')"));
  struct Case {
    const char* query;
    int hits;
  };
  // "cafe" and "unicode" are found if the declared tokenizer folds case and strips accents. "ca*"
  // and "caf*" need prefix queries to work, and "tea" shows that a word not in the row gives no
  // hit.
  const Case cases[] = {{"cafe", 1}, {"unicode", 1}, {"ca*", 1}, {"caf*", 1}, {"tea", 0}};
  for (const auto& q : cases) {
    SCOPED_TRACE(q.query);
    // COUNT(*) returns one row even when nothing matches, so "tea" reads as 0 and does not become
    // the no-rows failure.
    auto n = c.scalar<std::int64_t>("SELECT COUNT(*) FROM search_index WHERE search_index MATCH ?1", q.query);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, q.hits);
  }
}

// ---- typed readers ----

TEST(DbRow, ReadersRefuseMismatchesInsteadOfConverting) {
  auto c = memory();
  // SQLite numbers these rows 1 to 6 in the order of insertion, and the cases pick them by that
  // number: 2 is NULL throughout, 3 holds -1 and the digits '12' as text, 4 holds 70000 and empty
  // text, 5 holds 2^32 and 6 holds 2. Reordering the inserts would point the cases at other
  // values.
  ASSERT_TRUE(c.exec(
      "CREATE TABLE v (n INTEGER, t TEXT, r REAL, b BLOB);"
      "INSERT INTO v VALUES (1, 'one', 1.5, x'0102');"
      "INSERT INTO v VALUES (NULL, NULL, NULL, NULL);"
      "INSERT INTO v VALUES (-1, '12', 2.0, x'');"
      "INSERT INTO v VALUES (70000, '', 0.0, NULL);"
      "INSERT INTO v VALUES (4294967296, 'x', 0.0, NULL);"
      "INSERT INTO v VALUES (2, 'y', 0.0, NULL);"));
  using Read = std::function<void(db::Row&)>;
  struct Case {
    const char* name;
    int rowid;
    Read read;
    bool ok;
  };
  // Columns count from 0 in the order n, t, r, b. The ranges are tested just outside their ends:
  // 70000 is above the u16 maximum of 65535 but fits u32, and 4294967296 is one above the u32
  // maximum but fits u64. Reading an integer as f64 is accepted, 1 giving 1.0, while reading the
  // real 1.5 as i64 is refused.
  const Case cases[] = {
      {"i64 of an integer", 1, [](db::Row& r) { EXPECT_EQ(r.i64(0), 1); }, true},
      {"i64 of text", 1, [](db::Row& r) { r.i64(1); }, false},
      {"i64 of text digits", 3, [](db::Row& r) { r.i64(1); }, false},
      {"i64 of a real", 1, [](db::Row& r) { r.i64(2); }, false},
      {"i64 of NULL", 2, [](db::Row& r) { r.i64(0); }, false},
      {"opt_i64 of NULL", 2, [](db::Row& r) { EXPECT_EQ(r.opt_i64(0), std::nullopt); }, true},
      {"opt_i64 of text", 1, [](db::Row& r) { r.opt_i64(1); }, false},
      {"text of text", 1, [](db::Row& r) { EXPECT_EQ(r.text(1), "one"); }, true},
      {"text of empty text", 4, [](db::Row& r) { EXPECT_EQ(r.text(1), ""); }, true},
      {"text of an integer", 1, [](db::Row& r) { r.text(0); }, false},
      {"text of NULL", 2, [](db::Row& r) { r.text(1); }, false},
      {"opt_text of NULL", 2, [](db::Row& r) { EXPECT_EQ(r.opt_text(1), std::nullopt); }, true},
      {"u16 of 70000", 4, [](db::Row& r) { r.u16(0); }, false},
      {"u16 of -1", 3, [](db::Row& r) { r.u16(0); }, false},
      {"u32 of 70000", 4, [](db::Row& r) { EXPECT_EQ(r.u32(0), 70000u); }, true},
      {"u32 of 2^32", 5, [](db::Row& r) { r.u32(0); }, false},
      {"u32 of -1", 3, [](db::Row& r) { r.u32(0); }, false},
      {"opt_u32 of NULL", 2, [](db::Row& r) { EXPECT_EQ(r.opt_u32(0), std::nullopt); }, true},
      {"u64 of 2^32", 5, [](db::Row& r) { EXPECT_EQ(r.u64(0), 4294967296u); }, true},
      {"u64 of -1", 3, [](db::Row& r) { r.u64(0); }, false},
      {"i32 of 2^32", 5, [](db::Row& r) { r.i32(0); }, false},
      {"f64 of a real", 1, [](db::Row& r) { EXPECT_EQ(r.f64(2), 1.5); }, true},
      {"f64 of an integer", 1, [](db::Row& r) { EXPECT_EQ(r.f64(0), 1.0); }, true},
      {"f64 of text", 1, [](db::Row& r) { r.f64(1); }, false},
      {"flag of 1", 1, [](db::Row& r) { EXPECT_TRUE(r.flag(0)); }, true},
      {"flag of 2", 6, [](db::Row& r) { r.flag(0); }, false},
      {"blob of a blob", 1, [](db::Row& r) { EXPECT_EQ(r.blob(3), (std::vector<std::uint8_t>{1, 2})); }, true},
      {"blob of an empty blob", 3, [](db::Row& r) { EXPECT_TRUE(r.blob(3).empty()); }, true},
      {"blob of text", 1, [](db::Row& r) { r.blob(1); }, false},
      {"column past the end", 1, [](db::Row& r) { r.i64(9); }, false},
      {"first mismatch wins", 1, [](db::Row& r) { r.text(0), r.i64(0), r.i64(1); }, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto st = c.prepare("SELECT n, t, r, b FROM v WHERE rowid = ?1");
    ASSERT_TRUE(st);
    st->bind(1, k.rowid);
    // The readers return plain values and not results, so a mismatch is remembered by the row and
    // one() turns it into a failure after the callback is done. The 0 returned here is a
    // placeholder; on a mismatch it is discarded.
    auto got = st->one([&](db::Row& r) {
      k.read(r);
      return 0;
    });
    // error() is read in the failing branch alone, because a result that holds a value has no
    // error to print.
    EXPECT_EQ(got.has_value(), k.ok) << (got ? "" : got.error().message());
    if (!got) {
      EXPECT_EQ(got.error().kind(), CoreError::Kind::Db);
    }
  }
}

TEST(DbRow, MismatchInsideAListFailsTheWholeRead) {
  auto c = memory();
  // The column is declared without a type, so SQLite applies no conversion and 'three' stays text
  // beside the two integers.
  ASSERT_TRUE(c.exec("CREATE TABLE v (n); INSERT INTO v VALUES (1), (2), ('three');"));
  auto st = c.prepare("SELECT n FROM v ORDER BY rowid");
  ASSERT_TRUE(st);
  // The first two rows read well and the third does not. The caller gets the error and no partial
  // list of 1 and 2.
  auto all = st->all([](db::Row& r) { return r.i64(0); });
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().source()->code, SQLITE_MISMATCH);
  // The message names the type that was found in the column, which tells a maintainer what the
  // stored value really was.
  EXPECT_NE(all.error().message().find("TEXT"), std::string::npos) << all.error().message();
}

// ---- statements ----

TEST(DbStatement, NoRowIsTheLibrarysNoRowsFailure) {
  auto c = memory();
  ASSERT_TRUE(c.exec("CREATE TABLE t (x INTEGER)"));
  auto one = c.scalar<std::int64_t>("SELECT x FROM t");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().kind(), CoreError::Kind::Db);
  // SQLITE_DONE is what stepping an empty result returns. Here it becomes the error code, so
  // callers can tell a missing row from a real fault by looking at the source.
  EXPECT_EQ(one.error().source()->code, SQLITE_DONE);
  EXPECT_EQ(one.error().message(), "Local mail database problem: no more rows available");

  auto st = c.prepare("SELECT x FROM t");
  ASSERT_TRUE(st);
  // maybe_one treats the same empty result as success with no value, for queries where a missing
  // row is an ordinary answer.
  auto maybe = st->maybe_one([](db::Row& r) { return r.i64(0); });
  ASSERT_TRUE(maybe);
  EXPECT_EQ(*maybe, std::nullopt);
}

TEST(DbStatement, FailuresKeepTheLibrarysCodesAndText) {
  auto c = memory();
  ASSERT_TRUE(c.exec("CREATE TABLE t (x INTEGER PRIMARY KEY, y TEXT NOT NULL)"));
  struct Case {
    const char* name;
    std::function<CoreError()> run;
    int code;
    int extended;
    // A null text leaves the message unchecked for that case; the codes are still compared.
    const char* text;
  };
  // Where SQLite has no finer code the extended code equals the primary one. For the NOT NULL
  // failure they differ: the primary is 19 and the extended is 19 + 5 * 256 = 1299. The range case
  // passes two values to a statement with one parameter. The last case passes 2^63, one more than
  // a signed 64-bit column can hold, and is refused instead of wrapping to a negative number.
  const Case cases[] = {
      {"syntax", [&] { return c.prepare("SELEC 1").error(); }, SQLITE_ERROR, SQLITE_ERROR, "near \"SELEC\": syntax error"},
      {"not null",
       [&] { return c.execute("INSERT INTO t (x, y) VALUES (?1, ?2)", 1, std::nullopt).error(); },
       SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_NOTNULL, "NOT NULL constraint failed: t.y"},
      {"bind out of range",
       [&] { return c.execute("SELECT ?1", 1, 2).error(); }, SQLITE_RANGE, SQLITE_RANGE, "column index out of range"},
      {"u64 too large",
       [&] { return c.execute("SELECT ?1", std::uint64_t{1} << 63).error(); }, SQLITE_MISMATCH, SQLITE_MISMATCH, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const CoreError e = k.run();
    ASSERT_EQ(e.kind(), CoreError::Kind::Db);
    const DbError* cause = e.source();
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->code, k.code);
    EXPECT_EQ(cause->extended_code, k.extended);
    if (k.text != nullptr) {
      EXPECT_EQ(cause->message, k.text);
    }
  }
}

TEST(DbStatement, CacheReusesAStatementAndClearsItsBindings) {
  auto c = memory();
  const char* sql = "SELECT ?1";
  // Kept to compare identities after the block has given the statement back; nothing is called
  // through it.
  sqlite3_stmt* first = nullptr;
  {
    auto st = c.prepare(sql);
    ASSERT_TRUE(st);
    first = st->raw();
    // This 5 is the value that must not show up when the statement is handed out again.
    st->bind(1, 5);
    EXPECT_EQ(st->scalar<std::int64_t>(), 5);
    // The same text while the first is still held: a separate statement, not the busy one.
    auto nested = c.prepare(sql);
    ASSERT_TRUE(nested);
    EXPECT_NE(nested->raw(), first);
  }
  // Both holders are gone at this point, so the cached statement is free and the same handle comes
  // back without a new compile.
  auto again = c.prepare(sql);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->raw(), first);
  // The earlier binding is gone: an unbound parameter reads as NULL.
  auto v = again->scalar<std::optional<std::int64_t>>();
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, std::nullopt);
}

// json_each turns one bound parameter into rows, so the SQL text is the same for a list of any
// length and suits a cache keyed by that text.
TEST(DbStatement, ListsBindAsOneJsonArray) {
  auto c = memory();
  ASSERT_TRUE(c.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
                     "INSERT INTO t VALUES (1, 'a'), (2, 'o''brien \"q\"'), (3, 'ünï'), (4, 'd');"));
  // Rows 2 and 4 exist and -9 does not, so the answer is {2, 4}: an id without a row is passed
  // over, and the order comes from ORDER BY, not from the list.
  const std::vector<std::int64_t> ids = {4, 2, -9};
  auto st = c.prepare("SELECT id FROM t WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id");
  ASSERT_TRUE(st);
  st->bind_ids(1, ids);
  EXPECT_EQ(st->all([](db::Row& r) { return r.i64(0); }), (std::vector<std::int64_t>{2, 4}));

  // The double quotes have to be escaped in the JSON and undone by json_each, or the stored name
  // would not compare equal. In the SQL above, the doubled single quote stands for one.
  const std::vector<std::string> names = {"o'brien \"q\"", "ünï", "zz"};
  auto st2 = c.prepare("SELECT id FROM t WHERE name IN (SELECT value FROM json_each(?1)) ORDER BY id");
  ASSERT_TRUE(st2);
  st2->bind_texts(1, names);
  EXPECT_EQ(st2->all([](db::Row& r) { return r.i64(0); }), (std::vector<std::int64_t>{2, 3}));

  auto st3 = c.prepare("SELECT COUNT(*) FROM t WHERE id IN (SELECT value FROM json_each(?1))");
  ASSERT_TRUE(st3);
  // An empty list has to reach json_each as input that yields no rows. The count is then 0 and the
  // statement does not fail.
  st3->bind_ids(1, std::vector<std::int64_t>{});
  EXPECT_EQ(st3->scalar<std::int64_t>(), 0);
}

TEST(DbStatement, EachStopsAtTheCallbacksFailure) {
  auto c = memory();
  ASSERT_TRUE(c.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2), (3);"));
  auto st = c.prepare("SELECT x FROM t ORDER BY x");
  ASSERT_TRUE(st);
  int seen = 0;
  // The callback may fail by returning an error, and each passes that error on unchanged, without
  // the database prefix. Of the rows 1, 2 and 3 the callback sees two, since the failure at 2 ends
  // the stepping.
  auto r = st->each([&](db::Row& row) -> Result<void> {
    ++seen;
    if (row.i64(0) == 2) return fail(CoreError::invalid("stop"));
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "stop");
  EXPECT_EQ(seen, 2);
}

// ---- transactions ----

TEST(DbTransaction, RollsBackUnlessCommitted) {
  auto c = memory();
  ASSERT_TRUE(c.exec("CREATE TABLE t (x INTEGER)"));
  auto count = [&] { return *c.scalar<std::int64_t>("SELECT COUNT(*) FROM t"); };

  // Imitates a caller that gives up after a write. Nothing here rolls back by name: leaving the
  // lambda destroys tx, and that undoes the insert.
  auto early_return = [&]() -> Result<void> {
    auto tx = c.begin();
    if (!tx) return fail(tx.error());
    if (auto r = c.execute("INSERT INTO t VALUES (1)"); !r) return fail(r.error());
    return fail(CoreError::invalid("gave up half way"));
  };
  EXPECT_FALSE(early_return());
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(count(), 0);

  {
    // This begin also shows that the rollback really ended the earlier transaction, as SQLite
    // refuses to open one inside another.
    auto tx = c.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c.execute("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(count(), 1);
}

TEST(DbTransaction, FailedCommitRollsBack) {
  auto c = memory();
  ASSERT_TRUE(c.exec("PRAGMA foreign_keys = ON;"
                     "CREATE TABLE p (id INTEGER PRIMARY KEY);"
                     "CREATE TABLE k (pid INTEGER REFERENCES p (id) DEFERRABLE INITIALLY DEFERRED);"));
  auto tx = c.begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(c.execute("INSERT INTO k VALUES (7)"));  // checked only at commit
  auto r = tx->commit();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().source()->code, SQLITE_CONSTRAINT);
  // A commit refused for a deferred key leaves SQLite's transaction open. tx is still alive at
  // this line, so the rollback was made by commit itself and not by the destructor.
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM k"), 0);
}

TEST(DbTransaction, RefetchableCommitsWithoutWaitingAndEndsBackAtFull) {
  TempDir dir;
  auto c = open_file(dir.path() / "t.db");
  // SQLite refuses to change the synchronous level inside a transaction, so the level has to be
  // lowered before a refetchable one opens and raised again after it ends.
  ASSERT_TRUE(c.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; CREATE TABLE t (x INTEGER)"));
  // 1 = NORMAL (no wait for the disk at commit in the write-ahead log), 2 = FULL.
  auto level = [&] { return *c.scalar<std::int64_t>("PRAGMA synchronous"); };

  struct Case {
    const char* name;
    db::Durability durability;
    bool commit;
    std::int64_t inside;
  };
  const Case cases[] = {
      {"refetchable, committed", db::Durability::Refetchable, true, 1},
      {"refetchable, rolled back", db::Durability::Refetchable, false, 1},
      {"full, committed", db::Durability::Full, true, 2},
  };
  for (const Case& k : cases) {
    {
      // The inner block ends tx before the checks below it. In the uncommitted case it is the
      // destructor that has to roll back and also restore the level.
      auto tx = c.begin(k.durability);
      ASSERT_TRUE(tx) << k.name;
      EXPECT_EQ(level(), k.inside) << k.name;
      ASSERT_TRUE(c.execute("INSERT INTO t VALUES (1)")) << k.name;
      if (k.commit) {
        ASSERT_TRUE(tx->commit()) << k.name;
      }
    }
    EXPECT_FALSE(c.in_transaction()) << k.name;
    EXPECT_EQ(level(), 2) << k.name;
  }
  // Three inserts ran and one was rolled back.
  EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM t"), 2);

  // A begin that fails (a transaction is already open) leaves the level as it was.
  auto outer = c.begin();
  ASSERT_TRUE(outer);
  EXPECT_FALSE(c.begin(db::Durability::Refetchable));
  EXPECT_EQ(level(), 2);
}

TEST(DbTransaction, StoreWriterWaitsForTheDiskAndCachesPages) {
  TempDir dir;
  auto store = Store::open_with_key(dir.path() / "mail.db", testing::kKeyA);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(testing::sql_value<std::int64_t>(*store, "PRAGMA synchronous"), 2);
  // A negative cache_size is an amount in KiB, a positive one a number of pages, hence the minus
  // sign.
  EXPECT_EQ(testing::sql_value<std::int64_t>(*store, "PRAGMA cache_size"), -db::kWriterCacheKiB);
  auto reader = store->reading_db();
  EXPECT_EQ(reader->scalar<std::int64_t>("PRAGMA cache_size"), -db::kReaderCacheKiB);
}

// ---- opening ----

TEST(DbConnection, FileNamesNeverCarryUriParameters) {
  TempDir dir;
  const auto old = std::filesystem::current_path();
  // The name has to be relative, since a URI is recognised by its leading "file:". Moving the
  // whole process into the temporary directory makes the literal name land there.
  std::filesystem::current_path(dir.path());
  {
    // With URIs this would open an in-memory database; here it is a file of exactly that name.
    auto c = open_file("file:mail.db?mode=memory");
    ASSERT_TRUE(c.exec("CREATE TABLE t (x)"));
  }
  // The answer is taken first and checked last, so that the old working directory is back before
  // the expectation runs.
  const bool made = std::filesystem::exists(dir / "file:mail.db?mode=memory");
  std::filesystem::current_path(old);
  EXPECT_TRUE(made);
}

TEST(DbConnection, MissingFileIsNotCreatedUnlessAsked) {
  TempDir dir;
  // The second pass would also notice a file left behind by the first, because opening would then
  // succeed.
  for (auto mode : {db::OpenMode::ReadWrite, db::OpenMode::ReadOnly}) {
    auto c = db::Connection::open((dir / "none.db").string(), mode);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().source()->code, SQLITE_CANTOPEN);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "none.db"));
}

}  // namespace
}  // namespace velmio
