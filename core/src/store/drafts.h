// Drafts: their rows, attachments and the sent marks.
//
// A draft being sent holds a claim (sending_by, sending_at, and sending_rfc_id once its message
// is being handed over), so that programs sharing the store send it once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "store/store.h"

namespace velmio::store {

// A server copy still to be deleted on its account's server.
struct DraftLeftover {
  std::int64_t account_id = 0;
  std::string rfc_id;  // without angle brackets
  bool operator==(const DraftLeftover&) const = default;
};
// A draft changed since the version the upload last handled.
struct DraftToUpload {
  std::int64_t draft_id = 0;
  std::int64_t account_id = 0;
  std::optional<std::string> server_rfc_id;  // its current copy, if any
  std::int64_t updated_at = 0;               // the version this listing saw
};
// A draft claimed for sending, as the store holds it.
struct DraftClaim {
  std::int64_t draft_id = 0;
  std::int64_t account_id = 0;
  std::string claimer;                // the program that claimed it
  std::int64_t claimed_at = 0;        // Unix seconds
  std::optional<std::string> rfc_id;  // set once the message is being handed to the server
  bool operator==(const DraftClaim&) const = default;
};
// How a claim went: taken by the caller, or refused because the draft was sent already or
// another claim stands.
enum class ClaimOutcome { Taken, AlreadySent, ClaimedElsewhere };

// A draft linked to its copy on the server.
struct DraftServerCopy {
  std::int64_t draft_id = 0;
  std::int64_t account_id = 0;
  std::string rfc_id;
};

// NotFound "draft" for an unknown id.
[[nodiscard]] Result<Draft> draft(const Store& store, std::int64_t draft_id);
// Unsent drafts of every account, newest edit first (then higher id).
[[nodiscard]] Result<std::vector<Draft>> drafts(const Store& store);
// Returns the new id; id, times, send-later fields, made_by_ai and plain_ok are not taken.
[[nodiscard]] Result<std::int64_t> insert_draft(const Store& store, const Draft& draft);
// Writes the user-editable fields and stamps updated_at now.
[[nodiscard]] Result<void> update_draft(const Store& store, const Draft& draft);
// Writes only the attachment list; updated_at stays, so the draft keeps its place in the list.
[[nodiscard]] Result<void> update_attachments(const Store& store, std::int64_t draft_id,
                                              const std::vector<DraftAttachment>& attachments);
[[nodiscard]] Result<void> allow_plain_draft(const Store& store, std::int64_t draft_id);
// Marks the draft sent (off the schedule, its claim gone).
[[nodiscard]] Result<void> mark_draft_sent(const Store& store, std::int64_t draft_id);
// Claims an unsent, unclaimed draft for sending by `claimer` at `now`, in one transaction, so of
// any number of claimers only one gets it. NotFound "draft" for an unknown id.
[[nodiscard]] Result<ClaimOutcome> claim_draft_send(const Store& store, std::int64_t draft_id, std::string_view claimer,
                                                    std::int64_t now);
// Notes on a claimed draft that its message, with this Message-ID, is being handed over: from
// here on a claim left behind may have sent it. False when the draft holds no claim.
[[nodiscard]] Result<bool> note_handing_over(const Store& store, std::int64_t draft_id, std::string_view rfc_id);
// Drops the draft's claim; the draft stays as it was (scheduled or not).
[[nodiscard]] Result<void> release_draft_claim(const Store& store, std::int64_t draft_id);
// The unsent drafts that hold a claim, by id.
[[nodiscard]] Result<std::vector<DraftClaim>> draft_claims(const Store& store);
// The claim of one draft; none when it holds none or does not exist.
[[nodiscard]] Result<std::optional<DraftClaim>> draft_claim(const Store& store, std::int64_t draft_id);
// Puts a claimed draft whose send may or may not have gone back among the drafts: its claim
// gone, off the schedule, `problem` as its send problem.
[[nodiscard]] Result<void> return_unsent_draft(const Store& store, std::int64_t draft_id, std::string_view problem);
// The schedule and reminder days of a draft, clearing its send problem; NotFound "draft" when no
// row changed.
[[nodiscard]] Result<void> set_send_at(const Store& store, std::int64_t draft_id, std::optional<std::int64_t> send_at,
                                       std::optional<std::int64_t> remind_days);
// The unsent, unclaimed drafts whose send time is `now` or earlier, earliest first.
[[nodiscard]] Result<std::vector<std::int64_t>> drafts_due(const Store& store, std::int64_t now);
// Takes the draft off the schedule with the reason it didn't go; an unknown id changes nothing.
[[nodiscard]] Result<void> set_send_problem(const Store& store, std::int64_t draft_id, std::string_view problem);
[[nodiscard]] Result<bool> draft_was_sent(const Store& store, std::int64_t draft_id);
[[nodiscard]] Result<std::vector<std::int64_t>> sent_drafts_left(const Store& store);
[[nodiscard]] Result<std::vector<std::int64_t>> draft_ids_for_account(const Store& store, std::int64_t account_id);
// The Message-ID of the draft's copy on its account's server; none also for an unknown draft.
[[nodiscard]] Result<std::optional<std::string>> draft_server_rfc(const Store& store, std::int64_t draft_id);
// Keeps a server copy's Message-ID for removal from that account's server.
[[nodiscard]] Result<void> add_draft_leftover(const Store& store, std::int64_t account_id, std::string_view rfc_id);
// Unlinks the draft from its server copy.
[[nodiscard]] Result<void> forget_server_copy(const Store& store, std::int64_t draft_id);
[[nodiscard]] Result<void> set_made_by_ai(const Store& store, std::int64_t draft_id);
[[nodiscard]] Result<std::vector<DraftLeftover>> draft_leftovers(const Store& store);
[[nodiscard]] Result<void> remove_draft_leftover(const Store& store, std::int64_t account_id, std::string_view rfc_id);
// Unsent drafts changed since their last handled version and unchanged since `cut_off` (Unix
// seconds), in table order.
[[nodiscard]] Result<std::vector<DraftToUpload>> drafts_to_upload(const Store& store, std::int64_t cut_off);
[[nodiscard]] Result<std::vector<DraftServerCopy>> all_server_copies(const Store& store);
// Records the handled version (`saved_at`, the updated_at the listing read, so an edit made
// meanwhile stays due) and, when given, the new copy; no new copy keeps the current link. False
// when the draft no longer exists.
[[nodiscard]] Result<bool> note_draft_uploaded(const Store& store, std::int64_t draft_id,
                                               const std::optional<std::string>& rfc_id, std::int64_t saved_at);
// The draft of that account linked to the copy with this Message-ID, if any.
[[nodiscard]] Result<std::optional<std::int64_t>> draft_with_server_copy(const Store& store, std::int64_t account_id,
                                                                         std::string_view rfc_id);
// Deletes the stored messages with this Message-ID in one folder of the account.
[[nodiscard]] Result<void> delete_messages_with_rfc(const Store& store, std::int64_t account_id,
                                                    std::int64_t folder_id, std::string_view rfc_id);
// Remembers a server copy's Message-ID for later removal, then deletes the draft; one
// transaction, so a failed delete leaves no leftover for a draft that still exists.
[[nodiscard]] Result<void> delete_draft(const Store& store, std::int64_t draft_id);

}  // namespace velmio::store
