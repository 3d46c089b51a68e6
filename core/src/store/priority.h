// The "needs you" priority of inbox mail: the waiting mail the rules read, the decisions and the
// AI check's verdicts written on messages, the user's choice for a conversation, the count of the
// conversations that need the user, and the user's own writing for style samples.
//
// Every write and most reads take the writer connection; a run's decisions are written in one
// commit, and a run that fails part way keeps the decisions written before; only needs_you_count
// reads on a reader.
// Any thread; Db on a store failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/store.h"

namespace velmio::store {

// Conversations of the inbox that need the user (only those with unread mail when asked).
[[nodiscard]] Result<std::int64_t> needs_you_count(const Store& store, std::int64_t folder_id, bool unread_only);

// One undecided inbox message as the rules read it.
struct WaitingMail {
  std::int64_t id = 0;
  std::string from;
  std::string to_json;  // the To list as stored
  std::string subject;
  std::string text;  // the body text, else the snippet
  std::string category;
  std::int64_t risk = 0;  // the spam verdict's; 0 without one
  std::string auth;
  bool i_wrote = false;        // a message of the conversation in a sent folder dated before it
  bool sender_before = false;  // an earlier message of the conversation from the same sender
  bool operator==(const WaitingMail&) const = default;
};

// How long a "May need action" notice stays: 3 days.
inline constexpr std::int64_t kNoticeLastsSecs = 259'200;
// Mail older than this is not decided any more: 60 days.
inline constexpr std::int64_t kDecideWithinSecs = 5'184'000;
// One run decides at most this many messages; the rest waits for the next run.
inline constexpr std::int64_t kMostDecidedPerRun = 500;

// Turns the account's "needs_you" notices with the reason "May need action" dated at or before
// `now` minus 3 days into "good_to_know" without a reason; answers how many.
[[nodiscard]] Result<std::int64_t> retire_old_notices(const Store& store, std::int64_t account_id, std::int64_t now);
// Marks the account's undecided mail dated at or before `now` minus 60 days as done, then reads
// at most `limit` undecided inbox messages of the account that are old mail or have a spam
// verdict, newest first.
[[nodiscard]] Result<std::vector<WaitingMail>> mail_to_prioritise(const Store& store, std::int64_t account_id,
                                                                  std::int64_t now,
                                                                  std::int64_t limit = kMostDecidedPerRun);
// Stores a decision on the message and marks it done; answers whether its group changed from
// an earlier one (a first decision is no change).
[[nodiscard]] Result<bool> save_priority(const Store& store, std::int64_t message_id, std::string_view group,
                                         const std::optional<std::string>& why, bool unsure);
// One decision of a run, in the run's order: written as `save_priority` writes it, then, with
// `quiet_earlier`, the sender's earlier asks quieted as `quiet_earlier_pitches` does.
struct PriorityWrite {
  std::int64_t message_id = 0;
  std::string group;
  std::optional<std::string> why;
  bool unsure = false;
  bool quiet_earlier = false;
};
// Writes a run's decisions in one commit; answers how many groups changed plus how many earlier
// asks were quieted. A failure keeps the decisions written before it.
[[nodiscard]] Result<std::uint64_t> save_priorities(const Store& store, const std::vector<PriorityWrite>& writes);
// Drops the same sender's other "needs_you" messages of the message's conversation whose reason
// is none, "Asks you something" or "AI thinks this needs you" to "good_to_know"; answers how many.
[[nodiscard]] Result<std::int64_t> quiet_earlier_pitches(const Store& store, std::int64_t message_id);
// Opens the sender's mail dated after `since` for a new decision; `lowered_address` is compared
// with the stored sender lower-cased the same way (full Unicode). Answers how many.
[[nodiscard]] Result<std::int64_t> reopen_sender(const Store& store, std::string_view lowered_address,
                                                 std::int64_t since);

// Stores the AI check's verdict on one message: the group only when it is "needs_you" or
// "good_to_know" (anything else keeps the stored one), the reason "AI thinks this needs you" when
// it raises another stored group to "needs_you" (none for "good_to_know"), the line (none when
// empty) and the due date; unsure is cleared.
[[nodiscard]] Result<void> save_ai_priority(const Store& store, std::int64_t message_id,
                                            const std::optional<std::string>& group, std::string_view line,
                                            std::optional<std::int64_t> due);
// Whether the account's message with this Message-ID is in "needs_you".
[[nodiscard]] Result<bool> is_needs_you(const Store& store, std::int64_t account_id, std::string_view rfc_id);
// The snippet of the account's newest message with this Message-ID; "" when there is none or the
// store fails (a preview is never worth failing an alert for).
std::string preview_of(const Store& store, std::int64_t account_id, std::string_view rfc_id);
// Up to `n` samples of the user's own writing: the new part of the account's newest sent mail
// outside the `skipped` folder paths, encrypted bodies left out, each cut to 400 characters.
[[nodiscard]] Result<std::vector<std::string>> how_they_write_where(const Store& store, std::int64_t account_id,
                                                                    std::int64_t n,
                                                                    const std::vector<std::string>& skipped);

// The user's group for a whole conversation ("needs_you" or "good_to_know"; none clears it),
// holding up to the conversation's newest message; "good_to_know" also ends its returned state.
// `thread_id` may be a "msg:" key of the account. Invalid "Bad request." for any other group,
// NotFound "message" for a "msg:" key of no stored message.
[[nodiscard]] Result<void> set_thread_priority(const Store& store, std::int64_t account_id,
                                               std::string_view thread_id, const std::optional<std::string>& group);

}  // namespace velmio::store
