// What the user's own mail teaches about people: address suggestions while a recipient is typed
// (saved people first, then the account's correspondents, most frequent first), and the set of
// addresses the user has written to, which the new-mail steps read as a sign of trust.
#include "store/contacts.h"
#include "base/ascii.h"
#include "base/text.h"
#include "model/model.h"
#include "store/summaries.h"

namespace velmio {

namespace {

// A To list as rows of json_each; a damaged column counts as an empty list, and entries that are
// not objects give no address. Only text counts as an address or a name: a number or a nested
// value in a damaged entry gives none, so it neither becomes a contact nor breaks the suggestions.
constexpr std::string_view kSentRecipients =
    "json_each(CASE WHEN json_valid(m.to_json) THEN m.to_json ELSE '[]' END) j";
constexpr std::string_view kEntryAddress =
    "CASE WHEN j.type = 'object' AND json_type(j.value, '$.address') = 'text' "
    "THEN json_extract(j.value, '$.address') END";
constexpr std::string_view kEntryName =
    "CASE WHEN j.type = 'object' AND json_type(j.value, '$.name') = 'text' THEN json_extract(j.value, '$.name') END";

}  // namespace

Result<std::vector<Contact>> store::mail_contacts(const Store& store, std::int64_t account_id, std::string_view query,
                                                  std::int64_t row_limit) {
  // The query is tested with instr, not LIKE: a typed % or _ is a plain character. The bare
  // column `address` comes from the row that holds the group's greatest name.
  static const std::string sql =
      "WITH seen (name, address) AS ("
      "SELECT m.from_name, m.from_addr FROM messages m WHERE m.account_id = ?1 "
      "UNION ALL SELECT CAST(COALESCE(" + std::string(kEntryName) + ", '') AS TEXT), " + std::string(kEntryAddress) +
      " FROM messages m JOIN folders f ON f.id = m.folder_id, " + std::string(kSentRecipients) +
      " WHERE m.account_id = ?1 AND f.role = 'sent') "
      "SELECT MAX(name), address FROM seen WHERE address IS NOT NULL AND address != '' "
      "AND address NOT LIKE '%no-reply%' AND address NOT LIKE '%noreply%' "
      "AND (?2 = '' OR instr(lower(address), ?2) > 0 OR instr(lower(name), ?2) > 0) "
      "GROUP BY lower(address) ORDER BY COUNT(*) DESC LIMIT ?3";
  auto conn = store.db();
  auto st = conn->prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, account_id).bind(2, query).bind(3, std::max<std::int64_t>(row_limit, 0));
  return st->all([](db::Row& r) { return Contact{r.opt_text(0).value_or(""), r.text(1)}; });
}

Result<std::vector<Contact>> store::contacts(const Store& store, std::int64_t account_id, std::string_view typed,
                                             std::int64_t limit) {
  const std::string query = text::lower(ascii::trim(typed));
  auto saved = store::saved_contacts(store, query);
  if (!saved) return fail(saved.error());
  if (limit <= 0) return std::vector<Contact>{};
  std::vector<Contact> out;
  std::set<std::string> taken;
  for (auto& c : *saved) {
    if (static_cast<std::int64_t>(out.size()) >= limit) break;
    taken.insert(text::lower(c.address));
    out.push_back(std::move(c));
  }
  auto mail = store::mail_contacts(store, account_id, query, static_cast<std::int64_t>(taken.size()) + limit);
  if (!mail) return fail(mail.error());
  for (auto& c : *mail) {
    if (static_cast<std::int64_t>(out.size()) >= limit) break;
    if (taken.contains(text::lower(c.address))) continue;
    out.push_back(std::move(c));
  }
  return out;
}

Result<std::vector<ThreadSummary>> store::mail_with(const Store& store, std::optional<std::int64_t> account_id,
                                                    std::span<const std::string> addresses) {
  static const std::string sql =
      "WITH wanted (address) AS (SELECT lower(value) FROM json_each(?2)), "
      "hits (account_id, thread_id, date) AS ("
      "SELECT m.account_id, m.thread_id, m.date FROM messages m INDEXED BY messages_from_addr "
      "JOIN folders f ON f.id = m.folder_id "
      // The sender index compares without regard to ASCII case, as lower() does; only it keeps
      // this from reading every stored message.
      "WHERE m.from_addr COLLATE NOCASE IN (SELECT address FROM wanted) AND m.screened = 0 "
      "AND f.role NOT IN ('junk', 'trash', 'sent', 'drafts') AND (?1 IS NULL OR m.account_id = ?1) "
      "UNION ALL SELECT m.account_id, m.thread_id, m.date FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE f.role = 'sent' AND (?1 IS NULL OR m.account_id = ?1) AND EXISTS ("
      "SELECT 1 FROM json_each(CASE WHEN json_valid(m.to_json) THEN m.to_json ELSE '[]' END) j "
      "WHERE lower(" + std::string(kEntryAddress) + ") IN (SELECT address FROM wanted) "
      "UNION ALL SELECT 1 FROM json_each(CASE WHEN json_valid(m.cc_json) THEN m.cc_json ELSE '[]' END) j "
      "WHERE lower(" + std::string(kEntryAddress) + ") IN (SELECT address FROM wanted))) "
      "SELECT account_id, thread_id FROM hits GROUP BY account_id, thread_id ORDER BY MAX(date) DESC LIMIT 500";
  std::vector<std::pair<std::int64_t, std::string>> found;
  {
    auto conn = store.reading_db();
    auto st = conn->prepare(sql);
    if (!st) return fail(st.error());
    st->bind(1, account_id).bind_texts(2, addresses);
    auto rows = st->all([](db::Row& r) { return std::pair{r.i64(0), r.text(1)}; });
    if (!rows) return fail(rows.error());
    found = std::move(*rows);
  }
  std::vector<ThreadSummary> out;
  for (const auto& [account, thread] : found) {
    auto summary = store::summary_of(store, account, thread);
    if (!summary) return fail(summary.error());
    if (*summary) out.push_back(std::move(**summary));
  }
  return out;
}

Result<void> store::note_contacts(const Store& store, std::int64_t account_id) {
  static const std::string sql =
      "INSERT OR IGNORE INTO contacts (address) SELECT DISTINCT lower(" + std::string(kEntryAddress) +
      ") AS a FROM messages m JOIN folders f ON f.id = m.folder_id, " + std::string(kSentRecipients) +
      " WHERE m.account_id = ?1 AND f.role = 'sent' AND a IS NOT NULL AND a != ''";
  auto conn = store.db();
  auto done = conn->execute(sql, account_id);
  if (!done) return fail(done.error());
  return {};
}

Result<std::set<std::string>> store::written_to(const Store& store) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT address FROM contacts");
  if (!st) return fail(st.error());
  auto rows = st->all([](db::Row& r) { return r.text(0); });
  if (!rows) return fail(rows.error());
  return std::set<std::string>(rows->begin(), rows->end());
}

Result<std::set<std::string>> store::contact_domains(const Store& store) {
  auto addresses = store::written_to(store);
  if (!addresses) return fail(addresses.error());
  std::set<std::string> out;
  for (const auto& a : *addresses) {
    const auto at = a.rfind('@');
    if (at != std::string::npos) out.insert(a.substr(at + 1));
  }
  return out;
}

}  // namespace velmio
