// The "needs you" rules: `decide` puts one inbox message into "needs_you", "good_to_know" or
// "rest" from fixed rules (no language model), with the reason shown to the user; and the text
// tests the rules are built from: the new words of a message, questions and thank-you notes,
// company (shared or role) addresses, and the due dates the AI sorter reads. The part of a message
// its writer added is text::without_quotes (base/text.h), which search shares.
//
// All functions are pure, never fail and may be called from any thread. "Lower case" here is ASCII
// only (A to Z); other characters stay as they are. Texts are UTF-8; lines end at line feeds.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace velmio::priority {

// What the rules know of one message; the new-mail step fills it from the store.
struct PriorityFacts {
  std::optional<std::string> choice;  // the user's group for this sender (row "priority:<sender>")
  std::string from;                   // sender address as stored
  std::vector<Addr> to;               // the To recipients
  std::string subject;
  std::string text;                   // the body text, or the snippet without a body
  std::string category;               // the inbox tab; "general" is the main one
  std::string auth;                   // the sender check's result; "pass" when it passed
  std::int64_t risk = 0;              // the spam verdict's risk; 0 without one
  std::set<std::string> own;          // the user's own addresses, lower-cased in full
  bool known = false;                 // the user has written to the sender
  bool i_wrote = false;               // the user has an earlier sent message in the conversation
  bool sender_before = false;         // the sender wrote earlier in the conversation
};

// The rules' answer: the group, the reason shown with the message, and whether the rules were
// unsure (the AI check may look again).
struct PriorityDecision {
  std::string group;
  std::optional<std::string> why;
  bool unsure = false;
  bool operator==(const PriorityDecision&) const = default;
};

// The groups and the reasons as the user sees them.
inline constexpr std::string_view kNeedsYou = "needs_you";
inline constexpr std::string_view kGoodToKnow = "good_to_know";
inline constexpr std::string_view kRest = "rest";
inline constexpr std::string_view kYouChose = "You chose this for this sender";
inline constexpr std::string_view kMayNeedAction = "May need action";
inline constexpr std::string_view kCopiedIn = "You were copied in";
inline constexpr std::string_view kRepliedToYou = "Replied to you";
inline constexpr std::string_view kWrittenBefore = "You've written to them before";
inline constexpr std::string_view kAsksYou = "Asks you something";
inline constexpr std::string_view kAiThinks = "AI thinks this needs you";

// Whether the text is one of the three groups.
bool is_group(std::string_view group);

// The group of one message: the sender choice, then spam risk, the tab, urgent notices from a
// trusted sender, machines, the known-correspondent rules and last the stranger rules; the first
// rule that answers decides.
PriorityDecision decide(const PriorityFacts& facts);

// A due date the AI wrote as "year-month-day" (each a decimal number, an optional "+" allowed;
// white space around the text ignored): its midnight UTC in Unix seconds, the day running on into
// the next month past the month's end (April 31 is May 1). None for any other text, a month
// outside 1-12, a day outside 1-31, or a date not later than `now` minus 30 days.
std::optional<std::int64_t> due_date(std::string_view text, std::int64_t now);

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

// True for an address a company writes from: a robot address (alerts::is_robot_address), text without
// "@", a shared mailbox ("info@", "support@", ...), a local part holding a role word ("billing",
// "newsletter", ...), or a domain of three or more labels starting with a bulk-mail label
// ("mail.", "em.", "news.", ...).
bool is_company_address(std::string_view address);

}  // namespace velmio::priority
