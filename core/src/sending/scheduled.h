// Sending later: the drafts whose scheduled time has come, sent by the due-work tick, and the
// notice of one that didn't send. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "later/later.h"

namespace velmio {
class Store;
struct Host;
struct Services;
}  // namespace velmio

namespace velmio::sending {

// Settles the claims left by programs that ended while sending (claims.h), then sends the drafts
// whose time has come at `now`, earliest first, counting each sent one and each failure in
// `done`. A draft whose server can't be reached waits for a later tick; one that fails to send
// leaves the schedule with its problem stored and is told. Fails when the list of claims or of
// due drafts or the write of a send problem fails.
[[nodiscard]] Result<void> send_due_drafts(const Services& s, std::int64_t now, bool quiet, later::DueDone& done);

// The notice of a scheduled draft that didn't send: none while quiet, without an alert hook or
// with alerts off; the body is the draft's subject (empty when unreadable), ": " and the problem.
void tell_send_failed(const Store& store, const Host& host, std::int64_t draft_id, std::string_view problem,
                      bool quiet);

}  // namespace velmio::sending
