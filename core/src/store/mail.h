// Records and free functions of the stored-mail queries: search, the thread detail, the spam
// check's rows and the way out of a mailing list. The Store methods that use them are declared
// in store.h; everything here runs on a connection its caller holds and locks nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "search/search.h"
#include "store/db.h"

namespace velmio {

// One stored message as the spam check, the AI sorter and spam marking read it.
struct MailToCheck {
  std::int64_t id = 0;
  std::string message_key;
  std::int64_t folder_id = 0;
  std::string folder_path;
  std::uint32_t uid = 0;
  std::string from_name;
  std::string from_addr;
  std::vector<Addr> reply_to;
  std::string subject;
  std::string text;  // the stored body text, else the snippet
  std::string html;  // the stored body html, else empty
  std::string auth;
  bool provider_spam = false;
  std::string category;
  std::int64_t old_mail = 0;
  bool encrypted = false;
  bool operator==(const MailToCheck&) const = default;
};

// The way out of a mailing list for one message, as its row holds it.
struct WayOut {
  std::optional<std::string> link;
  bool one_click = false;
  std::string message_key;
  std::int64_t account_id = 0;
  std::string from_addr;
  std::string from_name;
  bool operator==(const WayOut&) const = default;
};

// The two kinds of mail the spam trainer learns from. A closed set: callers never hand the
// store a piece of SQL.
enum class LearnFrom {
  Junk,        // mail in a junk folder, learned as spam
  CleanInbox,  // inbox mail judged clean (risk 0), learned as good
};

// One row of the word model: a word and how many spam and good messages held it.
struct WordCount {
  std::string word;
  std::int64_t spam = 0;
  std::int64_t good = 0;
  bool operator==(const WordCount&) const = default;
};

// One stored fact as Ask your mail reads it.
struct StoredFact {
  std::int64_t message_id = 0;
  std::string place;
  nlohmann::json value;  // null when the stored text does not parse
  bool operator==(const StoredFact&) const = default;
};

namespace store {

// The totals row of the word model: U+0001 followed by "total".
inline const std::string kTotalsWord = std::string("\x01") + "total";

// The sixteen check columns over messages m, folders f and bodies b (left-joined).
extern const std::string_view kCheckColumns;
// One row of kCheckColumns by position; a column of the wrong type fails the row.
MailToCheck row_to_check(db::Row& r);

// The 24 detail columns over messages m, folders f, bodies b and verdicts v (both left-joined).
extern const std::string_view kDetailColumns;
// One row of kDetailColumns by position; bad JSON reads as empty, never as a failure.
MessageDetail row_to_detail(db::Row& r);

// The message id named by a "msg:" key: the text after "msg:" is a whole 64-bit decimal number
// with an optional sign and nothing else. None for any other key.
std::optional<std::int64_t> message_key_id(std::string_view thread_key);

// Whether the message's own words hold every search word (and one of the similar words, when
// there are any): subject and people first, then with the body text outside quoted history (or
// the snippet when no body text is stored).
[[nodiscard]] Result<bool> own_words_match(db::Connection& conn, std::int64_t message_id,
                                           const SearchFilters& filters);

// Moves results whose subject holds one of the words to the front and marks them, but only when
// some and not all do; otherwise changes nothing. The order is otherwise kept.
void mark_best_matches(std::vector<ThreadSummary>& results, const SearchFilters& filters);

}  // namespace store
}  // namespace velmio
