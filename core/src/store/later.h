// The Later marks of conversations (pin, mute, snooze, "remind me if nobody replies") and their
// two tick-set states (returned from a snooze, follow-up due): which conversation a key stands
// for, the writes, the travelling copies, the due-work tick's bring-backs and the Later lists.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/marks.h"
#include "model/model.h"
#include "store/store.h"

namespace velmio::store {

// The conversation id a key stands for: "msg:<id>" is that message's conversation (NotFound
// "message" when no such message is stored); any other key comes back unchanged.
[[nodiscard]] Result<std::string> real_thread(const Store& store, std::string_view thread_key);
// The same, for a key asked under an account: "msg:<id>" names only a message of that account, so
// a mark or tag can never land on another inbox's conversation (NotFound "message" otherwise).
[[nodiscard]] Result<std::string> real_thread(const Store& store, std::int64_t account_id,
                                              std::string_view thread_key);
// Clears the conversation's returned state (back from snooze, no reply yet) and drops its marks
// row when no mark is left on it. One transaction; Db on failure.
[[nodiscard]] Result<void> clear_returned(const Store& store, std::int64_t account_id, std::string_view thread_id);

// ---- the mark writes (later.cpp). Each is one insert, update and empty-row delete under one
// hold of the writer, without a transaction: a failure part way leaves at worst an empty row,
// which the conversation's next write tidies away. Db on failure.

[[nodiscard]] Result<void> set_pinned(const Store& store, std::int64_t account_id, std::string_view thread_id, bool on);
[[nodiscard]] Result<void> set_muted(const Store& store, std::int64_t account_id, std::string_view thread_id, bool on);
// Snoozes until `until` (its start taken from the database clock, a return forgotten); none ends
// the snooze.
[[nodiscard]] Result<void> set_snooze(const Store& store, std::int64_t account_id, std::string_view thread_id,
                                      std::optional<std::int64_t> until);
// Waits for a reply until `at` (its start taken from the database clock, a due state ended); none
// removes the follow-up.
[[nodiscard]] Result<void> set_follow_up(const Store& store, std::int64_t account_id, std::string_view thread_id,
                                         std::optional<std::int64_t> at);
// Whether the account's stored message with this Message-ID is in a muted conversation.
[[nodiscard]] Result<bool> is_muted(const Store& store, std::string_view rfc_id, std::int64_t account_id);
// The marks that travel to the user's other devices: conversations pinned, muted, snoozed or
// waiting for a reply, ordered by the account's sync id and the thread id. Returned, due and
// priority-only rows stay on this device.
[[nodiscard]] Result<std::vector<MarkCopy>> mark_copies(const Store& store);

// ---- the due-work tick's bring-backs (later_due.cpp)

// One conversation that came back in a tick: kind "snooze" or "follow_up".
struct Returned {
  std::string thread_id;
  std::string kind;
  std::int64_t account_id = 0;
  bool operator==(const Returned&) const = default;
};
// What a bring-back did: every conversation that came back (snoozes first), and the failure that
// ended it early, if any. The returns written before a failure stay written, so they are handed
// back with it: the caller still marks them unread and tells the user.
struct BroughtBack {
  std::vector<Returned> returned;
  std::optional<CoreError> failure;
};
// Brings back, at `now`, snoozes whose time has come or whose conversation got a message from
// someone else, and follow-ups whose time has passed unanswered; clears follow-ups (waiting or due)
// that were answered, silently. `own` holds the user's addresses, lower-cased.
[[nodiscard]] BroughtBack bring_back_due(const Store& store, std::int64_t now, std::span<const std::string> own);
// Whether the conversation holds a message dated after `since` outside Sent, Drafts, Trash and
// Junk from a sender not in `own` (every such message counts when `own` is empty).
[[nodiscard]] Result<bool> replied_since(const Store& store, std::int64_t account_id, std::string_view thread_id,
                                         std::int64_t since, std::span<const std::string> own);
// Whether whoever owed the next message after `set_at` has written: someone else, or, when the
// other side wrote last before `set_at`, the user (mail in Sent counts).
[[nodiscard]] Result<bool> reminder_answered(const Store& store, std::int64_t account_id, std::string_view thread_id,
                                             std::int64_t set_at, std::span<const std::string> own);

// ---- the Later lists and counts (later_lists.cpp)

// The conversations carrying a mark, in no particular order; `condition` is one of these.
enum class Marked { Muted, Snoozed, Waiting, Due };
[[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::string>>> marked_with(const Store& store,
                                                                                    Marked condition);
// A Later view by its exact name: "muted", "snoozed", "reminders", "no_reply", "deadlines" or
// "purchases" (Invalid "Bad request." for any other text). `now` places the deadline and no-reply
// windows.
[[nodiscard]] Result<std::vector<ThreadSummary>> list_marked(const Store& store, std::string_view kind,
                                                             std::int64_t now);
// Conversations the user wrote last, between 30 and 3 days before `now`, neither muted nor given
// a priority group; newest first, at most 50.
[[nodiscard]] Result<std::vector<ThreadSummary>> no_reply_threads(const Store& store, std::int64_t now);
// (account, thread) of inbox mail due from `from` to `to` inclusive, earliest due first, at most 50.
[[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::string>>> threads_with_deadlines(const Store& store,
                                                                                               std::int64_t from,
                                                                                               std::int64_t to);
// (account, thread) of conversations with purchase mail outside Trash, Junk, Drafts and Sent,
// newest first, at most `limit`; on a reader.
[[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::string>>> purchase_threads(const Store& store,
                                                                                         std::int64_t limit);

struct LaterCounts {
  std::int64_t snoozed = 0;
  std::int64_t reminders = 0;
  std::int64_t muted = 0;
  std::int64_t screener = 0;  // distinct senders of inbox mail the screener holds
  bool operator==(const LaterCounts&) const = default;
};
// The counts beside the Later menu; a mark counts only while its conversation has a stored message.
[[nodiscard]] Result<LaterCounts> later_counts(const Store& store);

}  // namespace velmio::store
