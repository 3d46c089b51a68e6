// Drafts: their rows, attachments and the sent marks.
//
// Built ahead of the features that will use them, and not called yet: allow_plain_draft,
// draft_was_sent, mark_draft_sent.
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
[[nodiscard]] Result<void> mark_draft_sent(const Store& store, std::int64_t draft_id);
[[nodiscard]] Result<bool> draft_was_sent(const Store& store, std::int64_t draft_id);
[[nodiscard]] Result<std::vector<std::int64_t>> sent_drafts_left(const Store& store);
[[nodiscard]] Result<std::vector<std::int64_t>> draft_ids_for_account(const Store& store, std::int64_t account_id);
// The Message-ID of the draft's copy on its account's server; none also for an unknown draft.
[[nodiscard]] Result<std::optional<std::string>> draft_server_rfc(const Store& store, std::int64_t draft_id);
// Keeps a server copy's Message-ID for removal from that account's server.
[[nodiscard]] Result<void> add_draft_leftover(const Store& store, std::int64_t account_id, std::string_view rfc_id);
// Unlinks the draft from its server copy.
[[nodiscard]] Result<void> forget_server_copy(const Store& store, std::int64_t draft_id);
// Remembers a server copy's Message-ID for later removal, then deletes the draft; one
// transaction, so a failed delete leaves no leftover for a draft that still exists.
[[nodiscard]] Result<void> delete_draft(const Store& store, std::int64_t draft_id);

}  // namespace velmio::store
