// Short replies written ahead of time for new mail that needs the user. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "newmail/pipeline.h"
#include "model/model.h"

namespace velmio::newmail {

// Writes short replies ahead for at most three messages that need the user, through
// ctx.steps; never fails (a failure ends the step silently).
void write_quick_replies_ahead(const Context& ctx, const Account& account);
// Up to three short reply texts for one message. Not available in this build (Invalid).
[[nodiscard]] Result<std::vector<std::string>> write_short_replies(const std::string& key, std::int64_t message_id);

}  // namespace velmio::newmail
