// Short replies written ahead of time for new mail that needs the user. Any thread.
#pragma once

#include "newmail/pipeline.h"
#include "model/model.h"

namespace velmio::newmail {

// Writes short replies ahead for at most three messages that need the user, through
// ctx.steps; never fails. An AI refusal ("ai_off", "ai_blocked") or an unusable answer
// ("ai_failed") stores the empty list, so the message is not picked again; any other failure of
// the writer ends the step without storing, so it is tried on a later run; a store failure of the
// step's own ends it with one standard-error line "quick replies ahead: " and the message.
void write_quick_replies_ahead(const Context& ctx, const Account& account);

}  // namespace velmio::newmail
