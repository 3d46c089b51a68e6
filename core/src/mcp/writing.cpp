// Drafts and sends of outside AI apps.
#include "mcp/writing.h"

#include <string>
#include <vector>

#include "compose/html.h"
#include "crypto/crypto.h"
#include "drafts/drafts.h"
#include "mcp/arguments.h"
#include "mcp/seen.h"
#include "mcp/switches.h"
#include "newmail/alerts.h"
#include "sending/send.h"
#include "store/accounts.h"
#include "store/drafts.h"

namespace velmio::mcp {

namespace {

// The AI app's text as the first paragraph of the draft's HTML.
std::string paragraph(std::string_view text) {
  // Escaping comes before the line breaks are put in, because the other way round the <br> tags
  // would be escaped too and show as text. "one\ntwo" becomes <p>one<br>two</p>.
  const std::string escaped = compose::escape_html(text);
  std::string out = "<p>";
  for (const char c : escaped) {
    if (c == '\n') out += "<br>";
    else out += c;
  }
  return out + "</p>";
}

// Deletes a draft just made, then answers the refusal (or the deletion's own failure).
CoreError discarded(const Services& s, std::int64_t draft_id, CoreError refusal) {
  // A failed deletion is answered in place of the refusal, since the draft may then still exist
  // and the caller should hear of that.
  if (auto gone = drafts::draft_discard(s.store, s.host.data_dir, draft_id); !gone) return gone.error();
  return refusal;
}

// A notification of an AI app's send; one that can't be shown is no failure of the send.
void tell_user(const Services& s, std::string_view title, std::string_view subject) {
  (void)newmail::send_team_alert(s.store, s.host.alert_sender, title, subject);
}

}  // namespace

Result<std::int64_t> mcp_new_draft(const Services& s, const Json& args) {
  // A missing account_id is looked up as 0, which leaves the answer to the account lookup.
  auto account = store::account(s.store, whole_number(args, "account_id").value_or(0));
  if (!account) return fail(account.error());
  // A shared inbox is refused here whatever the switches say, so "mcp_drafts_shared" opens it for
  // reading only.
  if (!account->prefs.ai_allowed || account->prefs.team_shared) {
    return fail(CoreError::invalid("Writing from this inbox isn't allowed."));
  }
  // Addresses, and below them the answered message, are checked before draft_new, so a refusal up
  // to that point has no draft to delete.
  auto to = addresses(member(args, "to"));
  if (!to) return fail(to.error());
  auto cc = addresses(member(args, "cc"));
  if (!cc) return fail(cc.error());

  const auto answered = whole_number(args, "reply_to_message_id");
  if (answered) {
    auto message = mcp_check_message(s.store, *answered);
    if (!message) return fail(message.error());
    if (message->account_id != account->id) return fail(CoreError::invalid("That email is in another inbox."));
  }
  auto draft = drafts::draft_new(s, answered ? NewDraft{account->id, "reply", *answered, std::nullopt}
                                             : NewDraft{account->id, "new", std::nullopt, std::nullopt});
  if (!draft) return fail(draft.error());
  // These flags are known only once the reply draft exists, which is why this refusal has to go
  // through discarded.
  if (answered && (draft->encrypt || draft->from_encrypted)) {
    return fail(discarded(s, draft->id, CoreError::invalid("An encrypted email can't be answered by an AI app.")));
  }

  // A reply goes to whom a plain reply goes unless the AI app said otherwise.
  std::vector<Addr> recipients = to->empty() ? draft->to : std::move(*to);
  // One cc address is enough to go on. Recipients are empty only when the app named none and the
  // draft brought none of its own, as with a new email without "to".
  if (recipients.empty() && cc->empty()) return fail(discarded(s, draft->id, CoreError::invalid("Say who it goes to.")));
  const Json& subject = member(args, "subject");
  const std::string text = text_of(args, "text");
  SaveDraft fields;
  fields.id = draft->id;
  fields.account_id = account->id;
  fields.to = std::move(recipients);
  fields.cc = std::move(*cc);
  // Only a missing or non-string subject keeps the draft's own, such as the one a reply was given.
  // An empty string is still a string and replaces it.
  fields.subject = subject.is_string() ? subject.get<std::string>() : draft->subject;
  // The app's text goes above what the draft already holds. Only that text is escaped; draft->html
  // is HTML already and would show its tags if it went through paragraph.
  fields.html = paragraph(text) + draft->html;
  fields.text = text;
  if (auto saved = drafts::draft_save(s.store, fields); !saved) return fail(saved.error());
  // Marked only after the save has succeeded, and before the id is handed out, so a caller that
  // gets an id has a draft already marked as written by AI.
  if (auto marked = store::set_made_by_ai(s.store, draft->id); !marked) return fail(marked.error());
  return draft->id;
}

Result<Json> save_draft(const Services& s, const Json& args) {
  // The draft's id is dropped on purpose of the reply's shape: the app learns only that the draft
  // was saved.
  if (auto made = mcp_new_draft(s, args); !made) return fail(made.error());
  return Json{{"note", "Saved as a draft for the person to check and send."}, {"saved", true}};
}

Result<Json> mcp_ask_to_send(const Services& s, Sends& sends, const Json& args) {
  // The place is taken before the draft is made, so calls at the same time can't pass the limit.
  if (!sends.reserve()) return fail(CoreError::invalid("Several emails are already waiting for the person to answer."));
  auto made = mcp_new_draft(s, args);
  if (!made) {
    // Each failure between reserve and add has to give the place back; otherwise it would stay
    // taken with no email behind it, and later calls would be refused too early.
    sends.release();
    return fail(made.error());
  }
  // Read back from the store because the subject may have come from the answered email and not
  // from the arguments.
  auto draft = store::draft(s.store, *made);
  if (!draft) {
    sends.release();
    return fail(draft.error());
  }
  std::string id = crypto::random_hex(8);
  // The record is added before the notification goes out, so a user who reacts at once finds the
  // email already waiting. The id is copied here and moved into the reply only afterwards.
  sends.add(id, *made);
  tell_user(s, "An AI app wants to send an email", draft->subject);
  return Json{{"note", "Not sent yet. The person has to approve it in the mail app."},
              {"send_id", std::move(id)},
              {"status", "waiting_for_approval"}};
}

Result<Json> mcp_send_unasked(const Services& s, const Json& args) {
  auto made = mcp_new_draft(s, args);
  if (!made) return fail(made.error());
  // Read before sending, so that the subject in the notification doesn't depend on the draft still
  // being stored once it has gone out.
  auto draft = store::draft(s.store, *made);
  if (!draft) return fail(draft.error());
  if (auto sent = sending::send_draft(s, *made, /*force=*/false); !sent) return fail(sent.error());
  tell_user(s, "An AI app sent an email", draft->subject);
  return Json{{"status", "sent"}};
}

Json send_status(const Sends& sends, const Json& args) {
  const auto state = sends.state_of(text_of(args, "send_id"));
  // An unknown or missing send_id has no state and reads "not_sent", the same as a straight send.
  return Json{{"status", state ? state_text(*state) : "not_sent"}};
}

Result<Json> list_drafts(const Store& store) {
  auto all = store::drafts(store);
  if (!all) return fail(all.error());
  Json out = Json::array();
  for (const Draft& d : *all) {
    // Skipped before the account is read, so an encrypted draft can't fail the list through its
    // account.
    if (d.encrypt || d.from_encrypted) continue;
    auto account = store::account(store, d.account_id);
    if (!account) return fail(account.error());
    if (!mcp_may_open_inbox(store, *account)) continue;
    out.push_back(Json{{"account_id", d.account_id}, {"subject", d.subject}, {"text", d.text}, {"to", address_texts(d.to)}});
  }
  return out;
}

Result<std::optional<Json>> mcp_first_waiting(const Store& store, Sends& sends) {
  for (const auto& [id, draft_id] : sends.waiting()) {
    auto draft = store::draft(store, draft_id);
    if (!draft) {
      // The user deleted the draft (or it can't be read at all): nothing is left to approve.
      sends.answer(id, SendState::Declined);
      continue;
    }
    auto account = store::account(store, draft->account_id);
    // Unlike an unreadable draft, a failed account read declines nothing: the email stays waiting
    // and a later call can show it.
    if (!account) return fail(account.error());
    // The quote lives beside the draft's own HTML: together they are what would be sent.
    return Json{{"cc", address_texts(draft->cc)},
                {"from", account->email},
                {"id", id},
                {"quoted", quoted_text(draft->html + draft->quoted_html)},
                {"subject", draft->subject},
                {"text", draft->text},
                {"to", address_texts(draft->to)}};
  }
  // The empty optional means that nothing waits; mcp_send_next turns it into a JSON null for the
  // front end.
  return std::optional<Json>();
}

Result<Json> mcp_send_next(const Services& s, Sends& sends) {
  auto first = mcp_first_waiting(s.store, sends);
  if (!first) return fail(first.error());
  // Showing an email doesn't answer it. Until mcp_send_decide settles it, each call returns at
  // once with the same oldest one.
  if (*first) return std::move(**first);
  (void)sends.wait(sends.longest_wait());
  // The result of the wait is ignored and the list looked at again, because only a fresh look
  // tells whether an email is there: one may have been announced and answered meanwhile.
  auto second = mcp_first_waiting(s.store, sends);
  if (!second) return fail(second.error());
  return *second ? std::move(**second) : Json(nullptr);
}

Result<Json> mcp_send_decide(const Services& s, Sends& sends, std::string_view id, bool send) {
  // The draft is found through the waiting record, so a second answer to the same email stops here
  // and neither sends nor deletes anything.
  const auto draft_id = sends.waiting_draft(id);
  if (!draft_id) return fail(CoreError::not_found("That email was already answered."));
  if (send) {
    // The record changes only after the sending has succeeded. Recording Sent first would take the
    // email off the waiting list even when it never went out; declining below keeps the same
    // order.
    if (auto sent = sending::send_draft(s, *draft_id, /*force=*/false); !sent) return fail(sent.error());
    sends.answer(id, SendState::Sent);
  } else {
    if (auto gone = drafts::draft_discard(s.store, s.host.data_dir, *draft_id); !gone) return fail(gone.error());
    sends.answer(id, SendState::Declined);
  }
  return Json{{"ok", true}};
}

}  // namespace velmio::mcp
