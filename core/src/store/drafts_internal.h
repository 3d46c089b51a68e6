// The row readers, column lists and connection forms of store/drafts.h that only
// the store's own files use.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "model/model.h"
#include "store/db.h"
#include "store/drafts.h"
#include "store/store.h"

namespace velmio::store {

Draft row_to_draft(db::Row& r);
inline constexpr std::string_view kDraftColumns =
    "id, account_id, mode, parent_message_id, to_json, cc_json, bcc_json, subject, html, text, quoted_html, "
    "quoted_text, attachments_json, updated_at, from_address, send_at, send_problem, remind_days, made_by_ai, "
    "pgp_encrypt, pgp_sign, from_encrypted, plain_ok";

}  // namespace velmio::store
