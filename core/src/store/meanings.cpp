// Meaning vectors: the queue of mail still to embed and the stored vectors.
#include "store/meanings.h"

namespace velmio {

Result<std::vector<std::pair<std::int64_t, std::string>>> store::mail_wanting_meaning(const Store& store,
                                                                                      std::int64_t limit) {
  auto conn = store.reading_db();
  auto st = conn->prepare(
      "SELECT m.id, m.subject || '. ' || COALESCE(b.text, m.snippet)\n"
      "FROM messages m JOIN bodies b ON b.message_id = m.id\n"
      "WHERE m.id IN (\n"
      "SELECT n.id FROM meaning_todo t\n"
      "JOIN messages n ON n.id = t.message_id\n"
      "JOIN folders f ON f.id = n.folder_id\n"
      "WHERE f.role NOT IN ('junk', 'trash', 'drafts')\n"
      "ORDER BY n.date DESC LIMIT ?1\n"
      ")");
  if (!st) return fail(st.error());
  st->bind(1, limit);
  return st->all([](db::Row& r) { return std::pair<std::int64_t, std::string>(r.i64(0), r.opt_text(1).value_or("")); });
}

Result<void> store::save_meaning(const Store& store, std::int64_t message_id, const std::vector<std::uint8_t>& bytes) {
  auto conn = store.db();
  if (auto r = conn->execute("INSERT OR REPLACE INTO meanings (message_id, vector) VALUES (?1, ?2)", message_id, bytes); !r)
    return fail(r.error());
  if (auto r = conn->execute("DELETE FROM meaning_todo WHERE message_id = ?1", message_id); !r) return fail(r.error());
  return {};
}

}  // namespace velmio
