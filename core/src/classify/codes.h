// One-time codes: the short verification code a sign-in or confirmation mail carries, found in its
// subject and preview so that the thread list can offer it for copying.
//
// Pure: text in, answer out, no failure; any thread may call. Texts are UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace velmio::codes {

// The verification code of a message, or none. `subject` is the cleaned subject (trimmed, reply
// and forward prefixes removed), `preview` the snippet. A code is 4 to 8 digits (also written as
// two groups of 3 or 4 digits, with a blank or a dash between them, and then given joined) or 6 to
// 8 upper-case letters and digits with at least two digits, close to a cue word ("code", "otp",
// "pin", "verification", "código", "验证码", ...). Numbers right after a reference word ("order",
// "#ticket", "invoice", "phone", ...) are never codes. Failing that, a subject with a cue and
// exactly one distinct 6-to-8-digit number in the preview gives that number.
std::optional<std::string> one_time_code(std::string_view subject, std::string_view preview);

// Gives a thread-list row the code of its subject and snippet (one_time_code), unless the
// conversation carries a spam risk: a code from suspect mail is never offered.
void add_code(ThreadSummary& row);
void add_codes(std::vector<ThreadSummary>& rows);

// Whether `word` says that a verification code is meant, given the word before it (none at the
// start of a text). A cue after a word such as "promo", "coupon", "tracking" or "zip" is rejected.
bool says_code(std::string_view word, std::optional<std::string_view> before);

}  // namespace velmio::codes
