// The agent activity log: one row per tool call an outside AI app made (table agent_activity),
// kept 90 days, and what a row says about the mail a call concerned.
//
// Rows are written once and never changed. They go when they are 90 days old at a later insert,
// with their account (the foreign key's cascade), when the user clears the log, or with the
// store's wipe. Every text here comes from an AI app or from mail: it is bound as text and read
// back as text, never interpreted.
//
// Threads: any, several at once. Inserts, the retention delete and the clear take the writer; the
// list, the brief and the account check take a reader.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/read.h"
#include "store/store.h"

namespace velmio::store {

// What the log says about the conversation or message a call concerns: its newest message's
// account, conversation ("msg:<id>" for a message outside any thread), folder, subject and
// sender (the name, or the address when the name is empty).
struct Brief {
  std::int64_t account_id = 0;
  std::string thread_id;
  std::int64_t folder_id = 0;
  std::string subject;
  std::string who;
  bool operator==(const Brief&) const = default;
};

// One row to write; `at` is the call's time in Unix seconds.
struct ActivityEntry {
  std::int64_t at = 0;
  std::string app;
  std::string tool;
  std::string kind;     // "reading", "organizing" or "sending"
  std::string outcome;  // "done", "refused" or "failed"
  std::optional<std::string> problem;
  std::optional<std::int64_t> account_id;  // one the accounts table has, or none
  std::optional<Brief> brief;
  Json detail;  // written as compact JSON text; null for none
};

// One row as the log lists it; `detail` is the stored text read back as JSON (null when it does
// not read).
struct ActivityRow {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::string app;
  std::string tool;
  std::string kind;
  std::string outcome;
  std::optional<std::string> problem;
  std::optional<std::int64_t> account_id;
  std::optional<std::string> thread_id;
  std::optional<std::int64_t> folder_id;
  std::optional<std::string> subject;
  std::optional<std::string> who;
  Json detail;
};
const std::array<rd::Field<ActivityRow>, 13>& record_fields(ActivityRow*);
inline std::string_view record_name(ActivityRow*) { return "ActivityRow"; }

// How long a row is kept: 90 days.
inline constexpr std::int64_t kActivityKeptSeconds = 90 * 86'400;
// How many of the frequent rows the list shows: reading calls done, and calls refused or failed.
inline constexpr std::int64_t kActivityListed = 2'000;

// The newest message of the conversation `thread_id` (or the message `message_id`), of the
// account when one is given. None when nothing matches, and also on any database failure: the
// log never makes a call fail.
std::optional<Brief> activity_brief(const Store& store, std::optional<std::int64_t> account_id,
                                    std::string_view thread_id, std::optional<std::int64_t> message_id);
// The id when the accounts table has it; none otherwise, and on a database failure.
std::optional<std::int64_t> known_account(const Store& store, std::int64_t account_id);
// Inserts the row, then, in the same transaction, deletes every row older than 90 days before
// the row's time. A failure leaves the log as it was.
[[nodiscard]] Result<void> save_activity(const Store& store, const ActivityEntry& entry);
// Every organizing and sending call that was done, the 2,000 newest reading calls that were done
// and the 2,000 newest calls refused or failed; newest first, equal times by higher id first.
// The first row that does not read fails the whole list.
[[nodiscard]] Result<std::vector<ActivityRow>> list_activity(const Store& store);
// Deletes every row.
[[nodiscard]] Result<void> clear_activity(const Store& store);

}  // namespace velmio::store
