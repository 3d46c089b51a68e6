// One query per rule: each returns a short text naming one offending row (LIMIT keeps a badly
// broken file from producing a huge message); no row means the rule holds. A damaged file is
// reported before its rows are read for the finer rules, and the rules that name a row in the
// store's own terms come before SQLite's general foreign-key check.
#include "store/invariants.h"

#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"
#include "store/search_batch.h"

namespace velmio::store {

namespace {

// SQLite's SQLITE_CORRUPT: the file's contents break the rules its own writes keep. Spelled here
// so that sqlite3.h stays with the connection code.
constexpr int kCorrupt = 11;
constexpr int kShownRows = 10;

struct Rule {
  std::string_view broken;  // what is wrong when the query returns rows
  std::string_view sql;     // one text per offending row
};

const Rule kRules[] = {
    {"the database file is damaged",
     "SELECT integrity_check FROM pragma_integrity_check WHERE integrity_check <> 'ok'"},
    {"a message is not in its folder's account",
     "SELECT 'message ' || m.id || ' (account ' || m.account_id || ', folder ' || m.folder_id || ' of account ' || "
     "f.account_id || ')' FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.account_id <> m.account_id"},
    {"copies of one mail are in different conversations",
     "SELECT 'messages ' || group_concat(id, ', ') FROM messages WHERE rfc_id IS NOT NULL "
     "GROUP BY account_id, rfc_id HAVING COUNT(DISTINCT thread_id) > 1"},
    {"a body has no message",
     "SELECT 'body of message ' || b.message_id FROM bodies b "
     "WHERE NOT EXISTS (SELECT 1 FROM messages m WHERE m.id = b.message_id)"},
    // has_files is the body_saved trigger's test on the stored body; no body, no files.
    {"a message's body marks disagree with its stored body",
     "SELECT 'message ' || m.id || ' (has_body ' || m.has_body || ', has_files ' || m.has_files || ')' "
     "FROM messages m LEFT JOIN bodies b ON b.message_id = m.id "
     "WHERE m.has_body <> (b.message_id IS NOT NULL) OR m.has_files <> "
     "COALESCE(b.attachments_json LIKE '%\"inline\":false%' "
     "OR (b.attachments_json != '[]' AND b.attachments_json NOT LIKE '%\"inline\":%'), 0)"},
    {"the search index has a row without its message",
     "SELECT 'search row ' || rowid FROM search_index WHERE rowid NOT IN (SELECT id FROM messages)"},
    {"a message is missing from the search index",
     "SELECT 'message ' || id FROM messages WHERE id NOT IN (SELECT rowid FROM search_index)"},
    {"the own-words index has a row without its message",
     "SELECT 'own-words row ' || rowid FROM search_index_own WHERE rowid NOT IN (SELECT id FROM messages)"},
    // Rows of an earlier store not moved to the new index yet are checked by kOwnNotMoved.
    {"a message is missing from the own-words index",
     "SELECT 'message ' || id FROM messages WHERE id NOT IN (SELECT rowid FROM search_index_own) "
     "AND id <= COALESCE((SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'own_words_moved_through'), "
     "9223372036854775807)"},
    // A batch writer clears its notes before it commits, and a body saved with its note is
    // indexed right after (at once where no answer is waited for). A committed note is a body
    // whose words are not found yet: in a test, work that was lost; after a program ended
    // between the two, until the next indexing step or batch takes it.
    {"a batch's search notes outlived it",
     "SELECT 'search note of message ' || message_id FROM search_later "
     "UNION ALL SELECT 'search batch mark' FROM search_batch"},
    // The folder list reads these instead of counting the mail; the schema's triggers keep them.
    {"a folder's stored message count differs from its messages",
     "SELECT 'folder ' || id || ' (stored ' || message_count || ', counted ' || counted || ')' FROM "
     "(SELECT f.id, f.message_count, (SELECT COUNT(*) FROM messages m WHERE m.folder_id = f.id) AS counted "
     "FROM folders f) WHERE counted <> message_count"},
    {"a folder's stored unread tallies differ from its unseen messages",
     "WITH counted AS (SELECT folder_id, thread_id, message_key, COUNT(*) AS unseen, "
     "SUM(screened = 0 AND NOT (rule_done = 0 AND held_until IS NOT NULL)) AS shown, "
     "SUM(screened = 0 AND rule_done = 0 AND held_until IS NOT NULL) AS held "
     "FROM messages WHERE seen = 0 GROUP BY folder_id, thread_id, message_key), "
     "stored AS (SELECT folder_id, thread_id, message_key, unseen, shown, held FROM folder_unread) "
     "SELECT 'folder ' || folder_id || ', conversation ' || thread_id || ' (counted ' || unseen || ' unseen, ' || "
     "shown || ' shown, ' || held || ' held)' FROM (SELECT * FROM counted EXCEPT SELECT * FROM stored) "
     "UNION ALL "
     "SELECT 'folder ' || folder_id || ', conversation ' || thread_id || ' (stored ' || unseen || ' unseen, ' || "
     "shown || ' shown, ' || held || ' held)' FROM (SELECT * FROM stored EXCEPT SELECT * FROM counted)"},
    // Last, for the orphans the rules above do not name.
    {"a row names a missing parent",
     "SELECT \"table\" || ' row ' || COALESCE(rowid, '?') || ' (no ' || parent || ' row)' "
     "FROM pragma_foreign_key_check"},
};

// While an earlier store's own-words rows move to the new index (the old one exists only then).
const Rule kOwnNotMoved = {
    "a message is missing from the own-words index",
    "SELECT 'message ' || id FROM messages WHERE id NOT IN (SELECT rowid FROM search_index_own) "
    "AND id NOT IN (SELECT rowid FROM search_index_own_old)"};

}  // namespace

Result<void> check_invariants(const Store& store) {
  auto conn = store.db();
  auto moving = own_words_moved_through(*conn);
  if (!moving) return fail(moving.error());
  std::vector<Rule> rules(std::begin(kRules), std::end(kRules));
  if (*moving) rules.push_back(kOwnNotMoved);
  for (const Rule& rule : rules) {
    auto st = conn->prepare(std::string(rule.sql) + " LIMIT " + std::to_string(kShownRows));
    if (!st) return fail(st.error());
    auto rows = st->all([](db::Row& r) { return r.text(0); });
    if (!rows) return fail(rows.error());
    if (rows->empty()) continue;
    std::string text(rule.broken);
    text += ": ";
    for (std::size_t i = 0; i < rows->size(); ++i) {
      if (i > 0) text += "; ";
      text += (*rows)[i];
    }
    return fail(CoreError::db(DbError{kCorrupt, kCorrupt, std::move(text)}));
  }
  return {};
}

}  // namespace velmio::store
