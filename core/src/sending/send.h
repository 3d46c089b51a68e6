// Sending: the account's outgoing server (stored, or found among the provider directory's
// candidates and stored), the send of a draft from its guard against a second send to the answer,
// the copy filed in Sent and the answered flag, and the invitation replies the calendar mails.
//
// Everything after a submission is bookkeeping that never turns a send into a failure: its
// problems are warnings in the answer, diagnostics on standard error, or ignored. Every SMTP and
// IMAP connection is the call's own. Any thread; several drafts at once, never one draft twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/credential.h"
#include "model/model.h"
#include "smtp/smtp.h"
#include "team/team.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::sending {

// The answer of a send: the new message's identifier without angle brackets, always sent, and
// the problems after the submission (empty when all went well; the front end shows the first).
struct SendAnswer {
  std::string rfc_id;
  bool sent = true;
  std::vector<std::string> warnings;
};

// The answer of "check_smtp": the outgoing server that accepted the sign-in.
struct SmtpCheck {
  std::string host;
  std::uint16_t port = 0;
  SmtpSecurity security;
};

// The account's outgoing server: the stored one as it is, untested; else the candidates in
// order, each tried with a sign-in, the first that passes stored and answered. A refused sign-in
// ("smtp_auth") ends the search at once; other failures keep the latest and go on; when all
// fail, the latest; without candidates, Send "smtp_connect".
[[nodiscard]] Result<smtp::Server> smtp_settings(const Services& s, const Account& account, const Credential& credential);

// Command "check_smtp": the account, its credential, its outgoing server (found and stored when
// it had none), then one sign-in there.
[[nodiscard]] Result<SmtpCheck> check_smtp(const Services& s, std::int64_t account_id);

// Makes sure the account's Sent folder holds the message: waits the engine's sent-copy pause,
// looks for the identifier among the newest 20 of Sent (a folder "Sent" found or created when no
// folder has the role) and appends the bytes, seen, only when the server has not filed it; then
// fetches the copy into the local Sent folder when the store has that folder (a failure there is a
// diagnostic only). Failures up to the APPEND and of the local folder list are the answer.
[[nodiscard]] Result<void> save_sent_copy(const Services& s, const Account& account, std::string_view secret,
                                          std::string_view message, std::string_view rfc_id);

// Sets \Answered on the stored message, only while its folder's UIDVALIDITY is the one stored with
// it (or both are unknown): otherwise its UID may name another message now.
[[nodiscard]] Result<void> mark_answered(const Services& s, const Account& account, std::string_view secret,
                                         std::int64_t message_id);

// A conversation of a team's shared inbox claimed for this reply.
struct TeamClaim {
  std::int64_t team_id = 0;
  std::string thread_key;
};

// How long the team claim may take before sending goes on without it.
inline constexpr std::chrono::milliseconds kTeamClaimLimit{5'000};

// The team claim of a reply in a team's shared inbox: none when the inbox is not shared, the
// draft is not a reply, this device has no team key, the reply's conversation is unknown, or the
// claim fails for a reason of its own (time limit included). Send "teammate_replied" or
// "teammate_sending", naming the teammate, when one got there first; store failures as they come.
[[nodiscard]] Result<std::optional<TeamClaim>> team_before_send(const Services& s, const team::TeamCalls& team,
                                                                const Draft& draft, const Account& account,
                                                                bool force);

// Whether a failure says the outgoing server couldn't be reached rather than that it refused.
bool unreachable(const CoreError& error);

// Sends the draft once, across every program on the store (sending/claims.h): Send
// "already_sending" while it is being sent here or elsewhere (or was sent and could not be cleared
// away), "already_sent" once sent, "maybe_sent" (kMaybeSent) when a program that ended while
// sending it may have sent it; else the draft is claimed and `send_draft_inner` sends it. A
// failure drops the claim and takes the id out of the drafts being sent.
[[nodiscard]] Result<SendAnswer> send_draft(const Services& s, std::int64_t draft_id, bool force);
[[nodiscard]] Result<SendAnswer> send_draft(const Services& s, const team::TeamCalls& team, std::int64_t draft_id, bool force);
// The whole send, without the guard (its callers release the id themselves). The Message-ID is
// noted on the draft's claim as the message is handed over (a failed note stops the send first).
[[nodiscard]] Result<SendAnswer> send_draft_inner(const Services& s, const team::TeamCalls& team, std::int64_t draft_id,
                                                  bool force);

// An answer to a calendar invitation, mailed to its organiser.
struct InviteReply {
  std::string from;       // the answering address, one of the user's own
  std::string organiser;
  std::string word;       // "Accepted", "Maybe" or "Declined"
  std::string summary;    // the event's summary
  std::string ics;        // the iCalendar REPLY
};

// A subject's longest summary, in characters.
inline constexpr std::size_t kInviteSummaryChars = 120;

// Mails the answer: a text line and the REPLY as text/calendar, over SMTP, through Microsoft
// Graph when a Microsoft account's submission is refused (Graph's error is then the answer).
// Nothing is stored and no copy is filed. Send "bad_message" for an address that is not valid.
[[nodiscard]] Result<void> send_invite_reply(const Services& s, const Account& account, const InviteReply& reply);

}  // namespace velmio::sending
