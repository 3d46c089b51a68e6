// The newsletter list's rows, read through the partial index of messages with a way out so that
// the list never walks the whole mail store.
#include "store/newsletters.h"

#include "classify/ways_out.h"

namespace velmio {

// The pointer is unnamed and never read; its type alone picks this overload. The 11 in the return
// type must equal the number of entries below, or the return won't compile.
const std::array<rd::Field<store::Newsletter>, 11>& store::record_fields(Newsletter*) {
  using rd::field;
  using P = rd::Presence;
  // Static, because the caller gets a reference that must outlive the call.
  static const std::array f{
      field<&Newsletter::address>("address", P::Required),
      field<&Newsletter::name>("name", P::Required),
      field<&Newsletter::account_id>("account_id", P::Required),
      field<&Newsletter::folder_id>("folder_id", P::Required),
      field<&Newsletter::threads>("threads", P::Required),
      field<&Newsletter::last_date>("last_date", P::Required),
      field<&Newsletter::subject>("subject", P::Required),
      field<&Newsletter::message_id>("message_id", P::Optional),
      field<&Newsletter::how>("how", P::Required),
      field<&Newsletter::left>("left", P::Optional),
      field<&Newsletter::still_sending>("still_sending", P::Required),
  };
  return f;
}

Result<std::vector<store::Newsletter>> store::newsletter_rows(const Store& store) {
  static constexpr std::string_view sql =
      "WITH skipped (id) AS (SELECT id FROM folders WHERE role IN ('junk', 'trash', 'sent', 'drafts')), "
      // A bare column beside MAX() comes from the row holding the maximum: the newest message.
      "groups (id, threads, last_date) AS (SELECT m.id, COUNT(DISTINCT m.thread_id), MAX(m.date) "
      "FROM messages m INDEXED BY messages_newsletters "
      "WHERE m.unsubscribe IS NOT NULL AND m.screened = 0 AND m.folder_id NOT IN (SELECT id FROM skipped) "
      "GROUP BY m.account_id, m.from_addr COLLATE NOCASE) "
      "SELECT lower(m.from_addr), m.from_name, m.account_id, m.folder_id, g.threads, g.last_date, m.subject, m.id, "
      "m.unsubscribe, m.unsubscribe_one_click FROM groups g JOIN messages m ON m.id = g.id "
      "LEFT JOIN verdicts v ON v.message_key = m.message_key "
      "WHERE m.unsubscribe IS NOT NULL AND m.screened = 0 AND COALESCE(v.risk, 0) = 0 "
      "AND m.folder_id NOT IN (SELECT id FROM skipped) "
      "AND lower(m.from_addr) NOT IN (SELECT lower(email) FROM accounts) "
      "ORDER BY g.last_date DESC";
  // Columns are read by position, so the SELECT list and the numbers below must change together; 8
  // and 9 only feed way_out_kind.
  auto conn = store.reading_db();
  auto st = conn->prepare(sql);
  if (!st) return fail(st.error());
  return st->all([](db::Row& r) {
    Newsletter n;
    n.address = r.text(0);
    n.name = r.text(1);
    n.account_id = r.i64(2);
    n.folder_id = r.i64(3);
    n.threads = r.i64(4);
    n.last_date = r.i64(5);
    n.subject = r.text(6);
    n.message_id = r.i64(7);
    n.how = std::string(newsletters::way_out_kind(r.text(8), r.flag(9)));
    return n;
  });
}

}  // namespace velmio
