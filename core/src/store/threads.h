// Mail insert and threading, thread repairs, thread summaries and thread lists: the records, and
// the free functions behind store/insert.h, store/repairs.h, store/summaries.h and
// store/lists.h that callers also use (the rest are in store/threads_internal.h).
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

// The two wrote to each other (B's sender is among A's recipients and A's among B's), or the
// same sender wrote again to at least one of the same people. Addresses are compared exactly;
// callers lower-case them (ASCII) first.
bool same_people(std::string_view sender_a, const std::set<std::string>& recipients_a, std::string_view sender_b,
                 const std::set<std::string>& recipients_b);

// ---- thread repairs ----

// The two thread repairs, in the order the opening runs them, for the migration runner (which
// records each name once it has run).
std::span<const OneTimeRepair> thread_repairs();

// ---- summaries ----

// The visibility rule for a list folder bound as parameter `param` ("?1", "?3"): rows in Trash,
// Junk and Drafts, and draft rows anywhere, count only inside that folder.
std::string visibility_sql(std::string_view param);

// The one summary SELECT: key expression, the fixed columns 1-24, the joins, "WHERE " condition
// and the tail (a GROUP BY clause).
std::string summary_sql(std::string_view key_expr, std::string_view condition, std::string_view tail);

// ---- lists ----

// The page statement for a folder of `role`: ?1 folder id, ?2 limit, ?3 offset, ?4 the window
// start (only when `with_window`). Its rows are (key, pinned, sort date). With `with_cursor`, only
// rows after a place in the order: ?5 its pinned flag, ?6 its sort date, ?7 its key, ?8 how rows
// tied with it on both count (0 none, 1 those with a smaller key, 2 all), ?9 the newest mail date
// that can follow it (not in the statement of whole conversations without a window).
std::string page_keys_sql_from(std::string_view role, bool conversations, const std::optional<std::string>& tab,
                               bool unread_only, bool with_window, bool with_cursor = false);
// The statement of store::tab_counts: one row of flags per counted group, ?1 the folder.
std::string tab_counts_sql(bool conversations);
// The newest mail date of folder ?1, from which page_keys counts its windows back.
inline constexpr std::string_view kNewestInFolderSql = "SELECT MAX(date) FROM messages WHERE folder_id = ?1";

}  // namespace store
}  // namespace velmio
