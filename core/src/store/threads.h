// Mail insert and threading, thread repairs, thread summaries and thread lists: the records and
// free functions behind the Store methods of store_insert.cpp, store_repairs.cpp,
// store_summaries.cpp and store_lists.cpp.
//
// Threads are text ids that belong to one account: a Message-ID taken from the mail, "noid:<folder
// id>:<uid>" for mail without any id, or the id of a thread that already exists. Conversations
// that turn out to be one are merged into the smaller id (byte order) with their marks, follow-up
// runs and tags. Every function here runs on a connection its caller holds and does not lock.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "model/derived.h"
#include "store/db.h"

namespace velmio {

struct OneTimeRepair;

// One downloaded message as the sync hands it to the store.
struct IncomingMessage {
  std::optional<std::int64_t> internal_date;  // the server's receive time, Unix seconds
  ParsedHeaders headers;
  std::optional<spam::Signals> signals;  // none when the header signals were not read
  std::optional<bool> purchase;          // purchase mail or not; none leaves it to sort_purchases
  std::uint32_t uid = 0;
  std::uint32_t size = 0;  // 0 when the server gave none
  bool is_draft = false;
  bool seen = false;
  bool flagged = false;
};

// What the message was found through; stored as `old_mail`.
enum class MailAge : std::int64_t {
  New = 0,        // the normal sync of new mail
  FoundLater = 1, // the back-fill of older mail and the search on the server
  FirstLook = 2,  // the first look at a folder
};

// The key of one list entry: a thread id (conversation mode) or the largest message id of a
// group of copies (single-message mode).
using ThreadKey = std::variant<std::int64_t, std::string>;

// One entry of a page, in page order.
struct PageKey {
  ThreadKey key;
  std::int64_t pinned = 0;
  std::int64_t sort_date = 0;  // the later of the newest message date and the return time
  bool operator==(const PageKey&) const = default;
};

namespace store {

// The system clock in whole Unix seconds: the one reading of "now" the store and its callers use.
std::int64_t now_seconds();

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

// The two wrote to each other (B's sender is among A's recipients and A's among B's), or the
// same sender wrote again to at least one of the same people. Addresses are compared exactly;
// callers lower-case them (ASCII) first.
bool same_people(std::string_view sender_a, const std::set<std::string>& recipients_a, std::string_view sender_b,
                 const std::set<std::string>& recipients_b);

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

// ---- thread repairs ----

// The two thread repairs, in the order the opening runs them, for the migration runner (which
// records each name once it has run).
std::span<const OneTimeRepair> thread_repairs();

// ---- summaries ----

// The condition under which a conversation needs the user; summaries, pages and counts share it.
// It reads the aliases m (messages), f (folders) and k (thread_marks) of a grouped query.
extern const std::string_view kNeedsYouSql;

// The visibility rule for a list folder bound as parameter `param` ("?1", "?3"): rows in Trash,
// Junk and Drafts, and draft rows anywhere, count only inside that folder.
std::string visibility_sql(std::string_view param);

// The one summary SELECT: key expression, the fixed columns 1-24, the joins, "WHERE " condition
// and the tail (a GROUP BY clause).
std::string summary_sql(std::string_view key_expr, std::string_view condition, std::string_view tail);

// One row of summary_sql as seen from `folder_id`. Errors: a column of the wrong type.
[[nodiscard]] Result<ThreadSummary> read_summary(db::Row& row, std::int64_t folder_id);

// One conversation from its best folder (inbox, else any folder but Trash/Junk, else Trash/Junk,
// newest first); none when it has no stored message. Held messages are counted.
[[nodiscard]] Result<std::optional<ThreadSummary>> summary_on(db::Connection& conn, std::int64_t account_id,
                                                              std::string_view thread_id);

// ---- lists ----

// The page statement for a folder of `role`: ?1 folder id, ?2 limit, ?3 offset, ?4 the window
// start (only when `with_window`). Its rows are (key, pinned, sort date).
std::string page_keys_sql_from(std::string_view role, bool conversations, const std::optional<std::string>& tab,
                               bool unread_only, bool with_window);

}  // namespace store
}  // namespace velmio
