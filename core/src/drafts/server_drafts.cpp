// Drafts kept on the mail server: the upload of local drafts and the removal of copies that are
// no longer wanted.
#include "drafts/server_drafts.h"

#include "base/ascii.h"
#include "base/text.h"
#include "compose/drafts.h"
#include "compose/head.h"
#include "drafts/drafts.h"
#include "drafts/outgoing.h"
#include "imap/connection.h"
#include "mailbox/mailbox.h"
#include "parse/parse.h"
#include "services/mail_access.h"
#include "services/services.h"
#include "services/upload_attempts.h"
#include "smtp/envelope.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/folders.h"
#include "store/messages.h"
#include "store/settings.h"
#include "store/store.h"

namespace velmio::drafts {

namespace {

constexpr std::string_view kSavingStep = "Saving a draft";

// The account's first folder whose role is drafts.
Result<std::optional<Folder>> drafts_folder(const Store& store, std::int64_t account_id) {
  auto folders = store::list_folders(store, account_id);
  if (!folders) return fail(folders.error());
  for (Folder& f : *folders)
    if (f.role == "drafts") return std::optional<Folder>(std::move(f));
  return std::optional<Folder>();
}

// "draft-", 32 hex digits, "@" and the domain of the account's address (the whole address when
// it has no "@").
std::string new_draft_id(std::string_view email) {
  std::string id = "draft-";
  id += compose::message_identifier(email);
  return id;
}

void keep_valid(std::vector<Addr>& list) {
  std::erase_if(list, [](const Addr& a) { return !smtp::envelope_address(text::trim(a.address)); });
}

// Failures that say nothing about the draft: the server could not be reached or signed in to.
// The draft stays due and is tried again on the next tick.
bool try_again_later(const CoreError& e) {
  using K = CoreError::Kind;
  return e.kind() == K::Auth || e.kind() == K::Network || e.kind() == K::Offline || e.kind() == K::NeedsSignIn;
}

// Queues the row's current copy for removal and records the version as handled without a copy.
Result<void> handled_without_copy(const Store& store, const store::DraftToUpload& row, bool drop_copy) {
  if (drop_copy && row.server_rfc_id) {
    if (auto queued = store::add_draft_leftover(store, row.account_id, *row.server_rfc_id); !queued)
      return fail(queued.error());
    if (auto forgotten = store::forget_server_copy(store, row.draft_id); !forgotten) return fail(forgotten.error());
  }
  auto noted = store::note_draft_uploaded(store, row.draft_id, std::nullopt, row.updated_at);
  if (!noted) return fail(noted.error());
  return {};
}

Result<void> uploaded(const Store& store, const store::DraftToUpload& row, const std::string& rfc_id,
                      bool was_tried_before) {
  // The earlier attempt with this id was queued as a leftover; the copy now belongs to the draft.
  if (was_tried_before) {
    if (auto kept = store::remove_draft_leftover(store, row.account_id, rfc_id); !kept) return fail(kept.error());
  }
  auto noted = store::note_draft_uploaded(store, row.draft_id, rfc_id, row.updated_at);
  if (!noted) return fail(noted.error());
  if (row.server_rfc_id && *row.server_rfc_id != rfc_id) {
    if (auto old = store::add_draft_leftover(store, row.account_id, *row.server_rfc_id); !old) return fail(old.error());
  }
  // Deleted while it was being uploaded: its new copy goes too.
  if (!*noted) {
    if (auto orphan = store::add_draft_leftover(store, row.account_id, rfc_id); !orphan) return fail(orphan.error());
  }
  return {};
}

// One row of the upload pass; a failure ends the pass.
Result<void> upload_row(const Services& s, const store::DraftToUpload& row) {
  const Store& store = s.store;
  auto draft = store::draft(store, row.draft_id);
  if (!draft) return {};  // deleted since the listing
  auto account = store::account(store, row.account_id);
  if (!account) return fail(account.error());
  if (account->prefs.team_shared || draft->encrypt || draft->from_encrypted || !server_drafts::worth_saving(*draft)) {
    // Such drafts never get a plain copy on the server, and lose the one they have.
    s.upload_attempts.forget(row.draft_id);
    return handled_without_copy(store, row, true);
  }
  const std::optional<std::string> tried = s.upload_attempts.tried(draft->id, draft->updated_at);
  auto copy = upload_one(s, *draft);
  if (!copy) {
    if (try_again_later(copy.error())) return {};
    // A store failure is the pass's own; every other failure is this version's for good.
    if (copy.error().kind() == CoreError::Kind::Db) return fail(copy.error());
    s.upload_attempts.forget(row.draft_id);
    return handled_without_copy(store, row, false);
  }
  s.upload_attempts.forget(row.draft_id);
  if (!*copy) return handled_without_copy(store, row, false);  // no Drafts folder: an older copy stays linked
  return uploaded(store, row, **copy, tried == *copy);
}

// Reads the account and the leftover's Drafts folder; none when the row should simply go.
Result<std::optional<Folder>> leftover_folder(const Store& store, std::int64_t account_id) {
  auto account = store::account(store, account_id);
  if (!account) {
    if (account.error().kind() == CoreError::Kind::NotFound) return std::optional<Folder>();
    return fail(account.error());
  }
  return drafts_folder(store, account_id);
}

}  // namespace

Result<void> take_drafts_off_server(const Store& store) {
  // Every copy becomes a leftover that the next upkeep pass deletes on the server, and the drafts
  // forget their copies. One transaction: a draft never loses its link without its leftover.
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  auto queued = conn->execute(
      "INSERT OR IGNORE INTO draft_leftovers (account_id, rfc_id) "
      "SELECT account_id, server_rfc_id FROM drafts WHERE server_rfc_id IS NOT NULL");
  if (!queued) return fail(queued.error());
  auto forgotten =
      conn->execute("UPDATE drafts SET server_key = NULL, server_rfc_id = NULL WHERE server_rfc_id IS NOT NULL");
  if (!forgotten) return fail(forgotten.error());
  return tx->commit();
}

Result<void> upload_drafts(const Services& s) {
  const Store& store = s.store;
  auto on = store::effective_setting(store, "drafts_on_server");
  if (!on) return fail(on.error());
  if (*on != "on") return {};
  auto rows = store::drafts_to_upload(store, s.unix_now() - kDraftSettleSeconds);
  if (!rows) return fail(rows.error());
  for (const store::DraftToUpload& row : *rows) {
    if (auto done = upload_row(s, row); !done) return fail(done.error());
  }
  return {};
}

Result<std::optional<std::string>> upload_one(const Services& s, const Draft& draft) {
  const Store& store = s.store;
  auto account = store::account(store, draft.account_id);
  if (!account) return fail(account.error());
  auto folder = drafts_folder(store, account->id);
  if (!folder) return fail(folder.error());
  if (!*folder) return std::optional<std::string>();

  // The retry of a version whose APPEND went unanswered reuses that id: its leftover row is
  // already queued, so the retries add no further rows.
  const std::optional<std::string> tried = s.upload_attempts.tried(draft.id, draft.updated_at);
  const std::string rfc_id = tried ? *tried : new_draft_id(account->email);

  Draft copy = draft;
  keep_valid(copy.to);
  keep_valid(copy.cc);
  keep_valid(copy.bcc);
  // The message needs a recipient; draft_from_message takes this placeholder out again.
  if (copy.to.empty() && copy.cc.empty() && copy.bcc.empty()) copy.to = {Addr{"", account->email}};
  auto message = build_message(s, copy, *account, compose::bracketed(rfc_id), s.unix_now(), true);
  if (!message) return fail(message.error());

  auto session = s.mail.connect(account->id);
  if (!session) return fail(session.error());
  auto appended = session->append(kSavingStep, (*folder)->path, message->data, AppendFlags{true, true});
  if (!appended) {
    // A refusal is an answer: nothing was stored. A timeout or a dropped connection after the
    // command went out may still have stored the copy, so its id is queued for removal and kept
    // for the retries of this version.
    if (appended.error().kind() == CoreError::Kind::Network) {
      if (auto queued = store::add_draft_leftover(store, account->id, rfc_id); !queued) return fail(queued.error());
      s.upload_attempts.remember(draft.id, draft.updated_at, rfc_id);
      return fail(appended.error());
    }
    std::move(*session).logout();
    return fail(CoreError::network(appended.error().message()));
  }
  std::move(*session).logout();
  return std::optional<std::string>(rfc_id);
}

Result<void> clear_draft_leftovers(const Services& s) {
  auto rows = store::draft_leftovers(s.store);
  if (!rows) return fail(rows.error());
  for (const store::DraftLeftover& row : *rows) (void)clear_one_leftover(s, row.account_id, row.rfc_id);
  return {};
}

Result<void> clear_one_leftover(const Services& s, std::int64_t account_id, std::string_view rfc_id) {
  const Store& store = s.store;
  auto folder = leftover_folder(store, account_id);
  if (!folder) return fail(folder.error());
  if (!*folder) return store::remove_draft_leftover(store, account_id, rfc_id);

  auto session = s.mail.connect(account_id);
  if (!session) return fail(session.error());
  if (auto opened = session->select_folder((*folder)->path); !opened) return fail(opened.error());
  // The id travels as an IMAP string, so quotes or spaces in it can't change the search.
  auto uids = session->search_uids(imap::SearchCriteria::header("Message-ID", compose::bracketed(rfc_id)));
  if (!uids) return fail(uids.error());
  if (!uids->empty()) {
    if (auto gone = session->delete_uids(*uids); !gone) return fail(gone.error());
  }
  std::move(*session).logout();

  if (auto local = store::delete_messages_with_rfc(store, account_id, (*folder)->id, rfc_id); !local)
    return fail(local.error());
  return store::remove_draft_leftover(store, account_id, rfc_id);
}

Result<Draft> draft_from_message(const Services& s, std::int64_t message_id) {
  const Store& store = s.store;
  auto message = store::message_detail(store, message_id);
  if (!message) return fail(message.error());
  auto account = store::account(store, message->account_id);
  if (!account) return fail(account.error());
  if (message->rfc_id) {
    auto linked = store::draft_with_server_copy(store, account->id, *message->rfc_id);
    if (!linked) return fail(linked.error());
    if (*linked) return store::draft(store, **linked);
  }

  auto raw = mailbox::raw_message(store, s.mail, message_id);
  if (!raw) return fail(raw.error());
  const Body body = parse::parse_body(*raw);
  const ParsedHeaders headers = parse::parse_headers(*raw);
  std::optional<std::int64_t> parent;
  if (!headers.in_reply_to.empty()) {
    auto found = store::message_with_rfc(store, account->id, headers.in_reply_to.front());
    if (!found) return fail(found.error());
    parent = *found;
  }
  Draft draft = compose::parse_people_draft(parent, account->id, headers, body);
  for (const Addr& alias : account->prefs.aliases)
    if (ascii::iequals(alias.address, message->from.address)) {
      draft.from_address = alias.address;
      break;
    }
  // The placeholder recipient an upload gives a draft without valid recipients.
  const std::string_view rfc = message->rfc_id ? std::string_view(*message->rfc_id) : std::string_view();
  if (rfc.size() > 5 && rfc.starts_with("draft-") && draft.to.size() == 1 && draft.cc.empty() && draft.bcc.empty() &&
      ascii::iequals(draft.to.front().address, account->email))
    draft.to.clear();

  auto id = store::insert_draft(store, draft);
  if (!id) return fail(id.error());
  draft.id = *id;
  if (message->rfc_id) {
    auto noted = store::note_draft_uploaded(store, draft.id, *message->rfc_id, s.unix_now());
    if (!noted) return fail(noted.error());
  }
  if (auto files = copy_attachment_files(store, s.host.data_dir, *raw, body, draft); !files)
    return fail(files.error());
  return store::draft(store, draft.id);
}

}  // namespace velmio::drafts
