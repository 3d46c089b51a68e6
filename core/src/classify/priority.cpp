// The "needs you" rules and their text tests; see priority.h.
//
// The phrase lists are plain substring tests on ASCII-lower-cased text, so a phrase matches inside
// a longer word too ("login" in "loginlink"); a few phrases end with a blank ("seo ", "idea for ")
// so that they need a word after them.
#include "base/civil.h"
#include "classify/priority.h"

#include <array>
#include <vector>

#include "base/ascii.h"
#include "base/decimal.h"
#include "base/text.h"
#include "classify/alerts.h"
#include "classify/purchases.h"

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

template <std::size_t N>
bool starts_with_any(std::string_view s, const std::array<std::string_view, N>& phrases) {
  for (std::string_view p : phrases) {
    if (s.starts_with(p)) return true;
  }
  return false;
}

// Sign-in, password and receipt mail: routine even when its wording sounds urgent.
constexpr std::array<std::string_view, 25> kRoutine{
    "verification code", "security code", "login code",   "sign-in",          "sign in",
    "log in",            "login",         "new device",   "password",         "confirm your",
    "verify your",       "secure link",   "magic link",   "sign-in link",     "login link",
    "one-time code",     "one-time password", "your receipt", "receipt from", "invoice",
    "order confirmation", "your order",   "has shipped",  "privacy policy",   "terms of"};

// A failed payment or an expiring service, worth the user's attention when the sender is trusted.
constexpr std::array<std::string_view, 16> kUrgent{
    "payment failed", "failed payment", "was unsuccessful", "payment declined", "card declined", "action required",
    "action needed",  "overdue",        "past due",         "final notice",     "suspended",     "will expire",
    "is expiring",    "has expired",    "expires in",       "expire in"};

// Auto-replies, bounces and calendar answers.
constexpr std::array<std::string_view, 12> kMachineSubjects{
    "automatic reply", "auto-reply",          "autoreply",     "out of office", "out of the office", "undeliverable",
    "delivery status", "delivery has failed", "mail delivery", "accepted:",     "declined:",         "tentative:"};

// How bank and wallet notices open.
constexpr std::array<std::string_view, 6> kAutomatedOpenings{
    "transaction alert", "transaction notification", "you have transferred",
    "you have received", "has been debited",         "has been credited"};

// Sales pitches from strangers, tested in this order; one is enough.
constexpr std::array<std::string_view, 96> kColdPitch{
    "book a call", "book a demo", "schedule a call", "schedule a demo", "quick call", "15 minutes", "15-minute",
    "20 minutes", "30-minute", "guest post", "link exchange", "backlink", "seo ", "our services", "our agency",
    "our team can", "we help companies", "we help businesses", "i came across your", "i found your",
    "i noticed your website", "i noticed that your", "increase your", "grow your", "boost your", "generate more",
    "more leads", "outsourc", "partnership opportunity", "collaboration opportunity", "sponsored post",
    "unsubscribe", "reply stop", "not interested", "came across", "stumbled upon", "any interest",
    "are you interested", "would you be interested", "would you be open", "are you open to", "open to a",
    "worth a chat", "worth exploring", "quick question", "idea for ", "no fee", "no cost", "free of charge",
    "free trial", "free audit", "free quote", "signing up", "your business", "your company", "your website",
    "your site", "your brand", "your listing", "your reviews", "google reviews", "more reviews", "more customers",
    "more clients", "new customers", "new clients", "booked appointments", "recent bid", "case study",
    "we can help", "i can help", "we'd love to", "i'd love to show", "just following up", "following up on my",
    "bumping this", "circling back", "last email", "ihr unternehmen", "ihre website", "ihren betrieb",
    "bewertungen", "kostenlos", "i can rank", "rank your", "rank above", "outrank", "first page of google",
    "page one of google", "top of google", "your competitors", "web design", "redesign your", "i can build",
    "i can get you", "i'd love to help"};

PriorityDecision group_of(std::string_view group, std::optional<std::string_view> why = std::nullopt,
                          bool unsure = false) {
  PriorityDecision d;
  d.group = std::string(group);
  if (why) d.why = std::string(*why);
  d.unsure = unsure;
  return d;
}

bool sent_to_me(const PriorityFacts& f) {
  for (const Addr& a : f.to) {
    if (f.own.contains(text::lower(a.address))) return true;
  }
  return false;
}

}  // namespace

bool is_group(std::string_view group) { return group == kNeedsYou || group == kGoodToKnow || group == kRest; }

PriorityDecision decide(const PriorityFacts& f) {
  // 1-3: the user's choice, spam risk, the tab.
  if (f.choice && is_group(*f.choice)) return group_of(*f.choice, kYouChose);
  if (f.risk > 0) return group_of(kGoodToKnow);
  if (f.category != "general") return group_of(kRest);

  // 4-5: an urgent notice counts only from a sender who passed the check or whom the user knows,
  // and never for sign-in or receipt mail, whose "expire" is routine.
  const std::string subject = ascii::lower(f.subject);
  const bool routine = contains_any(subject, kRoutine);
  if (!routine && (f.auth == "pass" || f.known) && contains_any(subject, kUrgent))
    return group_of(kNeedsYou, kMayNeedAction);

  // 6: machines.
  if (alerts::is_robot_address(f.from) || contains_any(subject, kMachineSubjects)) return group_of(kGoodToKnow);

  // 7: the facts of the person rules.
  const bool to_me = sent_to_me(f);
  const std::string fresh = new_words(f.text);
  const bool company = is_company_address(f.from);
  const bool asks_in_subject = !company && asks_something(subject);
  const bool automated = routine || (purchases::is_purchase(f.subject, f.from) && !asks_in_subject) ||
                         starts_with_any(text::trim(fresh), kAutomatedOpenings);

  // 8: someone the user writes with.
  if (f.i_wrote || (f.known && !company)) {
    if (!to_me) return group_of(kGoodToKnow, kCopiedIn);
    if (automated || contains(fresh, "unsubscribe") || only_thanks(fresh)) return group_of(kGoodToKnow);
    return group_of(kNeedsYou, f.i_wrote ? kRepliedToYou : kWrittenBefore);
  }

  // 9: a stranger or an organisation. HTML left in the text, or a second message in the same
  // conversation, is how bulk senders and pitch sequences look.
  if (contains(fresh, "<p style=") || contains(fresh, "<div") || contains(fresh, "<br") || f.sender_before)
    return group_of(kGoodToKnow);
  std::string combined = subject;
  combined += '\n';
  combined += fresh;
  if (contains_any(combined, kColdPitch)) return group_of(kGoodToKnow);
  if (!to_me || company || contains(fresh, "unsubscribe") || automated) return group_of(kGoodToKnow);
  if (asks_something(combined)) return group_of(kNeedsYou, kAsksYou, true);
  return group_of(kGoodToKnow, std::nullopt, true);
}

std::optional<std::int64_t> due_date(std::string_view input, std::int64_t now) {
  const std::string_view t = text::trim(input);
  std::array<std::int64_t, 3> parts{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dash = t.find('-', start);
    const std::string_view part = t.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (count == parts.size()) return std::nullopt;  // a fourth part
    const auto n = decimal::parse_signed(part, decimal::Plus::Allowed);
    if (!n) return std::nullopt;
    parts[count++] = *n;
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (count != parts.size()) return std::nullopt;
  const auto [year, month, day] = parts;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  // Years this far out are no due date and would overflow the day count.
  constexpr std::int64_t kYearBound = 1'000'000'000'000'000;
  if (year > kYearBound || year < -kYearBound) return std::nullopt;
  std::int64_t seconds = 0;
  if (__builtin_mul_overflow(civil::days_from_civil(year, month, day), std::int64_t{86'400}, &seconds)) return std::nullopt;
  // A date more than 30 days past is stale.
  if (seconds <= now - 2'592'000) return std::nullopt;
  return seconds;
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
  if (alerts::is_robot_address(address)) return true;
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
