// The heuristic spam check of one message: a score and the reasons a person can read, from what
// is stored about the message, the domains the user writes to and the learned word model. Also the
// look-alike skeleton and the text the AI sees.
//
// Pure: no store, no network, no failure; any thread may call. Every number and sentence is the
// same on every device, since verdicts are compared and shown across them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/derived.h"
#include "model/model.h"

namespace velmio::spam {

// What the check reads of one stored message (the store's mail row, seen through views).
struct MailView {
  std::string_view from_name;
  std::string_view from_addr;
  std::span<const Addr> reply_to;  // only the first is looked at
  std::string_view subject;
  std::string_view text;  // the body text, or the snippet when no body is stored
  std::string_view html;  // empty when none
  std::string_view auth;  // "pass", "fail", "weak" or "none"
  bool provider_spam = false;
};

struct SpamCheck {
  std::int64_t score = 0;  // may be negative or above 99: the caller clamps it
  std::vector<Reason> reasons;
  bool operator==(const SpamCheck&) const = default;
};

// The look-alike skeleton (Unicode confusables, UTS #39) of the lower-cased text, lower-cased
// again: two texts look alike when their skeletons are equal. Ill-formed UTF-8 comes back only
// lower-cased.
std::string look(std::string_view text);

// The word the sender's name shows when it claims a brand it was not sent from: a name made only
// of a brand's key and filler words ("PayPal Support"), from a domain that is not the brand's.
// None when the name claims no brand. `domain` is `domain_of` the sender.
std::optional<std::string> name_claims_brand(std::string_view from_name, std::string_view domain);

// The check of one message. `known_domains` are the domains the user has written to, in ascending
// order; `word_probability` is the word model's opinion, absent while it has not learned enough.
SpamCheck check_mail(const MailView& mail, std::span<const std::string> known_domains,
                     std::optional<double> word_probability);

// The text the AI is shown of a message: what a reader sees of the HTML when the HTML is more than
// white space, else the text. Callers cut it to its first 600 characters.
std::string for_ai(const MailView& mail);

}  // namespace velmio::spam
