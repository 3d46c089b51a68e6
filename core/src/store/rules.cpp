// The store's side of the rules step: the mail that has not been through the rules yet, and the
// mark that it has. New mail arrives with rule_done 0; new inbox mail is also held back from the
// lists until it is marked, so the rules act on it before the user sees it.
#include "store/rules.h"
#include "store/mail_internal.h"

namespace velmio {

Result<std::vector<MailToCheck>> store::rule_mail_new(const Store& store, std::int64_t account_id, std::int64_t limit) {
  // The ids are limited first (through the partial index on rule_done) so that the body join
  // reads at most `limit` rows.
  static const std::string sql =
      "SELECT " + std::string(store::kCheckColumns) +
      " FROM messages m JOIN folders f ON f.id = m.folder_id LEFT JOIN bodies b ON b.message_id = m.id "
      "WHERE m.id IN (SELECT id FROM messages WHERE account_id = ?1 AND rule_done = 0 "
      "ORDER BY date, id LIMIT ?2) ORDER BY m.date, m.id";
  auto conn = store.db();
  auto st = conn->prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, account_id).bind(2, std::max<std::int64_t>(limit, 0));
  return st->all(store::row_to_check);
}

Result<void> store::mark_rules_done(const Store& store, std::span<const std::int64_t> message_ids) {
  if (message_ids.empty()) return {};
  auto conn = store.db();
  auto st = conn->prepare("UPDATE messages SET rule_done = 1 WHERE id IN (SELECT value FROM json_each(?1))");
  if (!st) return fail(st.error());
  st->bind_ids(1, message_ids);
  auto done = st->run();
  if (!done) return fail(done.error());
  return {};
}

}  // namespace velmio
