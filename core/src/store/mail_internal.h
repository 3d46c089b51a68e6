// The check and detail column lists, their row readers and the search helpers that only the
// store's own files use (the records are in store/mail.h).
#pragma once

#include "store/mail.h"
#include "base/error.h"
#include "model/model.h"
#include "search/search.h"
#include "store/db.h"
#include "store/messages.h"

namespace velmio::store {

// The sixteen check columns over messages m, folders f and bodies b (left-joined).
extern const std::string_view kCheckColumns;
// One row of kCheckColumns by position; a column of the wrong type fails the row.
MailToCheck row_to_check(db::Row& r);

// The 24 detail columns over messages m, folders f, bodies b and verdicts v (both left-joined).
extern const std::string_view kDetailColumns;
// One row of kDetailColumns by position; bad JSON reads as empty, never as a failure.
MessageDetail row_to_detail(db::Row& r);

// SQL for the names and addresses of one recipient list column (`column`, e.g. "m.to_json"), as
// text: each entry's name and address (or a bare address string), blank-separated; a damaged
// list or entry gives nothing, and no key name ever appears.
std::string recipients_text_sql(std::string_view column);
// SQL for the people text of a message row (`row` is its alias with the dot, e.g. "m."): sender
// name and address, then the To and Cc entries. The search index's people column holds the same.
std::string people_text_sql(std::string_view row);

// Whether the message's own words hold every search word (and one of the similar words, when
// there are any): subject and people first, then with the body text outside quoted history (or
// the snippet when no body text is stored).
[[nodiscard]] Result<bool> own_words_match(db::Connection& conn, std::int64_t message_id,
                                           const SearchFilters& filters);

// Moves results whose subject holds one of the words to the front and marks them, but only when
// some and not all do; otherwise changes nothing. The order is otherwise kept.
void mark_best_matches(std::vector<ThreadSummary>& results, const SearchFilters& filters);

}  // namespace velmio::store
