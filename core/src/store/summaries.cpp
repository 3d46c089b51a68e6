// Thread summaries: every row of every conversation list is made here from one aggregate query
// over `messages`. Copies of one mail (same message key: Message-ID, sender, subject and date, in
// several folders) count once; a row without a Message-ID is its own mail, and so is each of
// several distinct mails that share one Message-ID. Seen from a folder, rows in Trash, Junk and
// Drafts and draft rows count only inside that folder.
//
// A conversation's subject and snippet are those of its newest counted message (highest date,
// then highest id). They are picked by an aggregate of their own rather than left as bare
// columns: beside the many MAX() aggregates of this query SQLite's bare-column rule could take
// them from whichever row reached some other maximum.
#include "store/summaries.h"
#include "base/ascii.h"

#include <algorithm>
#include <unordered_map>

#include "base/text.h"
#include "model/tags.h"
#include "store/threads_internal.h"

namespace velmio {

namespace store {

namespace {

// A fixed-width text that sorts like (date, id): a sign digit and 19 digits of the date moved
// into 0..INT64_MAX for negative dates (added without overflow), then 19 digits of the id.
constexpr std::string_view kNewestKey =
    "(CASE WHEN m.date < 0 THEN '0' || printf('%019d', m.date + 9223372036854775807 + 1) "
    "ELSE '1' || printf('%019d', m.date) END || printf('%019d', m.id))";
// One sign digit, 19 digits of the date and 19 of the id. It must follow any change to kNewestKey,
// because newest_of cuts the key off by this length. For date 1700000000 and id 42 the key is '1',
// nine zeros and the date, then seventeen zeros and 42; the column's text starts at character 40.
constexpr std::size_t kNewestKeyChars = 39;

// Glues the column's text behind the sort key, lets MAX choose the row and cuts the key off again.
// Message ids differ, so two messages never tie and the text itself never decides the order.
std::string newest_of(std::string_view column) {
  return "substr(MAX(" + std::string(kNewestKey) + " || " + std::string(column) + "), " +
         std::to_string(kNewestKeyChars + 1) + ")";
}

// The order is a contract with read_summary, which reads by position: the key expression put in
// front is column 0, account_id is 1 and the packed tags are 24. A column added in the middle
// shifts all the later ones. The unread count works because CASE without ELSE yields NULL, which
// COUNT skips; a mail unread in one folder and read in another therefore counts as unread. The
// char(31) separators are those split_units looks for.
const std::string& summary_columns() {
  static const std::string columns =
      ", m.account_id, " + newest_of("m.subject") + ", " + newest_of("m.snippet") +
      ", MAX(m.date) AS last_date"
      ", COUNT(DISTINCT m.message_key)"
      ", COUNT(DISTINCT CASE WHEN m.seen = 0 THEN m.message_key END)"
      ", SUM(m.flagged) > 0"
      ", GROUP_CONCAT(CASE WHEN lower(m.from_addr) = lower(a.email) THEN 'me' WHEN m.from_name = '' "
      "THEN m.from_addr ELSE m.from_name END, char(31))"
      ", MAX(m.has_files) > 0"
      ", a.email"
      ", GROUP_CONCAT(m.from_addr, char(31))"
      ", CASE WHEN MAX(COALESCE(v.risk, 0) = 2) THEN 2 WHEN MAX(COALESCE(v.risk, 0) = 1) THEN 1 ELSE 0 END"
      ", GROUP_CONCAT(m.ai_label, char(31))"
      ", COALESCE(k.pinned, 0)"
      ", COALESCE(k.muted, 0)"
      ", k.snooze_until"
      ", k.returned_at"
      ", COALESCE(k.follow_due, 0)"
      ", k.follow_at"
      ", " + std::string(kNeedsYouSql) +
      ", MAX(CASE WHEN m.priority_why IS NOT NULL THEN m.date || char(31) || m.priority_why END)"
      ", MAX(CASE WHEN m.ai_line IS NOT NULL THEN m.date || char(31) || m.ai_line END)"
      ", MAX(m.due_at)"
      ", (SELECT GROUP_CONCAT(x.tag_id || ':' || COALESCE(x.amount, '')) FROM thread_tags x "
      "WHERE x.account_id = m.account_id AND x.thread_id = m.thread_id)";
  return columns;
}

// Gives at least one part, even for empty text, and read_summary relies on that when it takes the
// front address. Empty parts are kept: "a", separator, separator, "b" gives "a", "" and "b".
std::vector<std::string> split_units(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find('\x1f', start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// Compares with the database's clock at query time, so a message begins to count as soon as
// held_until has passed, without any write. A row whose held_until is NULL is not in the list.
constexpr std::string_view kHeldList =
    "(SELECT id FROM messages WHERE rule_done = 0 AND held_until > CAST(strftime('%s', 'now') AS INTEGER))";

}  // namespace

// A needs_you mark, a returned_at time or a due follow-up is enough alone. Otherwise, with no mark
// or good_to_know, the newest inbox message marked needs_you must be later than three limits: the
// newest sent message, 30 days ago (2,592,000 seconds) and, for good_to_know, priority_upto. A
// request at 10:00 followed by a sent mail at 11:00 thus no longer counts. A good_to_know mark
// without priority_upto uses the largest integer, which no date exceeds. The text needs the
// aliases m, f and k and a grouped query.
const std::string_view kNeedsYouSql =
    "(COALESCE(MAX(k.priority), '') = 'needs_you' OR MAX(k.returned_at) IS NOT NULL "
    "OR COALESCE(MAX(k.follow_due), 0) = 1 "
    "OR (COALESCE(MAX(k.priority), '') IN ('', 'good_to_know') "
    "AND COALESCE(MAX(CASE WHEN f.role = 'inbox' AND m.priority = 'needs_you' THEN m.date END), 0) > "
    "MAX(COALESCE(MAX(CASE WHEN f.role = 'sent' THEN m.date END), 0), "
    "CAST(strftime('%s', 'now') AS INTEGER) - 2592000, "
    "CASE WHEN COALESCE(MAX(k.priority), '') = 'good_to_know' "
    "THEN COALESCE(MAX(k.priority_upto), 9223372036854775807) ELSE 0 END)))";

// The parameter is pasted in twice, so it must be a numbered one such as "?3": a bare "?" would
// take two slots. Pass a parameter's name, never a value.
std::string visibility_sql(std::string_view param) {
  const std::string p(param);
  return "(f.role NOT IN ('trash', 'junk', 'drafts') OR f.id = " + p + ") AND (m.is_draft = 0 OR f.id = " + p + ")";
}

// The condition and tail may use the aliases m, a, f, v and k. The left joins keep messages that
// have no verdict or no marks. The tail must bring the GROUP BY: without it SQLite returns one row
// even when nothing matches, and callers would get a summary instead of none.
std::string summary_sql(std::string_view key_expr, std::string_view condition, std::string_view tail) {
  std::string sql = "SELECT ";
  sql += key_expr;
  sql += summary_columns();
  sql +=
      " FROM messages m JOIN accounts a ON a.id = m.account_id JOIN folders f ON f.id = m.folder_id "
      "LEFT JOIN verdicts v ON v.message_key = m.message_key "
      "LEFT JOIN thread_marks k ON k.account_id = m.account_id AND k.thread_id = m.thread_id WHERE ";
  sql += condition;
  sql += '\n';
  sql += tail;
  return sql;
}

Result<ThreadSummary> read_summary(db::Row& row, std::int64_t folder_id) {
  ThreadSummary s;
  const std::string names = row.opt_text(8).value_or("");
  s.account_email = row.text(10);
  const std::string senders = row.opt_text(11).value_or("");

  const auto addresses = split_units(senders);
  // Picks the first sender who is not the account itself, ignoring ASCII case as the SQL does for
  // 'me'. When every message is the user's own, the user's address is used.
  auto lead = std::find_if(addresses.begin(), addresses.end(),
                           [&](const std::string& a) { return !ascii::iequals(a, s.account_email); });
  s.lead_address = lead != addresses.end() ? *lead : addresses.front();

  for (auto& name : split_units(names)) {
    // Each name is kept once, at the place where it first appeared; the comparison is exact.
    if (std::find(s.participants.begin(), s.participants.end(), name) == s.participants.end()) {
      s.participants.push_back(std::move(name));
    }
  }
  s.subject = text::clean_subject(row.opt_text(2).value_or(""));
  s.snippet = row.opt_text(3).value_or("");
  s.risk = row.i64(12);
  s.pinned = row.i64(14) != 0;
  s.muted = row.i64(15) != 0;
  s.snooze_until = row.opt_i64(16);
  s.returned_at = row.opt_i64(17);
  s.follow_due = row.i64(18) != 0;
  s.follow_at = row.opt_i64(19);
  const auto packed = row.opt_text(24);
  s.tags = tags::unpack(packed ? std::optional<std::string_view>(*packed) : std::nullopt);
  s.needs_you = row.i64(20) != 0;
  s.why = after_date(row.opt_text(21));
  s.ai_line = after_date(row.opt_text(22));
  s.due_at = row.opt_i64(23);
  s.thread_id = row.text(0);
  s.account_id = row.i64(1);
  s.last_date = row.i64(4);
  s.message_count = row.i64(5);
  s.unread_count = row.i64(6);
  s.flagged = row.i64(7) != 0;
  s.has_attachments = row.i64(9) != 0;
  // GROUP_CONCAT skips NULLs, so this is the first label found among the messages. If none has a
  // label, the field keeps its default.
  if (auto label = row.opt_text(13)) s.label = label->substr(0, label->find('\x1f'));
  // Not a column: it records the folder the caller looked from, which thread_summary_within later
  // binds to apply the same visibility rule.
  s.folder_id = folder_id;
  // Read errors gather in the row, so this one test after the last read covers all the columns
  // above.
  if (row.error()) return fail(*row.error());
  return s;
}

Result<std::optional<ThreadSummary>> summary_on(db::Connection& conn, std::int64_t account_id,
                                                std::string_view thread_id) {
  // Each comparison yields 0 or 1, so the inbox comes first, trash and junk last, and date decides
  // only among equals. A thread in the archive and, with newer mail, in the trash is seen from the
  // archive.
  auto best = conn.prepare(
      "SELECT m.folder_id FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.account_id = ?1 AND m.thread_id = ?2 "
      "ORDER BY f.role = 'inbox' DESC, f.role IN ('trash', 'junk') ASC, m.date DESC LIMIT 1");
  if (!best) return fail(best.error());
  best->bind(1, account_id).bind(2, thread_id);
  auto folder = best->maybe_one([](db::Row& r) { return r.i64(0); });
  if (!folder) return fail(folder.error());
  if (!*folder) return std::optional<ThreadSummary>{};

  // The text is the same for each call, so it is built once; account, thread and folder are bound
  // as values.
  static const std::string sql =
      summary_sql("m.thread_id", "m.account_id = ?1 AND m.thread_id = ?2 AND " + visibility_sql("?3"),
                  "GROUP BY m.thread_id");
  auto st = conn.prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, account_id).bind(2, thread_id).bind(3, **folder);
  const std::int64_t seen_from = **folder;
  return st->maybe_one([&](db::Row& r) { return read_summary(r, seen_from); });
}

}  // namespace store

Result<std::optional<ThreadSummary>> store::summary_of(const Store& store, std::int64_t account_id,
                                                       std::string_view thread_id) {
  auto conn = store.db();
  return store::summary_on(*conn, account_id, thread_id);
}

Result<std::vector<ThreadSummary>> store::fill_summaries(const Store& store, std::int64_t folder_id, bool conversations,
                                                         std::span<const ThreadKey> keys) {
  if (keys.empty()) return std::vector<ThreadSummary>{};
  auto conn = store.reading_db();

  std::string placeholders;
  placeholders.reserve(keys.size() * 2);
  // SQLite numbers a bare "?" one above the highest parameter so far. Both queries name ?1 before
  // this list, so the keys take ?2, ?3 and so on, matching `index` below.
  for (std::size_t i = 0; i < keys.size(); ++i) placeholders += i == 0 ? "?" : ",?";

  std::string sql;
  if (conversations) {
    sql = store::summary_sql("m.thread_id",
                             "m.account_id = (SELECT account_id FROM folders WHERE id = ?1) AND m.thread_id IN (" +
                                 placeholders + ") AND m.id NOT IN " + std::string(store::kHeldList) + " AND " +
                                 store::visibility_sql("?1"),
                             "GROUP BY m.thread_id");
  } else {
    // The test on ?1 is there to use the parameter: without it the first key would become ?1 and
    // the folder id would be bound in its place.
    sql = store::summary_sql("'msg:' || m.id", "?1 IS NOT NULL AND m.id IN (" + placeholders + ")", "GROUP BY m.id");
  }
  // The text depends on the number of keys: prepared for this call only.
  auto st = conn->prepare_uncached(sql);
  if (!st) return fail(st.error());
  st->bind(1, folder_id);
  int index = 2;
  for (const auto& key : keys) {
    std::visit([&](const auto& v) { st->bind(index, v); }, key);
    ++index;
  }
  auto rows = st->all([&](db::Row& r) { return store::read_summary(r, folder_id); });
  if (!rows) return fail(rows.error());

  // Rows come back in the database's order, so each key's place on the page is noted under the
  // thread id its summary will carry; integer keys take the same "msg:" prefix as the query.
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (const auto* id = std::get_if<std::int64_t>(&keys[i])) {
      position["msg:" + std::to_string(*id)] = i;
    } else {
      position[std::get<std::string>(keys[i])] = i;
    }
  }
  const auto place = [&](const ThreadSummary& s) {
    auto it = position.find(s.thread_id);
    return it == position.end() ? keys.size() : it->second;
  };
  // With keys B, A, C and rows A, B because C is held, the places are 1 and 0, and the result is
  // B, A.
  std::stable_sort(rows->begin(), rows->end(),
                   [&](const ThreadSummary& a, const ThreadSummary& b) { return place(a) < place(b); });
  return std::move(*rows);
}

Result<std::optional<ThreadSummary>> store::thread_summary_within(const Store& store, const ThreadSummary& summary,
                                                                  const std::set<std::int64_t>& folder_ids) {
  // The set gives the ids ascending and without repeats, such as "3,7,12". An empty set leaves "IN
  // ()", which SQLite accepts and which matches nothing, so the result is none.
  std::string ids;
  for (std::int64_t id : folder_ids) {
    if (!ids.empty()) ids += ',';
    ids += std::to_string(id);
  }
  auto conn = store.db();
  // The ids are our own integers written in decimal: nothing from outside enters the text.
  auto st = conn->prepare_uncached(store::summary_sql(
      "m.thread_id", "m.account_id = ?1 AND m.thread_id = ?2 AND m.folder_id IN (" + ids + ") AND " +
                         store::visibility_sql("?3"),
      "GROUP BY m.thread_id"));
  if (!st) return fail(st.error());
  st->bind(1, summary.account_id).bind(2, summary.thread_id).bind(3, summary.folder_id);
  return st->maybe_one([&](db::Row& r) { return store::read_summary(r, summary.folder_id); });
}

}  // namespace velmio
