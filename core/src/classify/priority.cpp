// Text tests of the "needs you" rules; see priority.h.
#include "classify/priority.h"

#include <array>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"

namespace velmio::priority {

namespace {

using text::contains;
using text::is_attribution;
using text::lines_of;

template <std::size_t N>
bool contains_any(std::string_view s, const std::array<std::string_view, N>& phrases) {
  for (std::string_view p : phrases) {
    if (contains(s, p)) return true;
  }
  return false;
}

// The same test as the alert rules' robot address, kept here so that this module stands alone.
bool is_robot(std::string_view address) {
  static constexpr std::array<std::string_view, 6> marks{"noreply",      "no-reply",       "donotreply",
                                                          "do-not-reply", "notifications@", "mailer-daemon"};
  return contains_any(ascii::lower(address), marks);
}

}  // namespace

std::string new_words(std::string_view input) {
  static constexpr std::size_t max_bytes = 2999;  // the classifier reads the opening of a message
  std::string out;
  for (std::string_view raw : lines_of(input)) {
    const std::string_view line = text::trim(raw);
    if (!line.empty()) {
      if (line.starts_with(">")) continue;
      const std::string lowered = ascii::lower(line);
      if (lowered.starts_with("-----original message") || lowered.starts_with("from: ") || is_attribution(lowered))
        break;
      out.append(lowered);
    }
    const std::size_t before = out.size();
    out.push_back('\n');
    if (before > max_bytes) break;
  }
  return out;
}

bool asks_something(std::string_view lowered) {
  static constexpr std::array<std::string_view, 26> asks{
      "?",           "can you",     "could you",    "would you",    "will you",     "please",
      "let me know", "need your",   "your thoughts", "what do you think", "are you", "do you",
      "by tomorrow", "by monday",   "by tuesday",   "by wednesday", "by thursday",  "by friday",
      "by end of",   "deadline",    "asap",         "urgent",       "approve",      "confirm",
      "waiting for", "waiting on"};
  return contains_any(lowered, asks);
}

bool only_thanks(std::string_view lowered) {
  const std::string_view t = text::trim(lowered);
  if (t.size() > 79 || contains(t, "?")) return false;
  return contains(t, "thank") || contains(t, "thx");
}

bool is_company_address(std::string_view address) {
  if (is_robot(address)) return true;
  const std::string lowered = ascii::lower(address);
  const std::size_t at = lowered.find('@');
  if (at == std::string::npos) return true;
  const std::string_view local = std::string_view(lowered).substr(0, at);
  const std::string_view domain = std::string_view(lowered).substr(at + 1);

  static constexpr std::array<std::string_view, 26> shared{
      "hello",    "hi",        "info",      "support",   "help",      "sales",      "team",
      "contact",  "admin",     "office",    "mail",      "email",     "news",       "accounts",
      "account",  "orders",    "care",      "community", "welcome",   "feedback",   "enquiries",
      "inquiries", "membership", "members", "partners",  "editor"};
  for (std::string_view name : shared) {
    if (local == name) return true;
  }
  static constexpr std::array<std::string_view, 20> roles{
      "invoice",  "statement",    "receipt", "billing",    "payment",   "payout",    "verify",
      "verification", "service", "support", "notification", "notify", "announce",  "newsletter",
      "marketing", "update",      "alert",   "security",   "customer",  "authors"};
  if (contains_any(local, roles)) return true;

  std::size_t dots = 0;
  for (char c : domain) dots += c == '.' ? 1 : 0;
  if (dots < 2) return false;
  static constexpr std::array<std::string_view, 12> bulk{"t",  "e",    "em",    "mg",   "m",         "mail",
                                                         "email", "news", "info", "marketing", "go", "send"};
  for (std::string_view label : bulk) {
    if (domain.size() > label.size() && domain.starts_with(label) && domain[label.size()] == '.') return true;
  }
  return false;
}

}  // namespace velmio::priority
