// Purchase mail: receipts, invoices, order and shipping notices, bank and wallet notices and
// renewals, told apart from promotions by the subject and the sender address alone.
//
// Pure: no failure; any thread may call. Texts are UTF-8.
#pragma once

#include <string_view>

namespace velmio::purchases {

// Whether the message is purchase mail. Strong words ("receipt", "invoice", "statement",
// "transaction", "refund", "your order") win over promotional wording ("% off", "sale", "deal",
// ...); a billing sender ("billing@", "receipts+shop@", "auto-confirm@", ...) counts even without a
// purchase phrase, unless the subject is promotional or holds "buy 1". The word "bill" counts only
// in lower case, so the name Bill does not.
bool is_purchase(std::string_view subject, std::string_view sender);

// Whole-word phrase test: some occurrence of `phrase` in `text` has no letter or number right
// before it (when the phrase starts with one) nor right after it (when the phrase ends with one).
// Letters and numbers are all Unicode ones; case is compared exactly.
bool has_phrase(std::string_view text, std::string_view phrase);

}  // namespace velmio::purchases
