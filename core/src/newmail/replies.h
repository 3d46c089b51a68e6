// Short replies written ahead of time for new mail that needs the user. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "newmail/pipeline.h"
#include "model/model.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::newmail {

// The AI credential for a feature: refused (Ai) when the feature's setting is not "on" or no AI
// is set up, which in this build is always.
[[nodiscard]] Result<AiCredential> ai_key_for(const Store& store, std::string_view feature);
// Writes short replies ahead for at most three messages that need the user, through
// ctx.steps; never fails (a failure ends the step silently).
void write_quick_replies_ahead(const Context& ctx, const Account& account);
// Up to three short reply texts for one message. Not available in this build (Invalid).
[[nodiscard]] Result<std::vector<std::string>> write_short_replies(const AiCredential& key, std::int64_t message_id);

}  // namespace velmio::newmail
