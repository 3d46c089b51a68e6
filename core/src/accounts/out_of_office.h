// Out-of-office replies set where the provider keeps them: Gmail's vacation settings for inboxes
// that sign in with Google, Graph's automatic replies for those that sign in with Microsoft. The
// provider holds the only copy: nothing is stored here, and every read asks it again. Any thread.
#pragma once

#include <cstdint>

#include "autoreply/autoreply.h"
#include "base/error.h"
#include "model/read.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::accounts {

// {"supported": true, "reply": ...} read from the provider, or for an inbox of any other provider
// (a password inbox included) {"supported": false, "provider": ..., "link": ...} without network
// work. NotFound "account" for an unknown id.
[[nodiscard]] Result<Json> auto_reply_get(const Services& s, std::int64_t account_id);

// Checks the reply, then writes it to the provider, keeping what the page can't show: Gmail's
// restrictToDomain and Graph's "none" audience are read first and sent back. Other providers:
// Invalid "Out-of-office replies for this inbox are set on your provider's website.".
[[nodiscard]] Result<void> auto_reply_set(const Services& s, std::int64_t account_id, const autoreply::AutoReply& reply);

}  // namespace velmio::accounts
