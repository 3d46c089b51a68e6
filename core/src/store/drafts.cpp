// Drafts: the message being written, kept in table drafts until it is sent or thrown away. Only
// the attachment list is stored; the files live outside the database. Columns owned by the
// server-draft upload, send later and the AI writer are read here and written by their own
// operations.
#include "store/drafts.h"
#include "store/drafts_internal.h"
#include "store/json.h"

#include <utility>

namespace velmio {

namespace {

// Drops the count of changed rows and keeps only success or failure, so a statement that matched
// no row still counts as done. Callers that must tell an unknown id from a change look at the
// count themselves, as set_send_at does.
Result<void> done_or(Result<int> r) {
  if (!r) return fail(r.error());
  return {};
}

}  // namespace

// Reads by position: columns 0 to 22 must stand in kDraftColumns in exactly this order. A column
// added in the middle of that list shifts every index after it, so both change together.
Draft store::row_to_draft(db::Row& r) {
  Draft d;
  d.id = r.i64(0);
  d.account_id = r.i64(1);
  d.mode = r.text(2);
  d.parent_message_id = r.opt_i64(3);
  d.to = store::parse_json<Addr>(r.text(4));
  d.cc = store::parse_json<Addr>(r.text(5));
  d.bcc = store::parse_json<Addr>(r.text(6));
  d.subject = r.text(7);
  d.html = r.text(8);
  d.text = r.text(9);
  d.quoted_html = r.text(10);
  d.quoted_text = r.text(11);
  d.attachments = store::parse_json<DraftAttachment>(r.text(12));
  d.updated_at = r.i64(13);
  d.from_address = r.text(14);
  d.send_at = r.opt_i64(15);
  d.send_problem = r.opt_text(16);
  d.remind_days = r.opt_i64(17);
  d.made_by_ai = r.flag(18);
  d.encrypt = r.flag(19);
  d.sign = r.flag(20);
  d.from_encrypted = r.flag(21);
  d.plain_ok = r.flag(22);
  return d;
}

// Has no filter on sent_at, so a draft already marked sent is still found here, while drafts()
// leaves it out.
Result<Draft> store::draft(const Store& store, std::int64_t draft_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT " + std::string(kDraftColumns) + " FROM drafts WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, draft_id);
  auto found = st->maybe_one(row_to_draft);
  // Two layers to unwrap: the Result fails when the query does, and the optional inside it is
  // empty when no row has this id.
  if (!found) return fail(found.error());
  if (!*found) return fail(CoreError::not_found("draft"));
  return std::move(**found);
}

Result<std::vector<Draft>> store::drafts(const Store& store) {
  auto conn = store.db();
  // updated_at counts whole seconds, so ties are real; id settles them. Drafts 4 and 7 both edited
  // at 1000 come out as 7, then 4. A claimed draft stays in the list until it is marked sent.
  auto st = conn->prepare("SELECT " + std::string(kDraftColumns) +
                          " FROM drafts WHERE sent_at IS NULL ORDER BY updated_at DESC, id DESC");
  if (!st) return fail(st.error());
  return st->all(row_to_draft);
}

Result<std::int64_t> store::insert_draft(const Store& store, const Draft& d) {
  auto conn = store.db();
  // Columns, placeholders and arguments pair up by position, sixteen of each, so a new column
  // needs all three in the same place. The recipient and attachment lists go in as JSON, the form
  // row_to_draft parses back.
  auto done = conn->execute(
      "INSERT INTO drafts (account_id, mode, parent_message_id, to_json, cc_json, bcc_json, subject, html, text, "
      "quoted_html, quoted_text, attachments_json, from_address, pgp_encrypt, pgp_sign, from_encrypted) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
      d.account_id, d.mode, d.parent_message_id, store::json(d.to), store::json(d.cc), store::json(d.bcc), d.subject,
      d.html, d.text, d.quoted_html, d.quoted_text, store::json(d.attachments), d.from_address, d.encrypt, d.sign,
      d.from_encrypted);
  if (!done) return fail(done.error());
  // The row id belongs to the connection, so it is read from the one that ran the insert, before
  // that connection inserts anything else.
  return conn->last_insert_rowid();
}

Result<void> store::update_draft(const Store& store, const Draft& d) {
  auto conn = store.db();
  // The id is ?1 although it stands last in the SQL; the numbers, not the places, bind the
  // arguments. mode, the parent message, the quoted parts and from_encrypted keep the values they
  // were inserted with. The new updated_at also makes the draft due in drafts_to_upload once it
  // passes server_saved_at.
  return done_or(conn->execute(
      "UPDATE drafts SET account_id = ?2, to_json = ?3, cc_json = ?4, bcc_json = ?5, subject = ?6, html = ?7, "
      "text = ?8, attachments_json = ?9, from_address = ?10, pgp_encrypt = ?11, pgp_sign = ?12, plain_ok = ?13, "
      "updated_at = unixepoch() WHERE id = ?1",
      d.id, d.account_id, store::json(d.to), store::json(d.cc), store::json(d.bcc), d.subject, d.html, d.text,
      store::json(d.attachments), d.from_address, d.encrypt, d.sign, d.plain_ok));
}

Result<void> store::update_attachments(const Store& store, std::int64_t draft_id,
                                       const std::vector<DraftAttachment>& attachments) {
  auto conn = store.db();
  // Since updated_at is left alone, this write does not by itself make the draft due for upload.
  return done_or(conn->execute("UPDATE drafts SET attachments_json = ?2 WHERE id = ?1", draft_id,
                               store::json(attachments)));
}

// update_draft writes plain_ok from the Draft it is given, so a copy loaded before this call and
// saved after it puts the old value back. Reload the draft first.
Result<void> store::allow_plain_draft(const Store& store, std::int64_t draft_id) {
  auto conn = store.db();
  return done_or(conn->execute("UPDATE drafts SET plain_ok = 1 WHERE id = ?1", draft_id));
}

Result<void> store::mark_draft_sent(const Store& store, std::int64_t draft_id) {
  auto conn = store.db();
  // One statement sets the sent mark and clears schedule and claim, so no reader sees a draft that
  // is sent but still due or claimed. The row itself stays until delete_draft; sent_drafts_left
  // finds it.
  return done_or(conn->execute(
      "UPDATE drafts SET sent_at = unixepoch(), send_at = NULL, sending_by = NULL, sending_at = NULL, "
      "sending_rfc_id = NULL WHERE id = ?1",
      draft_id));
}

Result<store::ClaimOutcome> store::claim_draft_send(const Store& store, std::int64_t draft_id, std::string_view claimer,
                                                    std::int64_t now) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  // The update below could only report that no row changed; this read tells apart an unknown id, a
  // sent draft and a standing claim. The returns before the update have written nothing.
  auto st = conn->prepare("SELECT sent_at IS NOT NULL, sending_by IS NOT NULL FROM drafts WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, draft_id);
  auto found = st->maybe_one([](db::Row& r) { return std::pair{r.flag(0), r.flag(1)}; });
  if (!found) return fail(found.error());
  if (!*found) return fail(CoreError::not_found("draft"));
  if ((*found)->first) return ClaimOutcome::AlreadySent;
  if ((*found)->second) return ClaimOutcome::ClaimedElsewhere;
  // Repeats the conditions of the read, so the row is checked again in the statement that takes
  // it. Clearing sending_rfc_id starts the claim as not yet handed over, whatever an earlier one
  // left there.
  auto claimed = conn->execute(
      "UPDATE drafts SET sending_by = ?2, sending_at = ?3, sending_rfc_id = NULL "
      "WHERE id = ?1 AND sent_at IS NULL AND sending_by IS NULL",
      draft_id, claimer, now);
  if (!claimed) return fail(claimed.error());
  // Taken is reported only after the commit holds; a failed commit is an error, and the caller
  // must not send.
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  // If A and B both try, A's update changes 1 row and gives Taken. B either sees sending_by set in
  // the read or changes 0 rows, and gets ClaimedElsewhere both ways.
  return *claimed == 1 ? ClaimOutcome::Taken : ClaimOutcome::ClaimedElsewhere;
}

Result<bool> store::note_handing_over(const Store& store, std::int64_t draft_id, std::string_view rfc_id) {
  auto conn = store.db();
  // The condition on sending_by keeps a Message-ID from being written to a draft without a claim.
  // An unknown id also changes 0 rows and gives false.
  auto changed = conn->execute("UPDATE drafts SET sending_rfc_id = ?2 WHERE id = ?1 AND sending_by IS NOT NULL",
                               draft_id, rfc_id);
  if (!changed) return fail(changed.error());
  return *changed == 1;
}

// send_at is kept, so a scheduled draft whose time has passed is due again at once: with send_at
// 500 and now 600, the next drafts_due lists it. Use return_unsent_draft when it must not go out
// again by itself.
Result<void> store::release_draft_claim(const Store& store, std::int64_t draft_id) {
  auto conn = store.db();
  return done_or(conn->execute(
      "UPDATE drafts SET sending_by = NULL, sending_at = NULL, sending_rfc_id = NULL WHERE id = ?1", draft_id));
}

namespace {

// Order matches row_to_claim. A claim without a time reads as 0, because claimed_at cannot be
// empty.
constexpr std::string_view kClaimColumns = "id, account_id, sending_by, COALESCE(sending_at, 0), sending_rfc_id";

// sending_by is read as plain text, which relies on both queries below asking for it to be
// non-null.
store::DraftClaim row_to_claim(db::Row& r) {
  return store::DraftClaim{r.i64(0), r.i64(1), r.text(2), r.i64(3), r.opt_text(4)};
}

}  // namespace

Result<std::vector<store::DraftClaim>> store::draft_claims(const Store& store) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT " + std::string(kClaimColumns) +
                          " FROM drafts WHERE sending_by IS NOT NULL AND sent_at IS NULL ORDER BY id");
  if (!st) return fail(st.error());
  return st->all(row_to_claim);
}

Result<std::optional<store::DraftClaim>> store::draft_claim(const Store& store, std::int64_t draft_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT " + std::string(kClaimColumns) +
                          " FROM drafts WHERE id = ?1 AND sending_by IS NOT NULL AND sent_at IS NULL");
  if (!st) return fail(st.error());
  st->bind(1, draft_id);
  return st->maybe_one(row_to_claim);
}

// Clearing send_at together with the claim is what stops drafts_due from picking the draft up
// again and perhaps sending it twice.
Result<void> store::return_unsent_draft(const Store& store, std::int64_t draft_id, std::string_view problem) {
  auto conn = store.db();
  return done_or(conn->execute(
      "UPDATE drafts SET sending_by = NULL, sending_at = NULL, sending_rfc_id = NULL, send_at = NULL, "
      "send_problem = ?2 WHERE id = ?1",
      draft_id, problem));
}

Result<void> store::set_send_at(const Store& store, std::int64_t draft_id, std::optional<std::int64_t> send_at,
                                std::optional<std::int64_t> remind_days) {
  auto conn = store.db();
  // An empty send_at is stored as NULL and takes the draft off the schedule. An old problem is
  // cleared either way, and updated_at stays, so scheduling does not count as an edit.
  auto changed = conn->execute("UPDATE drafts SET send_at = ?2, remind_days = ?3, send_problem = NULL WHERE id = ?1",
                               draft_id, send_at, remind_days);
  if (!changed) return fail(changed.error());
  if (*changed == 0) return fail(CoreError::not_found("draft"));
  return {};
}

// With now at 1000, drafts set for 990 and 1000 are listed in that order and one for 1001 is not.
// The list is only a snapshot: another program may claim a draft after it is read, so each still
// has to go through claim_draft_send.
Result<std::vector<std::int64_t>> store::drafts_due(const Store& store, std::int64_t now) {
  auto conn = store.db();
  auto st = conn->prepare(
      "SELECT id FROM drafts WHERE send_at IS NOT NULL AND send_at <= ?1 AND sent_at IS NULL AND sending_by IS NULL "
      "ORDER BY send_at, id");
  if (!st) return fail(st.error());
  st->bind(1, now);
  return st->all([](db::Row& r) { return r.i64(0); });
}

// Leaves the claim columns as they are; return_unsent_draft is the one that also drops the claim.
Result<void> store::set_send_problem(const Store& store, std::int64_t draft_id, std::string_view problem) {
  auto conn = store.db();
  return done_or(conn->execute("UPDATE drafts SET send_at = NULL, send_problem = ?2 WHERE id = ?1", draft_id, problem));
}

Result<bool> store::draft_was_sent(const Store& store, std::int64_t draft_id) {
  auto conn = store.db();
  // EXISTS yields a row even when nothing matches, so an unknown id gives false, not an error.
  return conn->scalar<bool>("SELECT EXISTS (SELECT 1 FROM drafts WHERE id = ?1 AND sent_at IS NOT NULL)", draft_id);
}

Result<std::vector<std::int64_t>> store::sent_drafts_left(const Store& store) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT id FROM drafts WHERE sent_at IS NOT NULL");
  if (!st) return fail(st.error());
  return st->all([](db::Row& r) { return r.i64(0); });
}

// Takes in sent drafts whose rows are still there, as well as unsent ones.
Result<std::vector<std::int64_t>> store::draft_ids_for_account(const Store& store, std::int64_t account_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT id FROM drafts WHERE account_id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, account_id);
  return st->all([](db::Row& r) { return r.i64(0); });
}

Result<std::optional<std::string>> store::draft_server_rfc(const Store& store, std::int64_t draft_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT server_rfc_id FROM drafts WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, draft_id);
  // The outer optional says whether the row exists, the inner one whether its column is set. Both
  // empty cases end as none below.
  auto found = st->maybe_one([](db::Row& r) { return r.opt_text(0); });
  if (!found) return fail(found.error());
  if (!*found) return std::optional<std::string>();
  return std::move(**found);
}

Result<void> store::add_draft_leftover(const Store& store, std::int64_t account_id, std::string_view rfc_id) {
  auto conn = store.db();
  // OR IGNORE skips a row that would break a uniqueness constraint, where a plain insert would
  // fail.
  return done_or(conn->execute("INSERT OR IGNORE INTO draft_leftovers (account_id, rfc_id) VALUES (?1, ?2)",
                               account_id, rfc_id));
}

// Unlike delete_draft, this records no leftover. If the copy must still be removed from the
// server, call add_draft_leftover first, since the Message-ID is lost from the row here.
Result<void> store::forget_server_copy(const Store& store, std::int64_t draft_id) {
  auto conn = store.db();
  return done_or(conn->execute("UPDATE drafts SET server_rfc_id = NULL WHERE id = ?1", draft_id));
}

// update_draft does not write this column, so the mark survives later edits.
Result<void> store::set_made_by_ai(const Store& store, std::int64_t draft_id) {
  auto conn = store.db();
  return done_or(conn->execute("UPDATE drafts SET made_by_ai = 1 WHERE id = ?1", draft_id));
}

Result<std::vector<store::DraftLeftover>> store::draft_leftovers(const Store& store) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT account_id, rfc_id FROM draft_leftovers");
  if (!st) return fail(st.error());
  return st->all([](db::Row& r) { return DraftLeftover{r.i64(0), r.text(1)}; });
}

// Matches on the pair, so the same Message-ID kept for another account stays. A pair that is not
// there counts as removed.
Result<void> store::remove_draft_leftover(const Store& store, std::int64_t account_id, std::string_view rfc_id) {
  auto conn = store.db();
  return done_or(
      conn->execute("DELETE FROM draft_leftovers WHERE account_id = ?1 AND rfc_id = ?2", account_id, rfc_id));
}

// Due means server_saved_at < updated_at <= cut_off. Saved at 100 and edited at 160, a draft is
// skipped with cut_off 150 and listed with 160, so one still being typed waits. The updated_at
// returned here is what note_draft_uploaded expects as saved_at.
Result<std::vector<store::DraftToUpload>> store::drafts_to_upload(const Store& store, std::int64_t cut_off) {
  auto conn = store.db();
  auto st = conn->prepare(
      "SELECT id, account_id, server_rfc_id, updated_at FROM drafts "
      "WHERE updated_at > server_saved_at AND updated_at <= ?1 AND sent_at IS NULL");
  if (!st) return fail(st.error());
  st->bind(1, cut_off);
  return st->all([](db::Row& r) { return DraftToUpload{r.i64(0), r.i64(1), r.opt_text(2), r.i64(3)}; });
}

// Not limited to unsent drafts: a sent one still linked to a copy is listed too.
Result<std::vector<store::DraftServerCopy>> store::all_server_copies(const Store& store) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT id, account_id, server_rfc_id FROM drafts WHERE server_rfc_id IS NOT NULL");
  if (!st) return fail(st.error());
  return st->all([](db::Row& r) { return DraftServerCopy{r.i64(0), r.i64(1), r.text(2)}; });
}

Result<bool> store::note_draft_uploaded(const Store& store, std::int64_t draft_id,
                                        const std::optional<std::string>& rfc_id, std::int64_t saved_at) {
  auto conn = store.db();
  // If the listing saw updated_at 200 and an edit came at 205, storing 200 leaves 205 > 200 and
  // the draft is due again. Storing the current time instead would hide that edit.
  auto changed = conn->execute(
      "UPDATE drafts SET server_saved_at = ?3, server_rfc_id = COALESCE(?2, server_rfc_id) WHERE id = ?1", draft_id,
      rfc_id, saved_at);
  if (!changed) return fail(changed.error());
  return *changed > 0;
}

Result<std::optional<std::int64_t>> store::draft_with_server_copy(const Store& store, std::int64_t account_id,
                                                                  std::string_view rfc_id) {
  auto conn = store.db();
  // The account is part of the match because a Message-ID alone may turn up in more than one
  // account.
  auto st = conn->prepare("SELECT id FROM drafts WHERE account_id = ?1 AND server_rfc_id = ?2");
  if (!st) return fail(st.error());
  st->bind_all(account_id, rfc_id);
  return st->maybe_one([](db::Row& r) { return r.i64(0); });
}

// Copies of the message in other folders stay, and finding none to delete is a success.
Result<void> store::delete_messages_with_rfc(const Store& store, std::int64_t account_id, std::int64_t folder_id,
                                             std::string_view rfc_id) {
  auto conn = store.db();
  return done_or(conn->execute("DELETE FROM messages WHERE account_id = ?1 AND folder_id = ?2 AND rfc_id = ?3",
                               account_id, folder_id, rfc_id));
}

Result<void> store::delete_draft(const Store& store, std::int64_t draft_id) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  // Must run before the delete, because it reads account and Message-ID from the draft's own row.
  // With no server copy, or no such draft, the select gives no rows and nothing is kept, so
  // deleting an unknown id succeeds.
  auto kept = conn->execute(
      "INSERT OR IGNORE INTO draft_leftovers (account_id, rfc_id) "
      "SELECT account_id, server_rfc_id FROM drafts WHERE id = ?1 AND server_rfc_id IS NOT NULL",
      draft_id);
  if (!kept) return fail(kept.error());
  if (auto gone = conn->execute("DELETE FROM drafts WHERE id = ?1", draft_id); !gone) return fail(gone.error());
  // The commit's result is the answer: until it succeeds, neither the leftover nor the delete
  // stands.
  return tx->commit();
}

}  // namespace velmio
