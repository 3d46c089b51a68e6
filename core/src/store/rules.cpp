// The store's side of the rules step: the mail that has not been through the rules yet, and the
// mark that it has. New mail arrives with rule_done 0; new inbox mail is also held back from the
// lists until it is marked, so the rules act on it before the user sees it.
#include "store/rules.h"

#include "base/text.h"
#include "store/json.h"
#include "store/mail_internal.h"

namespace velmio {

namespace {

// The columns of one RuleMail row; the recipients come as their two stored lists, read here
// rather than matched as JSON text, so the lists' own keys never reach a rule.
constexpr std::string_view kRuleMailColumns =
    "m.id, m.account_id, m.folder_id, m.thread_id, m.from_name || ' ' || m.from_addr, m.to_json, m.cc_json, "
    "m.subject, COALESCE(b.text, m.snippet), COALESCE(b.attachments_json, '[]') LIKE '%\"inline\":false%', "
    "m.date, b.message_id IS NOT NULL, COALESCE(m.rfc_id, '#' || m.id), m.size, m.body_tries";

std::string_view condition(store::RuleMailOf which) {
  switch (which) {
    case store::RuleMailOf::Waiting:
      return "m.account_id = ?1 AND f.role = 'inbox' AND m.rule_done = 0 ORDER BY m.date ASC LIMIT ?2";
    case store::RuleMailOf::Newest:
      break;
  }
  return "m.account_id = ?1 AND f.role = 'inbox' ORDER BY m.date DESC LIMIT ?2";
}

RuleMail row_to_rule_mail(db::Row& r) {
  RuleMail m;
  m.id = r.i64(0);
  m.account_id = r.i64(1);
  m.folder_id = r.i64(2);
  m.thread_id = r.text(3);
  m.from = text::lower(r.text(4));
  m.to = RuleMail::recipients(store::parse_json<Addr>(r.text(5)), store::parse_json<Addr>(r.text(6)));
  m.subject = text::lower(r.text(7));
  m.text = text::lower(r.text(8));
  m.has_attachment = r.flag(9);
  m.date = r.i64(10);
  m.has_body = r.flag(11);
  m.key = r.text(12);
  m.size = r.u32(13);
  m.body_tries = r.i64(14);
  return m;
}

}  // namespace

Result<std::vector<RuleMail>> store::rule_mail_where(const Store& store, RuleMailOf which, std::int64_t account_id,
                                                     std::int64_t limit) {
  const std::string sql = "SELECT " + std::string(kRuleMailColumns) +
                          " FROM messages m JOIN folders f ON f.id = m.folder_id "
                          "LEFT JOIN bodies b ON b.message_id = m.id WHERE " +
                          std::string(condition(which));
  auto conn = store.db();
  auto st = conn->prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, account_id).bind(2, std::max<std::int64_t>(limit, 0));
  return st->all(row_to_rule_mail);
}

Result<std::vector<RuleMail>> store::rule_mail_new(const Store& store, std::int64_t account_id, std::int64_t limit) {
  // The ids are limited first, through the partial index of the waiting mail, so that the body
  // join reads at most `limit` rows however much old mail the inbox holds.
  static const std::string sql =
      "SELECT " + std::string(kRuleMailColumns) +
      " FROM messages m JOIN folders f ON f.id = m.folder_id LEFT JOIN bodies b ON b.message_id = m.id "
      "WHERE m.id IN (SELECT w.id FROM messages w JOIN folders wf ON wf.id = w.folder_id "
      "WHERE w.account_id = ?1 AND w.rule_done = 0 AND wf.role = 'inbox' ORDER BY w.date, w.id LIMIT ?2) "
      "ORDER BY m.date, m.id";
  auto conn = store.db();
  auto st = conn->prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, account_id).bind(2, std::max<std::int64_t>(limit, 0));
  return st->all(row_to_rule_mail);
}

namespace {

Result<void> mark_one(db::Connection& conn, std::int64_t message_id, std::string_view key) {
  auto done = conn.prepare("UPDATE messages SET rule_done = 1 WHERE id = ?1");
  if (!done) return fail(done.error());
  if (auto ran = done->bind(1, message_id).run(); !ran) return fail(ran.error());
  auto seen = conn.prepare("INSERT OR IGNORE INTO rule_seen (message_key) VALUES (?1)");
  if (!seen) return fail(seen.error());
  if (auto ran = seen->bind(1, key).run(); !ran) return fail(ran.error());
  return {};
}

}  // namespace

Result<void> store::mark_rule_done(const Store& store, std::int64_t message_id, std::string_view key) {
  auto conn = store.db();
  return mark_one(*conn, message_id, key);
}

Result<void> store::mark_rules_done(const Store& store, std::span<const Judged> messages) {
  if (messages.empty()) return {};
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  for (const Judged& m : messages) {
    if (auto marked = mark_one(*conn, m.id, m.key); !marked) return fail(marked.error());
  }
  return tx->commit();
}

Result<bool> store::rule_already_saw(const Store& store, std::string_view key) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT 1 FROM rule_seen WHERE message_key = ?1");
  if (!st) return fail(st.error());
  auto row = st->bind(1, key).maybe_one([](db::Row&) { return true; });
  if (!row) return fail(row.error());
  return row->has_value();
}

Result<std::vector<RuleMail>> store::rule_mail_page(const Store& store, std::int64_t account_id,
                                                   std::optional<RuleMailAfter> after, std::int64_t limit) {
  // As rule_mail_new: the page's ids first, then the body join for those alone.
  static const std::string sql =
      "SELECT " + std::string(kRuleMailColumns) +
      " FROM messages m JOIN folders f ON f.id = m.folder_id LEFT JOIN bodies b ON b.message_id = m.id "
      "WHERE m.id IN (SELECT p.id FROM messages p JOIN folders pf ON pf.id = p.folder_id "
      "WHERE p.account_id = ?1 AND pf.role = 'inbox' AND (?3 IS NULL OR p.date < ?3 OR (p.date = ?3 AND p.id < ?4)) "
      "ORDER BY p.date DESC, p.id DESC LIMIT ?2) "
      "ORDER BY m.date DESC, m.id DESC";
  auto conn = store.db();
  auto st = conn->prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, account_id).bind(2, std::max<std::int64_t>(limit, 0));
  if (after) {
    st->bind(3, after->date).bind(4, after->id);
  } else {
    st->bind(3, std::nullopt).bind(4, std::nullopt);
  }
  return st->all(row_to_rule_mail);
}

Result<std::vector<RuleMail>> store::rule_mail_existing(const Store& store, std::int64_t account_id,
                                                        std::int64_t limit) {
  return rule_mail_where(store, RuleMailOf::Newest, account_id, limit);
}

}  // namespace velmio
