// The schema and its migrations: a fresh database has exactly the hand-written schema, old
// databases upgrade with their data migrated, and the runner's rules (heal pass, gone names,
// skipping what exists, data-only batches, repair mode, one-time repairs, failures) hold.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "store/bodies.h"
#include "store/facts.h"
#include "store/folders.h"
#include "store/invariants.h"
#include "store/store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Builds database files as they stood at a chosen schema version, opens them through Store so that
// the pending batches run, and checks the schema and rows that result. schema_facts turns a live
// database into lines of text, golden reads the wanted lines, and expect_same reports the
// difference in both directions; squeeze and without_space keep the layout of SQL text out of that
// comparison. build_at runs the first k batches on a plain connection, open_ok does the upgrade,
// and one reads a single value back. The runner tests also damage a file between two opens, each
// time in a block of its own so that the earlier connection is closed first.
std::string squeeze(std::string_view s) {  // white space runs to one blank, trimmed
  std::string out;
  for (char c : s) {
    // std::isspace is undefined for a negative value, which a byte of UTF-8 text is where char is
    // signed; hence the cast.
    if (std::isspace(static_cast<unsigned char>(c))) {
      // Nothing is added while out is empty, so leading space vanishes; a blank at the end is
      // taken off after the loop. " a \n b " becomes "a b".
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Removes white space altogether rather than squeezing it, so "fts5(a, b)" and "fts5(a,b)" compare
// as equal. Words run together too, which is harmless for a text that is only compared.
std::string without_space(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

// Runs a statement and returns what f makes of each row, in row order. The rows are all collected
// before it returns, so a caller may loop over them and run further statements on the same
// connection.
template <class F>
auto rows(db::Connection& c, const std::string& sql, F f) {
  auto st = c.prepare_uncached(sql);
  EXPECT_TRUE(st) << sql << ": " << st.error().message();
  auto out = st->all(f);
  EXPECT_TRUE(out) << sql << ": " << out.error().message();
  return *out;
}

// The schema as one line per fact, in the golden file's notation.
std::set<std::string> schema_facts(db::Connection& c) {
  // A set, because the order in which objects were created must not count: an upgraded database
  // makes them in another order than a fresh one may.
  std::set<std::string> out;
  using Obj = std::tuple<std::string, std::string, std::string, std::string>;
  // The sql column is NULL for the indexes SQLite makes by itself, so COALESCE turns it into an
  // empty text.
  const auto objects = rows(c, "SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_schema", [](db::Row& r) {
    return Obj{r.text(0), r.text(1), r.text(2), r.text(3)};
  });
  for (const auto& [type, name, table, sql] : objects) {
    if (type == "trigger") {
      out.insert("trigger " + name + " on " + table);
    } else if (type == "index") {
      // The name of such an index holds only its table and a running number, which says nothing
      // about its columns.
      if (name.starts_with("sqlite_autoindex_")) continue;  // listed with their table below
      std::string line = "index " + name + " on " + table;
      // The name picks a single row of the list, so the result is {1} for a unique index and {0}
      // for a plain one.
      const auto unique = rows(c, "SELECT \"unique\" FROM pragma_index_list('" + table + "') WHERE name = '" + name + "'",
                               [](db::Row& r) { return r.i64(0); });
      if (unique == std::vector<std::int64_t>{1}) line += " unique";
      const auto cols = rows(c, "SELECT name, desc, coll FROM pragma_index_xinfo('" + name + "') WHERE key = 1 ORDER BY seqno",
                             [](db::Row& r) {
                               std::string s = r.text(0);
                               if (r.i64(1) == 1) s += " desc";
                               // BINARY is SQLite's default collation and is left out, so only a
                               // column with another one gets the extra words.
                               if (const auto coll = r.text(2); coll != "BINARY") s += " collate " + coll;
                               return s;
                             });
      line += " (";
      for (std::size_t i = 0; i < cols.size(); ++i) line += (i ? ", " : "") + cols[i];
      line += ")";
      if (const auto w = sql.find(" WHERE "); w != std::string::npos) line += " where " + squeeze(sql.substr(w + 7));
      out.insert(line);
    } else if (type == "table") {
      // FTS5 makes and shapes these tables itself, so only their names are recorded, not their
      // columns.
      if (name.starts_with("search_index_")) {
        out.insert("fts5-own " + name);
        continue;
      }
      if (sql.starts_with("CREATE VIRTUAL TABLE")) {
        out.insert("virtual " + name + " " + without_space(sql));
        continue;
      }
      out.insert("table " + name);
      for (const auto& col : rows(c, "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo('" + name + "')",
                                  [&](db::Row& r) {
                                    std::string s = "column " + name + "." + r.text(0) + " " + r.text(1);
                                    if (r.i64(2)) s += " notnull";
                                    if (auto d = r.opt_text(3)) s += " default=" + *d;
                                    // pk is the column's place in the primary key, counted from 1,
                                    // and 0 outside it. In a key of two columns the second reads
                                    // "pk=2", so a changed key order is noticed.
                                    if (auto pk = r.i64(4)) s += " pk=" + std::to_string(pk);
                                    // SQLite reports 2 for a virtual generated column and 3 for a
                                    // stored one; both get the same word here.
                                    if (r.i64(5) >= 2) s += " generated";
                                    return s;
                                  })) {
        out.insert(col);
      }
      // The action on delete is part of the line, since removing an account relies on it to clear
      // the rows below.
      for (const auto& fk : rows(c, "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list('" + name + "')",
                                 [&](db::Row& r) {
                                   return "fk " + name + "." + r.text(0) + " -> " + r.text(1) + "(" + r.text(2) +
                                          ") on delete " + r.text(3);
                                 })) {
        out.insert(fk);
      }
      using Auto = std::pair<std::string, std::string>;
      // Origin 'pk' and 'u' mark indexes that come from a PRIMARY KEY or UNIQUE clause; those made
      // by CREATE INDEX have 'c' and were listed above. A table whose key is an INTEGER PRIMARY
      // KEY has no such index and shows it only by "pk=1" on the column.
      for (const auto& [idx, origin] :
           rows(c, "SELECT name, origin FROM pragma_index_list('" + name + "') WHERE origin IN ('pk', 'u')",
                [](db::Row& r) { return Auto{r.text(0), r.text(1)}; })) {
        const auto cols = rows(c, "SELECT name FROM pragma_index_info('" + idx + "') ORDER BY seqno",
                               [](db::Row& r) { return r.text(0); });
        std::string line = (origin == "pk" ? "primarykey " : "unique ") + name + " (";
        for (std::size_t i = 0; i < cols.size(); ++i) line += (i ? ", " : "") + cols[i];
        out.insert(line + ")");
      }
    } else {
      // A view, for one, ends up here, so an object of an unexpected kind appears as an extra line
      // instead of going unnoticed.
      out.insert("other " + type + " " + name);
    }
  }
  return out;
}

// Reads the wanted facts, one to a line, skipping blank lines and those that start with '#'.
// Despite the number in the file's name, this is what a fresh store at store::kSchemaVersion has
// to match, so a batch that changes the schema needs this file changed too.
std::set<std::string> golden() {
  std::ifstream in(std::string(VELMIO_TEST_DATA) + "/store/schema_47.txt");
  EXPECT_TRUE(in.good());
  std::set<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    out.insert(line);
  }
  return out;
}

// std::set_difference needs sorted input, which std::set gives. A fact that changed shows up
// twice, as the missing old line and the extra new one: a column that lost its notnull, for
// example.
void expect_same(const std::set<std::string>& got, const std::set<std::string>& want) {
  std::vector<std::string> missing, extra;
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  std::ostringstream msg;
  for (const auto& m : missing) msg << "  missing: " << m << "\n";
  for (const auto& e : extra) msg << "  extra:   " << e << "\n";
  EXPECT_TRUE(missing.empty() && extra.empty()) << msg.str();
}

// Opens the file without going through Store, so no batch, heal pass or repair runs. Tests use it
// to prepare or damage a file and to see what a failed open left behind.
db::Connection raw_open(const fs::path& p) {
  auto c = db::Connection::open(p.string(), db::OpenMode::ReadWriteCreate);
  EXPECT_TRUE(c) << c.error().message();
  return std::move(*c);
}

// A plain database as the program at version k left it, plus some data of that time.
void build_at(const fs::path& p, int k, const std::string& data_sql = "") {
  auto c = raw_open(p);
  // batches() counts from 0 and batch numbers from 1: with k = 5 the entries 0 to 4 run, which are
  // batches 1 to 5.
  for (int i = 0; i < k; ++i) ASSERT_TRUE(c.exec(store::batches()[i])) << "batch " << i + 1;
  // Running a batch by hand does not move the version, and the runner goes by it to know what is
  // pending. Without this line the upgrade would not start from k.
  ASSERT_TRUE(c.exec("PRAGMA user_version = " + std::to_string(k)));
  if (data_sql.empty()) return;
  auto r = c.exec(data_sql);
  ASSERT_TRUE(r) << r.error().message();
}

// Opening is what upgrades: the pending batches have run by the time this returns.
Store open_ok(const fs::path& p) {
  auto s = Store::open(p);
  EXPECT_TRUE(s) << s.error().message();
  return std::move(*s);
}

// An upgraded store's own-words rows moved over as the program does after opening, so its schema
// is the one a new store has.
void own_words_moved(const Store& s) {
  // A single call has to finish the move, since nothing here repeats it; the test databases hold
  // only a few messages.
  auto moved = store::move_some_own_words(s, 100, std::chrono::minutes(1));
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_TRUE(moved->done());
}

// Reads the number over a connection of its own, so it sees what was committed to the file, also
// while a Store has it open.
std::int64_t version_of(const fs::path& p) { return *raw_open(p).scalar<std::int64_t>("PRAGMA user_version"); }

// Reads the first column of a single row, as a whole number unless another type is asked for. A
// failing statement is recorded as a test failure and gives 0 or an empty text, so the test
// carries on to its other checks.
template <class T = std::int64_t>
T one(Store& s, const std::string& sql) {
  auto v = s.db()->scalar<T>(sql);
  EXPECT_TRUE(v) << sql << ": " << v.error().message();
  return v ? *v : T{};
}

// ---- the fresh schema ----

TEST(StoreSchema, FreshDatabaseHasExactlyTheSchema) {
  auto mem = Store::open_in_memory();
  ASSERT_TRUE(mem) << mem.error().message();
  expect_same(schema_facts(*mem->db()), golden());
  EXPECT_EQ(mem->db()->scalar<std::int64_t>("PRAGMA user_version"), store::kSchemaVersion);

  TempDir dir;
  // The in-memory store above cannot show the journal mode, because SQLite does not use WAL for a
  // database in memory; that takes a real file.
  auto file = open_ok(dir / "mail.db");
  expect_same(schema_facts(*file.db()), golden());
  EXPECT_EQ(file.db()->scalar<std::string>("PRAGMA journal_mode"), "wal");
  // SQLite keeps this setting per connection and not in the file, so each connection has to switch
  // it on. The cascades that remove an account's rows depend on it.
  EXPECT_EQ(file.db()->scalar<std::int64_t>("PRAGMA foreign_keys"), 1);
}

// core/src/store/schema.sql is the schema written out for reading; it must say what the batches
// build, or it misleads.
TEST(StoreSchema, ReadableSchemaFileIsTheSchema) {
  std::ifstream in(std::string(VELMIO_SOURCE_DIR) + "/core/src/store/schema.sql");
  ASSERT_TRUE(in.good());
  std::ostringstream text;
  text << in.rdbuf();
  TempDir dir;
  // A plain connection to an empty file, so that the facts come from the readable text alone and
  // not from the batches.
  auto c = raw_open(dir / "readable.db");
  auto made = c.exec(text.str());
  ASSERT_TRUE(made) << made.error().message();
  expect_same(schema_facts(c), golden());
}

// One database goes through a message, its body, the loss of that body, refused rows and the
// removal of the account. Each step builds on the rows of the one before, so their order matters.
TEST(StoreSchema, ConstraintsAndTriggersBehave) {
  auto s = Store::open_in_memory();
  ASSERT_TRUE(s);
  auto c = s->db();
  ASSERT_TRUE(c->exec(
      "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username)"
      "  VALUES (1, 'a@x', 'A', 'imap.x', 993, 'tls', 'a');"
      "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'Inbox', 'inbox');"
      "INSERT INTO messages (id, account_id, folder_id, uid, rfc_id, thread_id, subject, from_name, from_addr,"
      "  to_json, cc_json, date, seen, flagged, size) VALUES"
      "  (1, 1, 1, 10, NULL, 't1', 'Hello', 'Bo', 'bo@x', '[{\"name\":\"Cy\",\"address\":\"cy@x\"}]', '[]', 100,"
      "   0, 0, 10);"
      "INSERT INTO verdicts (message_key, score, risk, reasons_json) VALUES ('k', 1, 0, '[]');"));
  // The message got its search row with an empty body.
  EXPECT_EQ(c->scalar<std::string>("SELECT people || '|' || body FROM search_index WHERE rowid = 1"), "Bo bo@x Cy cy@x |");
  // Without an rfc_id the key is put together from other values with the byte 0x1f between them.
  // The literal is split because a hex escape takes in each hex digit that follows: "\x1fbo" would
  // swallow the b, and the digits of 100 would go the same way.
  EXPECT_EQ(c->scalar<std::string>("SELECT message_key FROM messages WHERE id = 1"),
            std::string("#1\x1f") + "bo@x\x1fHello\x1f" + "100");

  ASSERT_TRUE(c->exec("INSERT INTO bodies (message_id, text, attachments_json)"
                      "  VALUES (1, 'body words', '[{\"name\":\"a.pdf\",\"inline\":false}]')"));
  // Nothing here writes to search_index directly; the row changes because a body was inserted.
  EXPECT_EQ(c->scalar<std::string>("SELECT body FROM search_index WHERE rowid = 1"), "body words");
  // In SQL || joins texts, so "11" means both columns are 1. has_files is set because the
  // attachment is not inline.
  EXPECT_EQ(c->scalar<std::string>("SELECT has_body || has_files FROM messages WHERE id = 1"), "11");
  EXPECT_EQ(c->scalar<std::int64_t>("SELECT COUNT(*) FROM meaning_todo WHERE message_id = 1"), 1);
  // Losing the body resets both flags, but the search row keeps its words, so the mail can still
  // be found by them.
  ASSERT_TRUE(c->exec("DELETE FROM bodies"));
  EXPECT_EQ(c->scalar<std::string>("SELECT has_body || has_files FROM messages WHERE id = 1"), "00");
  EXPECT_EQ(c->scalar<std::string>("SELECT body FROM search_index WHERE rowid = 1"), "body words");

  // Refusals.
  EXPECT_FALSE(c->exec("INSERT INTO identity (id, email, device_id, device_name, state) VALUES (2, 'e', 1, 'd', 's')"));
  // This first run must be accepted, so that the refusal below can only come from the second being
  // a running one for the same conversation.
  ASSERT_TRUE(c->exec("INSERT INTO sequence_runs (account_id, thread_id, message_id, started_at, seen_upto, state)"
                      "  VALUES (1, 't1', 1, 0, 0, 'running')"));
  EXPECT_FALSE(c->exec("INSERT INTO sequence_runs (account_id, thread_id, message_id, started_at, seen_upto, state)"
                       "  VALUES (1, 't1', 1, 0, 0, 'running')"));

  // Removing the account removes what hangs off it, and nothing keyed by message key.
  ASSERT_TRUE(c->exec("DELETE FROM accounts WHERE id = 1"));
  // search_index is a virtual table and cannot have a foreign key, so its row has to go by other
  // means than a cascade.
  for (const char* table : {"folders", "messages", "search_index", "sequence_runs", "meaning_todo"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(c->scalar<std::int64_t>(std::string("SELECT COUNT(*) FROM ") + table), 0);
  }
  // A verdict belongs to a message key and not to a row of messages, so it outlives the account.
  EXPECT_EQ(c->scalar<std::int64_t>("SELECT COUNT(*) FROM verdicts"), 1);
}

// ---- the batch texts and the word rules ----

TEST(StoreBatches, MarkerTextsStandOnlyInTheirBatches) {
  struct Case {
    const char* text;
    std::vector<int> batches;  // 1-based
  };
  // Each text is tied to one batch number. A text that moved, vanished or turned up in a second
  // batch makes the list of finds differ from the wanted one.
  const Case cases[] = {
      {"CREATE TABLE tags", {17}},
      {"ADD COLUMN message_key", {30}},
      {"CREATE TABLE meaning_todo", {26}},
      {"CREATE TABLE agent_activity", {29}},
      {"CREATE INDEX messages_newsletters", {31}},
      {"CREATE TABLE IF NOT EXISTS repairs", {23}},
  };
  // Batch n takes a database to version n, so the number of batches and the version constant have
  // to grow together.
  ASSERT_EQ(store::batches().size(), static_cast<std::size_t>(store::kSchemaVersion));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    std::vector<int> found;
    for (std::size_t i = 0; i < store::batches().size(); ++i) {
      if (store::batches()[i].find(k.text) != std::string_view::npos) found.push_back(static_cast<int>(i) + 1);
    }
    EXPECT_EQ(found, k.batches);
  }
}

// Names a later batch drops or renames. A name may be listed although a table of that name exists
// today: team_people was replaced by a newer form and is still read by the upgrade test from
// version 15. The order counts, as the lists are compared whole.
TEST(StoreBatches, GoneNamesAreTheDroppedAndRenamedOnes) {
  EXPECT_EQ(store::gone_later(),
            (std::vector<std::string>{"team_people", "team_people_by_team", "team_templates", "team_templates_by_team",
                                      "team_info", "team_info_by_team", "body_saved", "body_forgotten",
                                      "search_message_added", "messages_list", "search_message_indexed",
                                      "search_body_added", "search_own_gone", "search_own_now", "search_index_own"}));
}

TEST(StoreBatches, MadeByReadsWhatATextCreates) {
  using M = store::Made;
  struct Case {
    const char* name;
    const char* text;
    std::vector<M> made;
  };
  const Case cases[] = {
      {"table with paren", "CREATE TABLE t(a);", {{"t", ""}}},
      {"unique index if not exists", "create unique index if not exists I on t (a)", {{"i", ""}}},
      {"virtual table", "CREATE VIRTUAL TABLE s USING fts5(a)", {{"s", ""}}},
      {"trigger", "CREATE TRIGGER g AFTER INSERT ON t BEGIN SELECT 1; END;", {{"g", ""}}},
      {"add column", "ALTER TABLE t ADD COLUMN c INTEGER", {{"t", "c"}}},
      {"add without column", "ALTER TABLE t ADD c TEXT", {{"t", "c"}}},
      {"add with nothing after", "ALTER TABLE t ADD", {{"t", ""}}},
      {"rename is not made", "ALTER TABLE t RENAME TO u", {}},
      {"a view is not recognised", "CREATE VIEW v AS SELECT 1", {}},
      {"unicode white space", "CREATE\u00a0TABLE\u2003x (a)", {{"x", ""}}},
      {"data only", "UPDATE t SET a = 1; DELETE FROM u;", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(store::made_by(k.text), k.made);
  }
  // Entry 15 is batch 16. Its real text is checked for both kinds of find: an index, and a column
  // added to an existing table.
  const auto b16 = store::made_by(store::batches()[15]);
  EXPECT_NE(std::find(b16.begin(), b16.end(), M{"team_people_by_team", ""}), b16.end());
  EXPECT_NE(std::find(b16.begin(), b16.end(), M{"team_threads", "team_id"}), b16.end());
  // These batches create nothing by which one could tell whether they ran, so the version number
  // alone decides; DataOnlyBatchesRunWhenPendingAndNeverHeal shows the effect.
  for (int data_only : {8, 10, 13, 41, 42, 43, 44}) {
    EXPECT_TRUE(store::made_by(store::batches()[data_only - 1]).empty()) << data_only;
  }
}

// ---- upgrades with data ----

TEST(StoreUpgrade, FromVersion47FindsTwinIdsAndCopiesBodiesAcross) {
  TempDir dir;
  const auto p = dir / "mail.db";
  // m1 lies in both folders (the Inbox copy has the body), m2 and m3 once each.
  build_at(p, 47,
           "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username, sync_id)"
           "  VALUES (1, 'a@x', 'A', 'h', 993, 'tls', 'a', 's1'), (2, 'b@x', 'B', 'h', 993, 'tls', 'b', 's2');"
           "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'Inbox', 'inbox'),"
           "  (2, 1, 'Archive', 'Archive', 'archive'), (3, 2, 'INBOX', 'Inbox', 'inbox');"
           "INSERT INTO messages (id, account_id, folder_id, uid, rfc_id, thread_id, subject, from_name, from_addr,"
           "  to_json, cc_json, date, seen, flagged, size, snippet) VALUES"
           "  (1, 1, 1, 1, 'm1', 't', 'Hi', 'A', 'a@x', '[]', '[]', 1, 0, 0, 1, 'snip'),"
           "  (2, 1, 2, 1, 'm1', 't', 'Hi', 'A', 'a@x', '[]', '[]', 1, 0, 0, 1, ''),"
           "  (3, 1, 2, 2, 'm2', 't2', 'Yo', 'A', 'a@x', '[]', '[]', 1, 0, 0, 1, ''),"
           "  (4, 2, 3, 1, 'm3', 't3', 'Yo', 'A', 'a@x', '[]', '[]', 1, 0, 0, 1, '');"
           "INSERT INTO bodies (message_id, text, html, attachments_json) VALUES (1, 'text', NULL, '[]');");
  auto s = open_ok(p);
  EXPECT_EQ(version_of(p), store::kSchemaVersion);
  // Only m1 is stored twice within one account; m2 and m3 have a single copy each and are not
  // listed.
  EXPECT_EQ(one<std::string>(s, "SELECT group_concat(account_id || ':' || rfc_id) FROM twin_ids"), "1:m1");
  // Merged after each sync rather than as it is written (search_merge.h).
  EXPECT_EQ(one(s, "SELECT v FROM search_index_config WHERE k = 'automerge'"), 0);
  // One body is copied: message 2 in the archive lacked the one its twin in the Inbox has. The
  // snippet comes along, as the next check shows.
  EXPECT_EQ(store::copy_twin_bodies(s, 2, 10), 1);
  EXPECT_EQ(one<std::string>(s, "SELECT text || '|' || snippet FROM bodies JOIN messages ON id = message_id "
                                "WHERE id = 2"),
            "text|snip");

  // Later copies are found as they arrive (m3 again, in the other account's own folder); a
  // removed account takes its ids along.
  ASSERT_TRUE(s.db()->exec(
      "INSERT INTO messages (id, account_id, folder_id, uid, rfc_id, thread_id, subject, from_name, from_addr,"
      "  to_json, cc_json, date, seen, flagged, size) VALUES (5, 2, 3, 2, 'm3', 't3', 'Yo', 'A', 'a@x', '[]',"
      "  '[]', 1, 0, 0, 1), (6, 1, 1, 3, 'm3', 't3', 'Yo', 'A', 'a@x', '[]', '[]', 1, 0, 0, 1)"));
  // Message 5 is the second copy of m3 in account 2 and adds "2:m3". Message 6 has the same id but
  // is the only copy in account 1, so there is no "1:m3": twins count within an account, not
  // across them.
  EXPECT_EQ(one<std::string>(s, "SELECT group_concat(account_id || ':' || rfc_id, ' ') FROM twin_ids"),
            "1:m1 2:m3");
  ASSERT_TRUE(s.db()->exec("DELETE FROM accounts WHERE id = 2"));
  EXPECT_EQ(one(s, "SELECT count(*) FROM twin_ids WHERE account_id = 2"), 0);
}

TEST(StoreUpgrade, FromVersion48CountsTheStoredMail) {
  TempDir dir;
  const auto p = dir / "mail.db";
  // Inbox: two unseen mails of conversation t (one screened), one of t2 still held for the rules
  // and one seen; the archive: a copy of m1 and a seen mail; an empty folder.
  build_at(p, 48,
           "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username, sync_id)"
           "  VALUES (1, 'a@x', 'A', 'h', 993, 'tls', 'a', 's1');"
           "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'Inbox', 'inbox'),"
           "  (2, 1, 'Archive', 'Archive', 'archive'), (3, 1, 'Empty', 'Empty', 'folder');"
           "INSERT INTO messages (id, account_id, folder_id, uid, rfc_id, thread_id, subject, from_name, from_addr,"
           "  to_json, cc_json, date, seen, flagged, size, screened, rule_done, held_until) VALUES"
           "  (1, 1, 1, 1, 'm1', 't', 'Hi', 'A', 'a@x', '[]', '[]', 1, 0, 0, 1, 0, 1, NULL),"
           "  (2, 1, 1, 2, 'm2', 't', 'Re: Hi', 'B', 'b@x', '[]', '[]', 2, 0, 0, 1, 1, 1, NULL),"
           "  (3, 1, 1, 3, 'm3', 't2', 'Yo', 'A', 'a@x', '[]', '[]', 3, 0, 0, 1, 0, 0, 4000000000),"
           "  (4, 1, 1, 4, 'm4', 't3', 'Ok', 'A', 'a@x', '[]', '[]', 4, 1, 0, 1, 0, 1, NULL),"
           "  (5, 1, 2, 1, 'm1', 't', 'Hi', 'A', 'a@x', '[]', '[]', 1, 0, 0, 1, 0, 1, NULL),"
           "  (6, 1, 2, 2, 'm5', 't4', 'Old', 'A', 'a@x', '[]', '[]', 5, 1, 0, 1, 0, 1, NULL);");
  auto s = open_ok(p);
  EXPECT_EQ(version_of(p), store::kSchemaVersion);
  // Each stored message counts, seen or not, screened or held, and an empty folder gets 0 instead
  // of no value.
  EXPECT_EQ(one<std::string>(s, "SELECT group_concat(id || ':' || message_count, ' ') FROM folders"), "1:4 2:2 3:0");
  // The three digits are unseen, shown and held. Message 1 gives 110, the screened message 2 gives
  // 100 because it is not shown, and message 3, held for the rules, gives 101. The seen messages 4
  // and 6 have no row.
  EXPECT_EQ(one<std::string>(s, "SELECT group_concat(folder_id || ':' || thread_id || ':' || unseen || shown || held, "
                                "' ') FROM folder_unread"),
            "1:t:110 1:t:100 1:t2:101 2:t:110");
  auto kept = store::check_invariants(s);
  EXPECT_TRUE(kept) << kept.error().message();
  std::vector<std::string> counts;
  auto folders = store::list_folders(s, 1);
  ASSERT_TRUE(folders) << folders.error().message();
  for (const Folder& f : *folders)
    counts.push_back(f.role + " " + std::to_string(f.total) + "/" + std::to_string(f.unread));
  // Total and unread for each folder. Three Inbox mails are unseen, but the screened and the held
  // one do not count, which leaves 1 of 4.
  EXPECT_EQ(counts, (std::vector<std::string>{"inbox 4/1", "archive 2/1", "folder 0/0"}));
}

TEST(StoreUpgrade, FromVersion49ForgetsOpenPgpBodiesStoredWithoutTheirState) {
  TempDir dir;
  const auto p = dir / "mail.db";
  // Bodies 1 to 3 were stored before reading opened OpenPGP (no state): an encrypted PGP/MIME
  // message, a signed one and an inline block. Body 4 carries its state; body 5 is plain mail.
  build_at(p, 49,
           "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username, sync_id)"
           "  VALUES (1, 'a@x', 'A', 'h', 993, 'tls', 'a', 's1');"
           "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'Inbox', 'inbox');"
           "INSERT INTO messages (id, account_id, folder_id, uid, rfc_id, thread_id, subject, from_name, from_addr,"
           "  to_json, cc_json, date, seen, flagged, size) VALUES"
           "  (1, 1, 1, 1, 'm1', 't1', 'a', 'A', 'a@x', '[]', '[]', 1, 0, 0, 1),"
           "  (2, 1, 1, 2, 'm2', 't2', 'b', 'A', 'a@x', '[]', '[]', 2, 0, 0, 1),"
           "  (3, 1, 1, 3, 'm3', 't3', 'c', 'A', 'a@x', '[]', '[]', 3, 0, 0, 1),"
           "  (4, 1, 1, 4, 'm4', 't4', 'd', 'A', 'a@x', '[]', '[]', 4, 0, 0, 1),"
           "  (5, 1, 1, 5, 'm5', 't5', 'e', 'A', 'a@x', '[]', '[]', 5, 0, 0, 1);"
           "INSERT INTO bodies (message_id, text, html, attachments_json, pgp_json) VALUES"
           "  (1, '', NULL, '[{\"name\":\"encrypted.asc\",\"mime\":\"application/pgp-encrypted\",\"size\":9}]', NULL),"
           "  (2, 'Hi', NULL, '[{\"name\":\"signature.asc\",\"mime\":\"application/pgp-signature\",\"size\":9}]', NULL),"
           "  (3, '-----BEGIN PGP MESSAGE-----', NULL, '[]', NULL),"
           "  (4, '-----BEGIN PGP MESSAGE-----', NULL, '[]', '{\"encrypted\":true,\"signed\":false,\"verified\":false}'),"
           "  (5, 'Plain words', NULL, '[]', NULL);");
  auto s = open_ok(p);
  // Bodies 3 and 4 have the same text, and only 4 stays: what decides is whether the state was
  // stored, not the words alone. Bodies 1 and 2 are recognised by the type of their attachment.
  EXPECT_EQ(one<std::string>(s, "SELECT group_concat(message_id, ' ') FROM bodies"), "4 5");
  // The flag has to fall together with the body; left at 1, it would claim a body that is no
  // longer stored.
  EXPECT_EQ(one<std::string>(s, "SELECT group_concat(id || ':' || has_body, ' ') FROM messages"), "1:0 2:0 3:0 4:1 5:1");
  auto kept = store::check_invariants(s);
  EXPECT_TRUE(kept) << kept.error().message();
}

TEST(StoreUpgrade, FromVersion5IndexesSnippetsAndRenamesCategories) {
  TempDir dir;
  const auto p = dir / "mail.db";
  build_at(p, 5, std::string(testing::kVersion5Data));
  auto s = open_ok(p);
  EXPECT_EQ(version_of(p), store::kSchemaVersion);
  // Must come before the schema is compared, because the upgrade alone leaves this move
  // unfinished.
  own_words_moved(s);
  expect_same(schema_facts(*s.db()), golden());
  EXPECT_EQ(one<std::string>(s, "SELECT body FROM search_index WHERE rowid = 1"), "full text");
  // Message 2 is found by its snippet, where message 1 above has its full text.
  EXPECT_EQ(one<std::string>(s, "SELECT body FROM search_index WHERE rowid = 2"), "snip two");
  EXPECT_EQ(one<std::string>(s, "SELECT people FROM search_index WHERE rowid = 2"), "B b@x c@x ");
  EXPECT_EQ(one<std::string>(s, "SELECT group_concat(category) FROM messages"), "general,general");
  // The inner ORDER BY fixes the order in which group_concat joins the rows. Without it the
  // expected text would rest on how the table happens to be walked.
  EXPECT_EQ(one<std::string>(s, "SELECT group_concat(key || '=' || value, ' ') FROM (SELECT * FROM settings ORDER BY key)"),
            "other=people sort:a@x=general sort:b@x=promotions");
  EXPECT_EQ(one<std::string>(s, "SELECT has_body || has_files FROM messages WHERE id = 1"), "10");
  EXPECT_EQ(one(s, "SELECT COUNT(*) FROM meaning_todo"), 1);
}

TEST(StoreUpgrade, FromVersion1GivesEachAccountItsOwnSyncId) {
  TempDir dir;
  const auto p = dir / "mail.db";
  build_at(p, 1,
           "INSERT INTO accounts (email, display_name, imap_host, imap_port, security, username) VALUES"
           "  ('a@x', 'A', 'h', 993, 'tls', 'a'), ('b@x', 'B', 'h', 993, 'tls', 'b');");
  auto s = open_ok(p);
  // Counting distinct values is what catches one id handed to both accounts: that would give 1
  // here. Length and lower case are checked in the same statement, so a malformed id lowers the
  // count too.
  EXPECT_EQ(one(s, "SELECT COUNT(DISTINCT sync_id) FROM accounts WHERE length(sync_id) = 32 AND sync_id = lower(sync_id)"), 2);
}

// Team rows as version 15 stored them, without a team id. There is no team_info row, so each test
// below decides whether a team is known. Account 1 shares with the team and account 2 does not.
constexpr const char* kTeamData =
    "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username, sync_id, prefs_json)"
    "  VALUES (1, 'a@x', 'A', 'h', 993, 'tls', 'a', 's1', '{\"team_shared\":1}'),"
    "         (2, 'b@x', 'B', 'h', 993, 'tls', 'b', 's2', '{\"team_shared\":0}');"
    "INSERT INTO team_people (user_id, email, role) VALUES (5, 'p@x', 'member'), (3, 'q@x', 'owner');"
    "INSERT INTO team_threads (thread_key, status, status_at, sent_count, last_sent_at, seq) VALUES ('k', 'open', 1, 0, 0, 1);"
    "INSERT INTO team_comments (id, thread_key, author, text, created_at, seq) VALUES ('c', 'k', 5, 'hi', 1, 1);"
    "INSERT INTO draft_team_base (draft_id, thread_key, sent_count) VALUES (9, 'k', 0);"
    "INSERT INTO team_templates (id, name, body, version, seq) VALUES ('tp', 'n', 'b', 1, 1);";

TEST(StoreUpgrade, FromVersion15MovesTeamRowsUnderTheirTeam) {
  TempDir dir;
  const auto p = dir / "mail.db";
  // The team_info row is what supplies the id, 7, for the rows that had none.
  build_at(p, 15,
           std::string(kTeamData) +
               "INSERT INTO team_info (id, team_id, name, me, role) VALUES (1, 7, 'Crew', 5, 'member');");
  auto s = open_ok(p);
  EXPECT_EQ(one<std::string>(s, "SELECT group_concat(team_id || ':' || user_id || ':' || email, ' ') FROM team_people"),
            "7:3:q@x 7:5:p@x");
  // Only the account with team_shared set to 1 learns the team's id; the preferences of the other
  // stay as they were.
  EXPECT_EQ(one<std::string>(s, "SELECT prefs_json FROM accounts WHERE id = 1"), "{\"team_shared\":1,\"team_id\":7}");
  EXPECT_EQ(one<std::string>(s, "SELECT prefs_json FROM accounts WHERE id = 2"), "{\"team_shared\":0}");
  EXPECT_EQ(one(s, "SELECT team_id FROM team_threads"), 7);
  EXPECT_EQ(one(s, "SELECT team_id FROM team_comments"), 7);
  EXPECT_EQ(one(s, "SELECT team_id FROM draft_team_base"), 7);
  EXPECT_EQ(one<std::string>(s, "SELECT team_id || ':' || id FROM team_templates"), "7:tp");
  EXPECT_EQ(one<std::string>(s, "SELECT team_id || ':' || name FROM team_info"), "7:Crew");
  expect_same(schema_facts(*s.db()), golden());
}

TEST(StoreUpgrade, FromVersion15WithoutATeamDropsItsRows) {
  TempDir dir;
  const auto p = dir / "mail.db";
  build_at(p, 15, kTeamData);
  auto s = open_ok(p);
  // With no team_info row there is no id to file people and templates under, so they go. Threads
  // and comments read team 0, and the account that shares gets no team_id in its preferences.
  EXPECT_EQ(one(s, "SELECT COUNT(*) FROM team_people"), 0);
  EXPECT_EQ(one(s, "SELECT COUNT(*) FROM team_templates"), 0);
  EXPECT_EQ(one(s, "SELECT COUNT(*) FROM team_info"), 0);
  EXPECT_EQ(one(s, "SELECT team_id FROM team_threads"), 0);
  EXPECT_EQ(one(s, "SELECT team_id FROM team_comments"), 0);
  EXPECT_EQ(one<std::string>(s, "SELECT prefs_json FROM accounts WHERE id = 1"), "{\"team_shared\":1}");
}

TEST(StoreUpgrade, FromVersion20KeepsOnlyTheOldestRunningRun) {
  TempDir dir;
  const auto p = dir / "mail.db";
  build_at(p, 20,
           "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username, sync_id)"
           "  VALUES (1, 'a@x', 'A', 'h', 993, 'tls', 'a', 's1');"
           "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'Inbox', 'inbox');"
           "INSERT INTO messages (id, account_id, folder_id, uid, thread_id, subject, from_name, from_addr, to_json,"
           "  cc_json, date, seen, flagged, size) VALUES (4, 1, 1, 1, 't', 's', 'A', 'a@x', '[]', '[]', 555, 0, 0, 1);"
           "INSERT INTO sequence_runs (id, account_id, thread_id, message_id, started_at, seen_upto, next_at, state) VALUES"
           "  (3, 1, 't', 4, 0, 0, 10, 'running'), (1, 1, 't', 4, 0, 0, 10, 'running'),"
           "  (2, 1, 't', 99, 0, 0, 10, 'running'), (5, 1, 'u', 4, 0, 0, 10, 'running'), (6, 1, 't', 4, 0, 0, 10, 'done');");
  auto s = open_ok(p);
  // Runs 1, 2 and 3 are all running in conversation t with the same start, and the lowest id stays
  // although 3 was inserted first. The stopped ones lose next_at, while run 5 (another
  // conversation) and run 6 (done) keep theirs. reply_after is the date of the run's message, 555;
  // run 2 names message 99, which does not exist, and gets none.
  EXPECT_EQ(one<std::string>(s, "SELECT group_concat(id || ':' || state || ':' || COALESCE(next_at, '-') || ':' ||"
                                "  COALESCE(reply_after, '-'), ' ') FROM (SELECT * FROM sequence_runs ORDER BY id)"),
            "1:running:10:555 2:stopped:-:- 3:stopped:-:555 5:running:10:555 6:done:10:555");
}

TEST(StoreUpgrade, RecentDataOnlyChangesLeaveOldMailAlone) {
  TempDir dir;
  const auto p = dir / "mail.db";
  // Batch 43 resets purchase = 0 only on mail of the last 90 days; 44 the priority of 30 days.
  build_at(p, 42,
           "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username, sync_id)"
           "  VALUES (1, 'a@x', 'A', 'h', 993, 'tls', 'a', 's1');"
           "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'Inbox', 'inbox');"
           "INSERT INTO messages (id, account_id, folder_id, uid, thread_id, subject, from_name, from_addr, to_json,"
           "  cc_json, date, seen, flagged, size, purchase, priority, priority_why, priority_done) VALUES"
           "  (1, 1, 1, 1, 't', 's', 'A', 'a@x', '[]', '[]', unixepoch() - 100 * 86400, 0, 0, 1, 0, 'needs_you', NULL, 1),"
           "  (2, 1, 1, 2, 't', 's', 'A', 'a@x', '[]', '[]', unixepoch() - 10 * 86400, 0, 0, 1, 0, 'needs_you',"
           "   'You''ve written to them before', 1),"
           "  (3, 1, 1, 3, 'u', 's', 'A', 'a@x', '[]', '[]', unixepoch() - 10 * 86400, 0, 0, 1, 1, 'needs_you', 'Other', 1);"
           "INSERT INTO thread_marks (account_id, thread_id, priority) VALUES (1, 't', 'needs_you'), (1, 'none', 'rest');"
           "INSERT INTO thread_marks (account_id, thread_id) VALUES (1, 'u');");
  auto s = open_ok(p);
  // Message 1 is 100 days old and keeps both values. Message 2, 10 days old, has its purchase
  // cleared and its priority opened again. Message 3 is just as recent, but its purchase is 1 and
  // its reason is another one, so neither change touches it. The dates count back from now, so the
  // test does not age.
  EXPECT_EQ(one<std::string>(s, "SELECT group_concat(id || ':' || COALESCE(purchase, '-') || ':' || priority_done, ' ')"
                                "  FROM (SELECT * FROM messages ORDER BY id)"),
            "1:0:1 2:-:0 3:1:1");
  // priority_upto: the newest date of the conversation (1 = matches), 0 with no mail, none without a priority.
  EXPECT_EQ(one<std::string>(s, "SELECT group_concat(thread_id || ':' || COALESCE(priority_upto = (SELECT MAX(m.date)"
                                "  FROM messages m WHERE m.thread_id = t.thread_id), priority_upto, '-'), ' ')"
                                "  FROM (SELECT * FROM thread_marks ORDER BY thread_id) t"),
            "none:0 t:1 u:-");
}

TEST(StoreUpgrade, FromVersion54ForgetsOnlyTheCheckerlessCleanVerdicts) {
  TempDir dir;
  const auto p = dir / "mail.db";
  // Inbox mail 1 and 2 had the clean verdict saved without a check, 3 the user's "Not spam"
  // (acted on), 4 a real warning; 5 is archived with a clean verdict of its own.
  build_at(p, 54,
           "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username, sync_id)"
           "  VALUES (1, 'a@x', 'A', 'h', 993, 'tls', 'a', 's1');"
           "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'Inbox', 'inbox'),"
           "  (2, 1, 'Archive', 'Archive', 'archive');"
           "INSERT INTO messages (id, account_id, folder_id, uid, thread_id, subject, from_name, from_addr, to_json,"
           "  cc_json, date, seen, flagged, size, signals_done, old_mail) VALUES"
           "  (1, 1, 1, 1, 't1', 's', 'A', 'a@x', '[]', '[]', 1, 0, 0, 1, 1, 0),"
           "  (2, 1, 1, 2, 't2', 's', 'A', 'a@x', '[]', '[]', 2, 0, 0, 1, 1, 0),"
           "  (3, 1, 1, 3, 't3', 's', 'A', 'a@x', '[]', '[]', 3, 0, 0, 1, 1, 0),"
           "  (4, 1, 1, 4, 't4', 's', 'A', 'a@x', '[]', '[]', 4, 0, 0, 1, 1, 0),"
           "  (5, 1, 2, 1, 't5', 's', 'A', 'a@x', '[]', '[]', 5, 0, 0, 1, 1, 0);"
           "INSERT INTO verdicts (message_key, score, risk, reasons_json, auto_moved)"
           "  SELECT message_key, 0, 0, '[]', 0 FROM messages WHERE id IN (1, 2, 5);"
           "INSERT INTO verdicts (message_key, score, risk, reasons_json, auto_moved)"
           "  SELECT message_key, 0, 0, '[]', 1 FROM messages WHERE id = 3;"
           "INSERT INTO verdicts (message_key, score, risk, reasons_json, auto_moved)"
           "  SELECT message_key, 40, 1, '[{\"text\":\"x\",\"scam\":true}]', 0 FROM messages WHERE id = 4;");
  auto s = open_ok(p);
  // The digits after the id are signals_done and whether a verdict is left. Mails 1 and 2 lose the
  // verdict and are to be looked at again; 3 and 4 keep everything. The archived mail 5 loses its
  // verdict too, but stays done, so it is not looked at again.
  EXPECT_EQ(one<std::string>(s, "SELECT group_concat(m.id || ':' || m.signals_done || ':' || (v.message_key IS NOT NULL), ' ')"
                                "  FROM (SELECT * FROM messages ORDER BY id) m"
                                "  LEFT JOIN verdicts v ON v.message_key = m.message_key"),
            "1:0:0 2:0:0 3:1:1 4:1:1 5:1:0");
  EXPECT_EQ(one<std::string>(s, "SELECT value FROM settings WHERE key = 'spam_shown_through'"), "5");
}

// ---- the runner's rules ----

TEST(StoreRunner, HealPassRerunsABatchOnlyWhenAllItsObjectsAreGone) {
  TempDir dir;
  const auto p = dir / "mail.db";
  { auto s = open_ok(p); }
  {
    auto c = raw_open(p);
    // facts_message is just one of the objects of batch 33, while quick_replies is all that batch
    // 45 makes. This gives one batch that is damaged and one that is wholly gone.
    ASSERT_TRUE(c.exec("DROP INDEX facts_message; DROP TABLE quick_replies;"));
  }
  {
    auto s = open_ok(p);
    // Batch 33 partly there: left as it is. Batch 45 wholly gone: run again.
    EXPECT_EQ(*store::has_object(*s.db(), "facts_message"), false);
    EXPECT_EQ(*store::has_object(*s.db(), "quick_replies"), true);
  }
  // Healing repeats an old batch without changing the version.
  EXPECT_EQ(version_of(p), store::kSchemaVersion);
}

TEST(StoreRunner, GoneNamesKeepReplacedBatchesFromComingBack) {
  TempDir dir;
  const auto p = dir / "mail.db";
  { auto s = open_ok(p); }
  {
    auto c = raw_open(p);
    // Everything batch 11 creates is gone; re-running it would bring back the first team forms.
    ASSERT_TRUE(c.exec("DROP TABLE team_info; DROP TABLE team_people; DROP TABLE team_threads;"
                       "DROP TABLE team_comments; DROP TABLE team_templates; DROP TABLE draft_team_base;"));
  }
  // The open must succeed all the same. team_threads and draft_team_base are not among the names
  // of gone_later, yet they stay away too, because the batch is left out as a whole.
  auto s = open_ok(p);
  for (const char* name : {"team_info", "team_people", "team_threads", "team_templates", "draft_team_base"}) {
    EXPECT_EQ(*store::has_object(*s.db(), name), false) << name;
  }
}

TEST(StoreRunner, PendingBatchWhoseObjectsExistIsSkippedButCounted) {
  TempDir dir;
  const auto p = dir / "mail.db";
  // An odd quick_replies already there: batch 45 must not run (it would fail on it).
  build_at(p, 44, "CREATE TABLE quick_replies (odd TEXT); CREATE TABLE IF NOT EXISTS repairs (name TEXT PRIMARY KEY);");
  auto s = open_ok(p);
  // The skipped batch counts as done, so the version still reaches the newest one and the batch is
  // not tried again at the next open.
  EXPECT_EQ(version_of(p), store::kSchemaVersion);
  // The odd column proves that the table found there was kept and not replaced.
  EXPECT_EQ(*store::is_there(*s.db(), "quick_replies", "odd"), true);
}

TEST(StoreRunner, DataOnlyBatchesRunWhenPendingAndNeverHeal) {
  TempDir dir;
  const auto p = dir / "mail.db";
  const std::string row =
      "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username, sync_id)"
      "  VALUES (1, 'a@x', 'A', 'h', 993, 'tls', 'a', 's1');"
      "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'Inbox', 'inbox');"
      "INSERT INTO messages (id, account_id, folder_id, uid, thread_id, subject, from_name, from_addr, to_json,"
      "  cc_json, date, seen, flagged, size, priority_why, priority_done) VALUES"
      "  (1, 1, 1, 1, 't', 's', 'A', 'a@x', '[]', '[]', unixepoch() - 86400, 0, 0, 1, 'Asks you something', 1);";
  // At version 40 the data-only batches 41 to 44 are still pending. The message is a day old,
  // recent enough for a change that is limited to new mail.
  build_at(p, 40, row);
  {
    auto s = open_ok(p);
    EXPECT_EQ(one(s, "SELECT priority_done FROM messages"), 0);
    // Puts back the value the batch had changed. If the next open ran that batch again, the 0
    // would return and the last check would fail.
    ASSERT_TRUE(s.db()->exec("UPDATE messages SET priority_done = 1"));
  }
  auto s = open_ok(p);
  EXPECT_EQ(one(s, "SELECT priority_done FROM messages"), 1);
}

TEST(StoreRunner, MissingTagsRestartsAtItsBatchInRepairMode) {
  TempDir dir;
  const auto p = dir / "mail.db";
  build_at(p, 30,
           "DROP INDEX thread_tags_by_tag; DROP TABLE thread_tags; DROP TABLE tags;"
           "INSERT INTO verdicts (message_key, score, risk, reasons_json) VALUES ('k', 1, 1, '[]');"
           "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username, sync_id)"
           "  VALUES (1, 'a@x', 'A', 'h', 993, 'tls', 'a', 's1');"
           "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'Inbox', 'inbox');"
           "INSERT INTO messages (id, account_id, folder_id, uid, thread_id, subject, from_name, from_addr, to_json,"
           "  cc_json, date, seen, flagged, size, priority, priority_why, priority_done) VALUES"
           "  (1, 1, 1, 1, 't', 's', 'A', 'a@x', '[]', '[]', unixepoch() - 86400, 0, 0, 1, 'needs_you', NULL, 1);");
  // The version says 30, but the tags table of batch 17 is missing, so the run starts again there
  // and not at 31. Batches whose objects are still present have to be passed over on the way, or
  // their CREATE statements would fail.
  auto s = open_ok(p);
  EXPECT_EQ(version_of(p), store::kSchemaVersion);
  own_words_moved(s);
  // Nothing is missing and nothing is doubled: the tag tables are back beside what had been there
  // all along.
  expect_same(schema_facts(*s.db()), golden());
  // Batch 30 was skipped by its shortcut (its verdict wipe did not run again); 42 ran.
  EXPECT_EQ(one(s, "SELECT COUNT(*) FROM verdicts"), 1);
  EXPECT_EQ(one(s, "SELECT priority_done FROM messages"), 0);
}

TEST(StoreRunner, FailingBatchRollsBackAndTheNextOpenContinues) {
  TempDir dir;
  const auto p = dir / "mail.db";
  // Batch 21 stops duplicate runs, adds a column, then creates an index whose name is taken.
  build_at(p, 20,
           "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username, sync_id)"
           "  VALUES (1, 'a@x', 'A', 'h', 993, 'tls', 'a', 's1');"
           "INSERT INTO sequence_runs (id, account_id, thread_id, message_id, started_at, seen_upto, state) VALUES"
           "  (1, 1, 't', 1, 0, 0, 'running'), (2, 1, 't', 1, 0, 0, 'running');"
           "CREATE INDEX sequence_runs_one_running ON accounts (email);");
  // Store::open is called directly because open_ok would record the expected failure as an error.
  auto failed = Store::open(p);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::Db);
  EXPECT_NE(failed.error().message().find("already exists"), std::string::npos) << failed.error().message();
  {
    auto c = raw_open(p);
    EXPECT_EQ(c.scalar<std::int64_t>("PRAGMA user_version"), 20);
    // The batch had stopped one of the two runs before it failed, so finding both still running
    // shows that its data changes were undone. The next line shows the same for the added column.
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM sequence_runs WHERE state = 'running'"), 2);
    EXPECT_EQ(*store::is_there(c, "sequence_runs", "sending_at"), false);
    // Frees the index name, so that the same batch can succeed at the next open. The connection
    // closes with this block.
    ASSERT_TRUE(c.exec("DROP INDEX sequence_runs_one_running"));
  }
  auto s = open_ok(p);
  EXPECT_EQ(version_of(p), store::kSchemaVersion);
  // The batch ran from its beginning this time, and the duplicate run is stopped after all.
  EXPECT_EQ(one(s, "SELECT COUNT(*) FROM sequence_runs WHERE state = 'running'"), 1);
}

TEST(StoreRunner, OneTimeRepairsRunOnceAndAFailureKeepsTheStoreShut) {
  TempDir dir;
  const auto p = dir / "mail.db";
  // The repairs below hold this counter and the flag by reference, so the test can count the runs
  // and change the outcome between opens.
  int first_runs = 0;
  bool second_fails = true;
  const std::vector<OneTimeRepair> repairs = {
      {"first", [&](db::Connection& c) -> Result<void> {
         ++first_runs;
         return c.exec("INSERT INTO settings (key, value) VALUES ('first_ran', '1')");
       }},
      {"second", [&](db::Connection&) -> Result<void> {
         if (second_fails) return fail(CoreError::invalid("repair broke"));
         return {};
       }},
  };
  // Calls Store::init on a new connection each time, with the test's own list of repairs.
  auto init = [&] {
    auto c = db::Connection::open(p.string(), db::OpenMode::ReadWriteCreate, false);
    EXPECT_TRUE(c);
    return Store::init(std::move(*c), repairs);
  };
  auto r1 = init();
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().message(), "repair broke");
  // The first repair had succeeded before the second broke. From here on only the second is still
  // due, and the store may open once it has gone through.
  second_fails = false;
  ASSERT_TRUE(init());
  ASSERT_TRUE(init());
  // Three opens, one run: the first repair stayed recorded although the open it belonged to
  // failed.
  EXPECT_EQ(first_runs, 1);
  auto c = raw_open(p);
  // Both names are on record, the second one too, although its first try failed.
  EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM repairs WHERE name IN ('first', 'second')"), 2);
}

}  // namespace
}  // namespace velmio
