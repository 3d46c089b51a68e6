// The store's side of new-mail notifications: what decides whether one new message may raise a
// notification (its spam verdict, a muted conversation, the screener) and what it shows.
#include "store/alerts.h"

namespace velmio {

Result<std::optional<store::AlertFacts>> store::alert_facts(const Store& store, std::int64_t account_id,
                                                            std::string_view message_key) {
  // The same mail may lie in several folders; the inbox copy is the one that arrived.
  auto conn = store.reading_db();
  auto st = conn->prepare(
      "SELECT v.score, COALESCE(v.risk, 0), "
      "EXISTS (SELECT 1 FROM thread_marks k WHERE k.account_id = m.account_id AND k.thread_id = m.thread_id "
      "AND k.muted = 1), m.screened, COALESCE(m.priority, '') = 'needs_you', m.snippet "
      "FROM messages m JOIN folders f ON f.id = m.folder_id "
      "LEFT JOIN verdicts v ON v.message_key = m.message_key "
      "WHERE m.account_id = ?1 AND m.message_key = ?2 ORDER BY f.role = 'inbox' DESC, m.id LIMIT 1");
  if (!st) return fail(st.error());
  st->bind(1, account_id).bind(2, message_key);
  return st->maybe_one([](db::Row& r) {
    AlertFacts facts;
    facts.spam_score = r.opt_i64(0);
    facts.spam_risk = r.i64(1);
    facts.muted = r.flag(2);
    facts.screened = r.flag(3);
    facts.needs_you = r.flag(4);
    facts.preview = r.text(5);
    return facts;
  });
}

}  // namespace velmio
