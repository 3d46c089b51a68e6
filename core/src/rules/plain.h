// Rule sentences read without the AI: a small reader of fixed English phrase patterns. Pure; any
// thread.
#pragma once

#include <string_view>

#include "model/rules.h"

namespace velmio::rules {

// The rule a sentence reads as: `id` empty, `sentence` the sentence trimmed, `enabled` true,
// no `inbox` or `ai`, and the conditions and actions the patterns find. It recognises the action
// words, three inbox tabs, one target folder, one sender, one topic, one subject phrase,
// attachments and the object of an action verb; everything else is ignored. Words are found in a
// lower-cased copy and taken from the sentence itself, so terms keep the user's letters and case.
// Never fails: a sentence it cannot read gives fewer conditions or actions. `spam` is never set
// here (`RuleThen::tidied` sets it for a target folder named spam or junk), and `to`, `not_from`
// and `not_words` stay empty: there is no negation.
Rule understand_plainly(std::string_view sentence);

}  // namespace velmio::rules
