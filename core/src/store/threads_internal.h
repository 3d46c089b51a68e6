// The threading steps, summary statements and list statements that only the store's own
// files run, on a connection their caller holds (the records are in store/threads.h).
#pragma once

#include "store/threads.h"
#include "base/error.h"
#include "model/model.h"
#include "model/derived.h"
#include "store/db.h"

namespace velmio::store {

// The hold of new inbox mail for the rules step.
inline constexpr std::int64_t kHoldSeconds = 120;
// The subject rule joins replies up to 30 days after the earlier message and up to an hour
// before it (a sender's clock that runs ahead); it reads at most 50 candidates.
inline constexpr std::int64_t kSubjectWindowSeconds = 2'592'000;
inline constexpr std::int64_t kSubjectClockSkewSeconds = 3'600;
inline constexpr int kSubjectCandidates = 50;

// The reference list of a message: References in header order, then In-Reply-To, then its own
// Message-ID; nothing changed, trimmed or de-duplicated.
std::vector<std::string> reference_list(const ParsedHeaders& headers);

// The stored base subject: the subject without reply and forward prefixes, fully lower-cased.
std::string base_subject(std::string_view subject);

// The date a message is filed under: the server's receive time, else the Date header, else 0.
std::int64_t message_date(const IncomingMessage& message);

// Chooses (and, when the references join conversations, merges into) the thread of one message.
// Runs inside the caller's transaction. Errors: the database's.
[[nodiscard]] Result<std::string> assign_thread(db::Connection& conn, std::int64_t account_id, std::int64_t folder_id,
                                                const IncomingMessage& message, std::int64_t date);

// The subject rule: a reply subject joins the newest thread of the account with the same base
// subject within the window whose people match (same_people). None when nothing matches.
[[nodiscard]] Result<std::optional<std::string>> thread_by_subject(db::Connection& conn, std::int64_t account_id,
                                                                   const ParsedHeaders& headers, std::int64_t date);

// The recipients of a stored row (its To and Cc JSON lists), ASCII lower-cased; a list that does
// not read counts as empty.
std::set<std::string> stored_recipients(std::string_view to_json, std::string_view cc_json);

// Merges thread `merged` into `surviving`: messages, marks, follow-up runs and tags. Stops at the
// first failing statement with its error (the caller's transaction then rolls back).
[[nodiscard]] Result<void> join_thread_into(db::Connection& conn, std::int64_t account_id, std::string_view surviving,
                                            std::string_view merged);

// The text after the first unit separator (U+001F) of a "date, separator, value" column; none
// when there is no text or no separator.
std::optional<std::string> after_date(const std::optional<std::string>& text);

// The condition under which a conversation needs the user; summaries, pages and counts share it.
// It reads the aliases m (messages), f (folders) and k (thread_marks) of a grouped query.
extern const std::string_view kNeedsYouSql;

// One row of summary_sql as seen from `folder_id`. Errors: a column of the wrong type.
[[nodiscard]] Result<ThreadSummary> read_summary(db::Row& row, std::int64_t folder_id);

// One conversation from its best folder (inbox, else any folder but Trash/Junk, else Trash/Junk,
// newest first); none when it has no stored message. Held messages are counted.
[[nodiscard]] Result<std::optional<ThreadSummary>> summary_on(db::Connection& conn, std::int64_t account_id,
                                                              std::string_view thread_id);

}  // namespace velmio::store
