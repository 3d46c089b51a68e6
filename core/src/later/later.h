// The engine's side of the Later marks: publishing them to the user's other devices, the user's
// own addresses, the notices of conversations that came back and the due-work tick. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/later.h"

namespace velmio {
class Engine;
class Store;
struct Host;
}  // namespace velmio

namespace velmio::engine {

// Rewrites the "mark:" settings rows from the marks table (stale rows deleted, every current row
// written) and notes the change for the other devices. The first failure is returned; the rows
// written before it stay.
[[nodiscard]] Result<void> marks_changed(const Store& store);

// Every account's address then its aliases, in account order, fully lower-cased; repeats kept.
[[nodiscard]] Result<std::vector<std::string>> own_addresses(const Store& store);

// The notice of a conversation that came back: none while quiet, without an alert hook or with
// alerts off; the subject only when alert details are on.
void tell_returned(const Store& store, const Host& host, const store::Returned& item, bool quiet);

// The notice of a scheduled draft that didn't send: none while quiet, without an alert hook or
// with alerts off; the body is the draft's subject (empty when unreadable), ": " and the problem.
void tell_send_failed(const Store& store, const Host& host, std::int64_t draft_id, std::string_view problem,
                      bool quiet);

// Command "schedule_draft": the time must still be to come, the draft must exist and have at
// least one recipient; the reminder days stay. Answers the time set.
[[nodiscard]] Result<std::int64_t> schedule_draft(const Engine& engine, std::int64_t draft_id, std::int64_t send_at);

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
// The due-work tick at the engine's current time: conversations come back (marked unread and
// told), the marks are published when any did, due scheduled drafts are sent in the order of their
// times, the drafts on the server are kept up and new mail since the previous tick counts as a
// change. Fails when the own addresses, the bring-back, the list of due drafts or the write of a
// send problem fail; the conversations that came back before a bring-back failure are still
// marked unread and told first.
[[nodiscard]] Result<DueDone> due_tick(Engine& engine, bool quiet);

}  // namespace velmio::engine
