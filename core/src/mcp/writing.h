// Mail written by outside AI apps: drafts for the user to check, emails that go out only when the
// user presses Send (or at once, when the user allowed that), the drafts AI apps may see, and
// the two commands through which the front end shows a waiting email and passes on the answer.
//
// A draft an AI app writes is an ordinary draft marked as written by AI: it stays in Drafts, can
// be edited, and is sent by the ordinary sending code. Nothing here refuses on a switch but
// through the dispatch (calls.h); the user's answer to a waiting email is always carried out.
//
// Refusals are CoreError::Invalid with their texts below; store, download and sending errors
// pass through. Threads: any, several at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "mcp/sends.h"
#include "services/services.h"

namespace velmio::mcp {

using Json = nlohmann::json;

// The draft of a tool call's "account_id", "to", "cc", "subject", "text" and
// "reply_to_message_id", saved and marked as written by AI; answers its id. Refused: an inbox
// whose AI switch is off or a team's shared inbox ("Writing from this inbox isn't allowed."), an
// answered message of another inbox ("That email is in another inbox."), encrypted mail ("An
// encrypted email can't be answered by an AI app."), no one to send to ("Say who it goes to.").
// A refusal after the draft was made deletes it again. The HTML is "<p>", the text escaped with
// each line feed as "<br>", "</p>", then the draft's own (its signature).
[[nodiscard]] Result<std::int64_t> mcp_new_draft(const Services& s, const Json& args);

// "save_draft": {"note", "saved": true}.
[[nodiscard]] Result<Json> save_draft(const Services& s, const Json& args);
// "send_email" with the user's approval: refused without a draft while kMaxWaiting wait
// ("Several emails are already waiting for the person to answer."); else the draft, a waiting
// record, a notification, and {"note", "send_id", "status": "waiting_for_approval"}.
[[nodiscard]] Result<Json> mcp_ask_to_send(const Services& s, Sends& sends, const Json& args);
// "send_email" straight away: the draft sent by the ordinary sending code, a notification, and
// {"status": "sent"}. No record is kept, so send_status says "not_sent" of it.
[[nodiscard]] Result<Json> mcp_send_unasked(const Services& s, const Json& args);
// "send_status": {"status": the record's state, or "not_sent" for an id without one}.
Json send_status(const Sends& sends, const Json& args);
// "list_drafts": {"account_id", "subject", "text", "to"} of each unsent draft that is not
// encrypted nor an answer to encrypted mail, of an inbox AI apps may open, newest edit first.
// A failed account read fails the whole list.
[[nodiscard]] Result<Json> list_drafts(const Store& store);

// The oldest waiting email as the approval dialog shows it: {"cc", "from", "id", "quoted",
// "subject", "text", "to"} with bare addresses. A waiting email whose draft can no longer be
// read (the user deleted it) is declined on the way; none when nothing waits.
[[nodiscard]] Result<std::optional<Json>> mcp_first_waiting(const Store& store, Sends& sends);

// Command "mcp_send_next": the oldest waiting email at once; with none, the first one announced
// within the long poll's wait, looked for once more at its end; null when there is none.
[[nodiscard]] Result<Json> mcp_send_next(const Services& s, Sends& sends);
// Command "mcp_send_decide": declines (the draft deleted) or sends (force off) the waiting email;
// a failure leaves it waiting, to be answered again. NotFound "That email was already answered."
// when it no longer waits. {"ok": true}.
[[nodiscard]] Result<Json> mcp_send_decide(const Services& s, Sends& sends, std::string_view id, bool send);

}  // namespace velmio::mcp
