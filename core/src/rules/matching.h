// Whether a message meets a rule's conditions, without any AI: the whole-word test every condition
// and the plain sentence reader use. `RuleWhen::matches`, `RuleWhen::could_match`,
// `RuleThen::tidied` and `Rule::ai_words` (declared with the records, model/rules.h) are defined
// here too. Pure functions; any thread.
#pragma once

#include <string_view>

#include "model/rules.h"

namespace velmio::rules {

// Whether `term` occurs in `text` as whole words: an exact occurrence (case counts) with no
// letter or digit (Unicode Alphabetic or Numeric) right before or right after it. An occurrence
// that does not count is tried again one character after its start, so overlapping ones are
// tried too. An empty term never matches. Only the characters next to an occurrence are tested,
// never those of the term itself, so "e-invoice" holds "invoice" and a phrase must occur with
// exactly its own spacing.
bool has_words(std::string_view text, std::string_view term);

}  // namespace velmio::rules
