#include "store/search_batch.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace velmio::store {

namespace {

// A message that went again within the batch has no row to index (the join skips it); a body
// saved for a message indexed earlier replaces only that row's body, as the body trigger does.
// The own-words index takes the same rows, with the own words of each body.
constexpr std::string_view kOwnLater =
    "UPDATE search_index_own SET own = (SELECT own_text(b.text) FROM bodies b WHERE b.message_id = search_index_own.rowid) "
    "WHERE rowid IN (SELECT l.message_id FROM search_later l JOIN bodies b ON b.message_id = l.message_id "
    "WHERE l.people IS NULL)";
constexpr std::string_view kBodyLater =
    "UPDATE search_index SET body = (SELECT COALESCE(b.text, '') FROM bodies b WHERE b.message_id = search_index.rowid) "
    "WHERE rowid IN (SELECT l.message_id FROM search_later l JOIN bodies b ON b.message_id = l.message_id "
    "WHERE l.people IS NULL)";
constexpr std::string_view kEndSteps[] = {
    "INSERT INTO search_index (rowid, subject, people, body) "
    "SELECT l.message_id, l.subject, l.people, COALESCE(b.text, '') FROM search_later l "
    "JOIN messages m ON m.id = l.message_id LEFT JOIN bodies b ON b.message_id = l.message_id "
    "WHERE l.people IS NOT NULL",
    kBodyLater,
    "INSERT INTO search_index_own (rowid, subject, people, own) "
    "SELECT l.message_id, l.subject, l.people, own_text(b.text) FROM search_later l "
    "JOIN messages m ON m.id = l.message_id LEFT JOIN bodies b ON b.message_id = l.message_id "
    "WHERE l.people IS NOT NULL",
    kOwnLater,
    "DELETE FROM search_later",
    "DELETE FROM search_batch",
};

}  // namespace

Result<void> begin_search_batch(db::Connection& conn) {
  if (auto marked = conn.execute("INSERT INTO search_batch (id) VALUES (1)"); !marked) return fail(marked.error());
  return {};
}

Result<void> index_own_words(db::Connection& conn) {
  // Most saves find nothing to do (inside a batch, always): a read, so the index is not written.
  auto waiting = conn.scalar<std::int64_t>("SELECT EXISTS (SELECT 1 FROM search_own_todo)");
  if (!waiting) return fail(waiting.error());
  if (*waiting == 0) return {};
  if (auto done = update_own_words(
          conn,
          "UPDATE search_index_own SET own = (SELECT own_text(b.text) FROM bodies b WHERE b.message_id = search_index_own.rowid) "
          "WHERE rowid IN (SELECT message_id FROM search_own_todo)");
      !done)
    return done;
  if (auto done = conn.execute("DELETE FROM search_own_todo"); !done) return fail(done.error());
  return {};
}

Result<void> end_search_batch(db::Connection& conn) {
  for (std::string_view step : kEndSteps) {
    if (step == kOwnLater) {
      if (auto done = update_own_words(conn, step); !done) return done;
    } else if (auto done = conn.execute(step); !done) {
      return fail(done.error());
    }
  }
  return {};
}

Result<void> end_search_batch_noted(db::Connection& conn) {
  if (auto unmarked = conn.execute("DELETE FROM search_batch"); !unmarked) return fail(unmarked.error());
  return {};
}

Result<bool> index_noted_bodies(db::Connection& conn) {
  // Nothing noted, the common case for a store that is not fetching: a read, no transaction.
  auto noted = conn.scalar<std::int64_t>("SELECT EXISTS (SELECT 1 FROM search_later WHERE people IS NULL)");
  if (!noted) return fail(noted.error());
  if (*noted == 0) return false;
  // The index can be worked out again from the bodies, and the notes that lead to it were
  // committed with them: a power cut that takes this commit leaves the notes to index again.
  auto tx = conn.begin(db::Durability::Refetchable);
  if (!tx) return fail(tx.error());
  if (auto done = conn.execute(kBodyLater); !done) return fail(done.error());
  if (auto done = update_own_words(conn, kOwnLater); !done) return fail(done.error());
  if (auto done = conn.execute("DELETE FROM search_later WHERE people IS NULL"); !done) return fail(done.error());
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return true;
}

namespace {

constexpr std::string_view kMovedThrough = "own_words_moved_through";

// The old index, its trigger and the move's mark go together, in the caller's transaction. Dropping
// an index of a large store reads every one of its pages, seconds of the writer's time; so where it
// held rows its two big tables are set aside under other names (with the one record dropping the
// index reads) and emptied in later steps (clear_own_words_old).
Result<void> end_own_words_move(db::Connection& conn, bool set_aside) {
  std::vector<std::string_view> steps = {"DROP TRIGGER IF EXISTS search_own_old_gone",
                                         "DELETE FROM settings WHERE key = 'own_words_moved_through'"};
  if (set_aside) {
    steps.insert(steps.end(),
                 {"ALTER TABLE search_index_own_old_data RENAME TO search_own_old_pages",
                  "ALTER TABLE search_index_own_old_content RENAME TO search_own_old_rows",
                  "CREATE TABLE search_index_own_old_data (id INTEGER PRIMARY KEY, block BLOB)",
                  "INSERT INTO search_index_own_old_data (id, block) SELECT id, block FROM search_own_old_pages WHERE id = 10"});
  }
  steps.push_back("DROP TABLE search_index_own_old");
  for (std::string_view step : steps) {
    if (auto done = conn.exec(step); !done) return fail(done.error());
  }
  return {};
}

// The tables an ended move set aside, emptied `rows` rows each a step and dropped once empty.
// Answers whether any were left.
Result<bool> clear_own_words_old(db::Connection& conn, std::int64_t rows) {
  bool any = false;
  for (std::string_view table : {"search_own_old_pages", "search_own_old_rows"}) {
    auto there = conn.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", table);
    if (!there) return fail(there.error());
    if (*there == 0) continue;
    any = true;
    const std::string name(table);
    auto gone = conn.execute("DELETE FROM " + name + " WHERE rowid IN (SELECT rowid FROM " + name + " LIMIT ?1)", rows);
    if (!gone) return fail(gone.error());
    if (*gone == 0) {
      if (auto dropped = conn.exec("DROP TABLE " + name); !dropped) return fail(dropped.error());
    }
  }
  return any;
}

// The last row of the old index, 0 when it has none past `after`.
Result<std::int64_t> last_to_move(db::Connection& conn, std::int64_t after) {
  auto st = conn.prepare("SELECT rowid FROM search_index_own_old WHERE rowid > ?1 ORDER BY rowid DESC LIMIT 1");
  if (!st) return fail(st.error());
  st->bind(1, after);
  auto last = st->maybe_one([](db::Row& r) { return r.i64(0); });
  if (!last) return fail(last.error());
  return last->value_or(0);
}

}  // namespace

std::string on_old_own_words(std::string_view statement) {
  constexpr std::string_view kNew = "search_index_own";
  constexpr std::string_view kOld = "search_index_own_old";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = statement.find(kNew); at != std::string_view::npos; at = statement.find(kNew, from)) {
    out.append(statement.substr(from, at - from)).append(kOld);
    from = at + kNew.size();
  }
  out.append(statement.substr(from));
  return out;
}

Result<std::optional<std::int64_t>> own_words_moved_through(db::Connection& conn) {
  auto st = conn.prepare("SELECT CAST(value AS INTEGER) FROM settings WHERE key = ?1");
  if (!st) return fail(st.error());
  st->bind(1, kMovedThrough);
  return st->maybe_one([](db::Row& r) { return r.i64(0); });
}

Result<OwnWordsMove> move_own_words(db::Connection& conn, std::int64_t rows) {
  if (rows <= 0) return OwnWordsMove{};
  auto tx = conn.begin(db::Durability::Refetchable);
  if (!tx) return fail(tx.error());
  auto through = own_words_moved_through(conn);
  if (!through) return fail(through.error());
  if (!*through) {
    auto cleared = clear_own_words_old(conn, rows);
    if (!cleared) return fail(cleared.error());
    if (auto committed = tx->commit(); !committed) return fail(committed.error());
    return OwnWordsMove{0, 0, *cleared};
  }
  auto last = last_to_move(conn, **through);
  if (!last) return fail(last.error());
  if (*last == 0) {
    if (auto ended = end_own_words_move(conn, true); !ended) return fail(ended.error());
    if (auto committed = tx->commit(); !committed) return fail(committed.error());
    return OwnWordsMove{0, 0, true};
  }
  auto upto = conn.scalar<std::int64_t>(
      "SELECT MAX(rowid) FROM (SELECT rowid FROM search_index_own_old WHERE rowid > ?1 ORDER BY rowid LIMIT ?2)",
      **through, rows);
  if (!upto) return fail(upto.error());
  // A row already in the new index (none should be: new messages take new ids) keeps its newer
  // words.
  if (auto moved = conn.execute("INSERT INTO search_index_own (rowid, subject, people, own) "
                                "SELECT rowid, subject, people, own FROM search_index_own_old "
                                "WHERE rowid > ?1 AND rowid <= ?2 AND rowid NOT IN (SELECT rowid FROM search_index_own)",
                                **through, *upto);
      !moved)
    return fail(moved.error());
  if (auto noted = conn.execute("UPDATE settings SET value = ?2 WHERE key = ?1", kMovedThrough, std::to_string(*upto));
      !noted)
    return fail(noted.error());
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return OwnWordsMove{*upto, *last};
}

Result<std::optional<OwnWordsProgress>> own_words_progress(db::Connection& conn) {
  auto through = own_words_moved_through(conn);
  if (!through) return fail(through.error());
  if (!*through) return std::optional<OwnWordsProgress>();
  auto last = last_to_move(conn, **through);
  if (!last) return fail(last.error());
  if (*last == 0) return std::optional<OwnWordsProgress>();
  // Counted among the messages (the old index's rows are theirs): counting the index itself would
  // read and decrypt every row it holds.
  auto done = conn.scalar<std::int64_t>("SELECT COUNT(*) FROM messages WHERE id <= ?1", **through);
  if (!done) return fail(done.error());
  auto total = conn.scalar<std::int64_t>("SELECT COUNT(*) FROM messages WHERE id <= ?1", *last);
  if (!total) return fail(total.error());
  return std::optional<OwnWordsProgress>(OwnWordsProgress{*done, std::max(*total, *done)});
}

Result<void> end_own_words_move_if_empty(db::Connection& conn) {
  auto through = own_words_moved_through(conn);
  if (!through) return fail(through.error());
  if (!*through) return {};
  auto last = last_to_move(conn, **through);
  if (!last) return fail(last.error());
  if (*last != 0) return {};
  return end_own_words_move(conn, false);
}

}  // namespace velmio::store
