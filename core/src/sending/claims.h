// Sending a draft once across programs: before a draft is sent it is claimed in the store, and the
// claimer holds the draft's slot of the lock file beside the store ("mail.db.sending.lock") until
// the claim is gone. A claim whose slot is free was left by a program that ended while sending:
// without the Message-ID noted at the hand-over nothing left, so the claim is dropped and the
// draft may go again (a scheduled one with the next tick); with it the server may have the
// message, so the account's Sent folder is looked in first: found, the draft is sent; not found
// or not known, it goes back to Drafts with kMaybeSent and is never sent again by itself.
// A store without a file (in memory) is one program's alone: the drafts this process is sending
// (Services::sending_drafts) stand in for the slots. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/slot_lock.h"
#include "later/later.h"
#include "model/model.h"
#include "store/drafts.h"
#include "store/folders.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::sending {

// The problem of a draft whose send may or may not have gone out.
inline constexpr std::string_view kMaybeSent = "This message may already have been sent.";

// The name this program claims drafts under: its process id and a random part.
const std::string& claimer();

// The draft's slot held by this caller: none for a store without a file.
struct SlotHold {
  std::optional<SlotLock> lock;
};

// The draft's slot if no other holder (this program's other threads included) has it; none when
// one does. A store without a file has no slots: always held.
[[nodiscard]] Result<std::optional<SlotHold>> hold_slot(const Services& s, std::int64_t draft_id);

// What became of a claim left behind.
enum class Recovered { Released, Sent, Returned };

// Settles a claim left behind; the caller holds the draft's slot and its place among the drafts
// this process is sending. Store failures are the answer.
[[nodiscard]] Result<Recovered> recover_claim(const Services& s, const store::DraftClaim& claim);

// The due-work tick's step before the due drafts: every claim whose program has gone is settled;
// each draft that goes back to Drafts is listed in `done.failed` with kMaybeSent. A failed read
// of the claims is the answer; a claim that can't be settled now waits for a later tick.
[[nodiscard]] Result<void> recover_claims(const Services& s, later::DueDone& done);

// The path of the folder with the "sent" role among the server's folders; empty when none has it.
std::string sent_folder_path(const std::vector<store::ServerFolder>& folders);

// Whether the account's Sent folder on the server holds a message with this Message-ID (byte for
// byte); false when the account has no Sent folder.
[[nodiscard]] Result<bool> in_sent_folder(const Services& s, const Account& account, std::string_view secret,
                                          std::string_view rfc_id);

}  // namespace velmio::sending
