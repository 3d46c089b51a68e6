// Drafts kept on the mail server: each unsent local draft mirrored into its account's Drafts
// folder, outdated copies removed there, and a server draft turned into a local one.
//
// Both passes run on the due-work tick, one draft or leftover at a time, each on its own IMAP
// session. The editor may save or discard a draft at any moment in between: the settle time, the
// listed version recorded as handled, and the row-changed answer of the note keep the result
// right under those races. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/model.h"

namespace velmio {
struct Services;
class Store;
}  // namespace velmio

namespace velmio::drafts {

// A draft is uploaded only once it has been left alone this long (seconds), so a draft being
// typed is not sent to the server after every save.
inline constexpr std::int64_t kDraftSettleSeconds = 20;

// Marks every server copy of a draft for removal there and unlinks it from its draft, in one
// transaction.
[[nodiscard]] Result<void> take_drafts_off_server(const Store& store);

// The upload pass: with "drafts_on_server" on, every draft changed since its last handled version
// and settled is uploaded (its older copy queued as a leftover) or marked handled without a copy
// (team shared inbox, encrypted, answering encrypted mail, not worth saving, no Drafts folder, a
// lasting error). Auth, network, offline and sign-in failures leave the draft due. The answer is
// the failure that ended the pass (a setting, account or store read or write).
[[nodiscard]] Result<void> upload_drafts(const Services& s);

// Uploads one draft to its account's Drafts folder as a new copy: answers its Message-ID, or none
// when the account has no Drafts folder. Recipients that are not valid addresses are left out;
// with none left the copy is addressed to the account itself. An APPEND whose answer never came
// queues its Message-ID as a leftover and answers the network error.
[[nodiscard]] Result<std::optional<std::string>> upload_one(const Services& s, const Draft& draft);

// The leftover pass, whether the feature is on or off: each queued copy is deleted on its server;
// a failure leaves its row for the next tick. The answer is a failure to read the queue.
[[nodiscard]] Result<void> clear_draft_leftovers(const Services& s);
// Deletes one queued copy in the account's Drafts folder (found by its Message-ID), then its
// stored messages there and its row. An account or Drafts folder that is gone drops the row.
[[nodiscard]] Result<void> clear_one_leftover(const Services& s, std::int64_t account_id, std::string_view rfc_id);

// The local draft of a message in a Drafts folder: the draft already linked to that copy, or a
// new one made from its headers, body and files, linked to the copy and counted as uploaded until
// it changes.
[[nodiscard]] Result<Draft> draft_from_message(const Services& s, std::int64_t message_id);

}  // namespace velmio::drafts
