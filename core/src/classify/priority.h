// The text tests behind the "needs you" rules: the new words of a message, questions and thank-you
// notes, and company (shared or role) addresses. The part of a message its writer added is
// text::without_quotes (base/text.h), which search shares.
//
// All functions are pure, never fail and may be called from any thread. "Lower case" here is ASCII
// only (A to Z); other characters stay as they are. Texts are UTF-8; lines end at line feeds.
#pragma once

#include <string>
#include <string_view>

namespace velmio::priority {

// The new part of a message, lower-cased (ASCII), for the classifier: empty lines kept as line
// feeds, ">" lines skipped, and the scan stops at "-----original message", a line beginning
// "from: ", or an attribution ("on ... wrote:"), and once about 3,000 bytes are collected.
std::string new_words(std::string_view text);

// True when the (already lower-cased) text asks something: a "?" or one of the request phrases
// ("can you", "please", "let me know", "by friday", "deadline", ...).
bool asks_something(std::string_view lowered);

// True when the (already lower-cased) text is a short thank-you: at most 79 bytes trimmed, no "?",
// and holding "thank" or "thx".
bool only_thanks(std::string_view lowered);

// True for an address a company writes from: a robot address (noreply and the like), text without
// "@", a shared mailbox ("info@", "support@", ...), a local part holding a role word ("billing",
// "newsletter", ...), or a domain of three or more labels starting with a bulk-mail label
// ("mail.", "em.", "news.", ...).
bool is_company_address(std::string_view address);

}  // namespace velmio::priority
