// The Later marks: publishing them to the user's other devices, the conversations that come back
// with their notices, the scheduling of drafts, and what one due-work tick did. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/later.h"
#include "vault/vault.h"

namespace velmio {
struct Services;
class Store;
struct Host;
}  // namespace velmio

namespace velmio::later {

// The effective value of an on/off alert setting that is on by default; an unreadable one counts
// as on.
bool setting_on(const Store& store, std::string_view key);

// Publishes the marks to the other devices (vault.h).
using vault::marks_changed;

// The notice of a conversation that came back: none while quiet, without an alert hook or with
// alerts off; the subject only when alert details are on.
void tell_returned(const Store& store, const Host& host, const store::Returned& item, bool quiet);

// Command "schedule_draft": the time must still be to come, the draft must exist and have at
// least one recipient; the reminder days stay. Answers the time set.
[[nodiscard]] Result<std::int64_t> schedule_draft(const Services& s, std::int64_t draft_id, std::int64_t send_at);

// What one tick did: whether the lists changed, how many messages it sent, and the scheduled
// sends that failed.
struct DueFailed {
  std::int64_t id = 0;
  std::string problem;
};
struct DueDone {
  bool changed = false;
  std::int64_t sent = 0;
  std::vector<DueFailed> failed;
};

// The due-work tick's first step at `now`: the snoozes and reminders that end bring their
// conversations back (a snooze's marked unread here and on the server), each is told, and the
// marks are published when any came back. `own` holds the user's addresses, lower case. Fails with
// the bring-back's failure, after the conversations that came back before it were marked and told.
[[nodiscard]] Result<void> bring_back_due(const Services& s, std::int64_t now, const std::vector<std::string>& own,
                                          bool quiet, DueDone& done);

}  // namespace velmio::later
