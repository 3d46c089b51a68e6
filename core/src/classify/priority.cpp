// Text tests of the "needs you" rules; see priority.h.
#include "classify/priority.h"

#include <array>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"

namespace velmio::priority {

namespace {

using text::contains;

// Lines at line feeds; a carriage return before the feed goes with the trimming.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = s.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(s.substr(start));
      return lines;
    }
    lines.push_back(s.substr(start, feed - start));
    start = feed + 1;
  }
}

bool is_attribution(const std::string& lowered) {
  return lowered.starts_with("on ") && lowered.ends_with("wrote:");
}

bool is_quote_line(std::string_view trimmed) {
  return trimmed.starts_with(">") || is_attribution(ascii::lower(trimmed));
}

bool starts_history(std::string_view trimmed) {
  return ascii::lower(trimmed).starts_with("-----original message");
}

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

std::string without_quotes(std::string_view input) {
  const std::vector<std::string_view> lines = lines_of(input);

  // Top-posted unless some line after the first ">" line is neither quoted nor an attribution:
  // then the writer answered between quotes, and the quotes are only cut out.
  bool seen_quote = false;
  bool interleaved = false;
  for (std::string_view raw : lines) {
    const std::string_view line = text::trim(raw);
    if (line.empty()) continue;
    if (!seen_quote) seen_quote = line.starts_with(">");
    if (!seen_quote) continue;
    if (!is_quote_line(line)) {
      interleaved = true;
      break;
    }
  }

  std::string out;
  for (std::string_view raw : lines) {
    const std::string_view line = text::trim(raw);
    if (starts_history(line)) break;
    if (is_quote_line(line)) {
      if (!interleaved) break;
      continue;
    }
    out.append(line).push_back('\n');
  }
  return std::string(text::trim(out));
}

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
