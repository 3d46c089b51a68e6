// Header signals: the walk over a raw header section, the way out of a mailing list, the tab a
// sender suggests, the authentication result the receiving server wrote, and the tab of bulk mail.
//
// Which server wrote the first Authentication-Results header is not known in general: for an
// account on a provider whose own authserv-ids are listed, a header of any other id is one the
// sender could have written and counts for nothing. Limits: a provider that changes its id is not
// trusted until that list follows; for a server that adds no header of its own, nothing tells its
// header from a forged one, and the first header counts as it stands.
#include "classify/signals.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/text.h"
#include "base/utf8.h"
#include "classify/alerts.h"
#include "parse/parse.h"

namespace velmio::spam {
namespace {

using std::string_view;

bool contains_any(string_view text, std::span<const string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](string_view p) { return text.find(p) != string_view::npos; });
}

std::string joined(const std::vector<std::string>& values, string_view with) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += with;
    out += values[i];
  }
  return out;
}

// header_values over text that is already valid UTF-8.
std::vector<std::string> values_in(string_view section, string_view name) {
  const std::string prefix = ascii::lower(name) + ":";
  std::vector<std::string> out;
  bool matched = false;
  std::size_t at = 0;
  while (at < section.size()) {
    const std::size_t feed = section.find('\n', at);
    string_view line = section.substr(at, feed == string_view::npos ? feed : feed - at);
    at = feed == string_view::npos ? section.size() : feed + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the header section ends here; the body is never read
    if (line.front() == ' ' || line.front() == '\t') {
      if (matched) {
        out.back() += ' ';
        out.back() += text::trim(line);
      }
      continue;
    }
    matched = ascii::starts_with_nocase(line, prefix);
    if (matched) out.emplace_back(text::trim(line.substr(prefix.size())));
  }
  return out;
}

// The list's way out (RFC 2369): the first https link in angle brackets, else the first mailto
// link. Plain http is never taken: the address would travel and be answered unencrypted.
std::optional<std::string> way_out(const std::vector<std::string>& values) {
  const std::string all = joined(values, ",");
  std::optional<std::string> mailto;
  std::size_t from = 0;
  while (from <= all.size()) {
    const std::size_t comma = std::min(all.find(',', from), all.size());
    const string_view piece = text::trim(string_view(all).substr(from, comma - from));
    from = comma + 1;
    if (piece.size() < 2 || piece.front() != '<' || piece.back() != '>') continue;
    const string_view link = piece.substr(1, piece.size() - 2);
    if (link.starts_with("https://")) return std::string(link);
    if (!mailto && link.starts_with("mailto:")) mailto = std::string(link);
  }
  return mailto;
}

// "mass" for bulk or list mail. Machines that send one person's notices (no-reply, security,
// billing and the like) write bulk-looking headers too; only list headers make their mail bulk.
std::string category_of(string_view section, bool has_unsubscribe, string_view from_address) {
  const std::string address = text::lower(from_address);
  const string_view local = string_view(address).substr(0, address.find('@'));
  static constexpr std::array<string_view, 3> kNotices{"notification", "notify", "alert"};
  if (contains_any(local, kNotices)) return "general";
  static constexpr std::array<string_view, 6> kAccountMail{"security", "accounts", "updates",
                                                           "billing",  "receipt",  "invoice"};
  const bool automated = alerts::is_robot_address(address) ||
                         std::find(kAccountMail.begin(), kAccountMail.end(), local) != kAccountMail.end();
  const bool has_list_id = !values_in(section, "list-id").empty();
  if (!has_unsubscribe && !has_list_id && automated) return "general";
  if (has_unsubscribe || has_list_id) return "mass";
  const std::string precedence = text::lower(joined(values_in(section, "precedence"), " "));
  static constexpr std::array<string_view, 2> kBulk{"bulk", "list"};
  return contains_any(precedence, kBulk) ? "mass" : "general";
}

std::string without_white_space(string_view s) {
  std::string out;
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t start = at;
    if (!text::is_white_space(utf8::next_char(s, at))) out.append(s.substr(start, at - start));
  }
  return out;
}

// The receiving server's verdict on the sender (RFC 8601), from the first header only: later ones
// were written by servers on the way, or by the sender.
std::string auth_of(const std::vector<std::string>& results, std::span<const string_view> authserv_ids) {
  if (results.empty()) return "none";
  const std::string value = text::lower(results.front());
  if (!written_by(value, authserv_ids)) return "none";
  // A failed DMARC check stays a failure however the header is spaced or commented.
  if (without_white_space(value).find("dmarc=fail") != std::string::npos) return "fail";
  const auto readable = readable_note(value);
  if (!readable) return "weak";
  const auto dmarc = result_of(*readable, "dmarc");
  if (dmarc == "fail" || dmarc == "softfail") return "fail";
  if (dmarc == "pass") return "pass";
  const auto dkim = result_of(*readable, "dkim");
  const auto spf = result_of(*readable, "spf");
  if (dkim == "pass" && spf == "pass") return "pass";
  if (dkim == "fail" || dkim == "softfail") return "weak";
  if ((spf == "fail" || spf == "softfail") && dkim != "pass") return "weak";
  return "none";
}

bool alnum(char32_t c) { return text::is_alphabetic_or_numeric(c); }

// The character that ends right before byte `at` of valid UTF-8.
char32_t char_before(string_view s, std::size_t at) {
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return utf8::next_char(s, start);
}

// Whether `word` stands in the lower-cased subject: not glued to a letter or digit before it, and
// followed by no more letters or digits than a plural or verb ending ("deals", "dealing", but
// not "ideal" or "dealer"). Only the ends of the word that are letters or digits are checked.
bool occurs(string_view subject, string_view word) {
  std::size_t first_end = 0;
  const bool starts_alnum = alnum(utf8::next_char(word, first_end));
  const bool ends_alnum = alnum(char_before(word, word.size()));
  for (std::size_t pos = subject.find(word); pos != string_view::npos; pos = subject.find(word, pos + 1)) {
    if (starts_alnum && pos > 0 && alnum(char_before(subject, pos))) continue;
    if (!ends_alnum) return true;
    const std::size_t after = pos + word.size();
    std::size_t end = after;
    for (std::size_t at = after; at < subject.size() && end - after <= 3; end = at)
      if (!alnum(utf8::next_char(subject, at))) break;
    const string_view ending = subject.substr(after, end - after);
    if (ending.empty() || ending == "s" || ending == "d" || ending == "ed" || ending == "ing") return true;
  }
  return false;
}

bool any_occurs(string_view subject, std::span<const string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](string_view w) { return occurs(subject, w); });
}

// The words that sort bulk mail into a tab, each list in the order it is tried.
constexpr std::array<string_view, 17> kPromotionWords{
    "% off",        "promo code",   "coupon",          "discount",     "black friday", "cyber monday",
    "flash sale",   "sale ends",    "last chance",     "limited time", "special offer", "exclusive offer",
    "free trial",   "shop now",     "buy now",         "save $",       "deal"};
constexpr std::array<string_view, 67> kGeneralWords{
    "invoice",      "receipt",        "payment",        "paid",          "billing",       "statement",
    "refund",       "your order",     "order #",        "order confirmation", "order number", "shipped",
    "shipping",     "delivery",       "delivered",      "confirm",       "confirmation",  "verify",
    "verified",     "verification",   "password",       "sign in",       "sign-in",       "signin",
    "log in",       "login",          "security",       "secure",        "your code",     "passcode",
    "one-time",     "otp",            "2fa",            "signing in",    "invited you",   "inviting you",
    "welcome to",   "invitation",     "invite",         "waiting for you", "accept your", "action required",
    "your account", "your plan",      "your subscription", "your limit", "renewal",       "renew",
    "expire",       "expiring",       "contract",       "agreement",     "terms",         "policy",
    "tax",          "approved",       "declined",       "application",   "ticket",        "booking",
    "reservation",  "appointment",    "reminder",       "feedback",      "survey",        "your voice",
    "hear from you"};
constexpr std::array<string_view, 14> kNewsletterWords{
    "newsletter", "digest",     "weekly", "monthly",    "this week", "this month", "edition",
    "issue #",    "roundup",    "round-up", "recap",    "what's new", "changelog", "bulletin"};
constexpr std::array<string_view, 6> kNewsletterSenders{"news", "digest", "editor", "weekly", "editors", "newsletter"};

// The domains newsletter platforms send their writers' issues from, and where each was confirmed:
// - substack.com: Substack's From header uses its own sending domain (the on.bo sender guide for
//   Substack, "Substack uses its own sending domain (substack.com)").
// - mail.beehiiv.com: beehiiv's mail subdomain (beehiiv support, "Understanding domains in
//   beehiiv", which names mail.beehiiv.com among its subdomains).
// - ghost.io: Ghost(Pro) newsletters go out with ghost.io as the verified sending domain
//   (ghost.org/help/custom-sending-domains).
// - buttondown.email: Buttondown's default sending domain (docs.buttondown.com,
//   "Sending from a custom domain").
// - kit.com and convertkit.com: Kit, formerly ConvertKit, signs unauthenticated senders' mail
//   with its shared domain, shown "via kit.com" or "via convertkit.com"; accounts from before the
//   2024 rename still publish under convertkit.com.
constexpr std::array<string_view, 6> kNewsletterPlatforms{"substack.com",     "mail.beehiiv.com", "ghost.io",
                                                          "buttondown.email", "kit.com",          "convertkit.com"};

}  // namespace

std::vector<std::string> header_values(std::string_view raw, std::string_view name) {
  return values_in(parse::valid_utf8(raw), name);
}

Signals read_signals(std::string_view raw, std::string_view from_address,
                     std::span<const std::string_view> authserv_ids) {
  const std::string section = parse::valid_utf8(raw);
  Signals s;
  const auto unsubscribe = values_in(section, "list-unsubscribe");
  s.unsubscribe = way_out(unsubscribe);
  // Asked for even without a link: the way out may come from the body later.
  for (const auto& post : values_in(section, "list-unsubscribe-post"))
    if (text::lower(post).find("one-click") != std::string::npos) s.unsubscribe_one_click = true;
  s.provider_spam = provider_marked_spam(section);
  s.category = category_of(section, !unsubscribe.empty(), from_address);
  s.auth = auth_of(values_in(section, "authentication-results"), authserv_ids);
  return s;
}

bool provider_marked_spam(std::string_view raw) {
  const std::string section = parse::valid_utf8(raw);
  for (std::string_view name : {"x-spam-flag", "x-spam-status", "x-spam"})
    for (const auto& value : values_in(section, name))
      if (ascii::lower(value).starts_with("yes")) return true;
  for (const auto& value : values_in(section, "x-ms-exchange-organization-scl"))
    if (!value.empty() && value[0] >= '5' && value[0] <= '9') return true;
  return false;
}

std::string authserv_id(std::string_view value) {
  const std::string_view head = value.substr(0, value.find(';'));
  std::string plain;
  int depth = 0;
  for (char c : head) {
    if (c == '(') ++depth;
    else if (c == ')' && depth > 0) --depth;
    else if (depth == 0) plain += c;
  }
  const auto words = text::split_white_space(plain);
  return words.empty() ? std::string() : std::string(words.front());
}

bool written_by(std::string_view value, std::span<const std::string_view> authserv_ids) {
  if (authserv_ids.empty()) return true;
  const std::string id = authserv_id(value);
  return std::any_of(authserv_ids.begin(), authserv_ids.end(),
                     [&](std::string_view listed) { return is_within(id, listed); });
}

std::string sort_mass_mail(std::string_view from_address, std::string_view subject) {
  const std::string lowered = text::lower(parse::valid_utf8(subject));
  if (any_occurs(lowered, kPromotionWords)) return "promotions";
  if (any_occurs(lowered, kGeneralWords)) return "general";
  if (any_occurs(lowered, kNewsletterWords)) return "newsletters";
  const std::string address = text::lower(from_address);
  const auto at = address.find('@');
  const std::string_view local = std::string_view(address).substr(0, at);
  if (std::find(kNewsletterSenders.begin(), kNewsletterSenders.end(), local) != kNewsletterSenders.end())
    return "newsletters";
  const std::string_view domain = at == std::string::npos ? std::string_view() : std::string_view(address).substr(at + 1);
  if (std::any_of(kNewsletterPlatforms.begin(), kNewsletterPlatforms.end(),
                  [&](std::string_view platform) { return is_within(domain, platform); }))
    return "newsletters";
  return "promotions";
}

std::optional<std::string> readable_note(std::string_view value) {
  std::string copy;
  int comment_depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (comment_depth > 0 || quoted) {
      if (c == '\\') {
        ++i;  // the next character is ordinary, whatever it is
      } else if (quoted) {
        quoted = c != '"';
      } else if (c == '(') {
        ++comment_depth;
      } else if (c == ')') {
        --comment_depth;
      }
      continue;
    }
    if (c == '(') {
      comment_depth = 1;
    } else if (c == '"') {
      quoted = true;
    } else {
      copy.push_back(c);
    }
  }
  if (comment_depth > 0 || quoted) return std::nullopt;

  // The first piece names the server that wrote the header; every later one is a result.
  const std::string_view text = copy;
  for (std::size_t at = text.find(';'); at != std::string_view::npos;) {
    const std::size_t next = text.find(';', at + 1);
    const std::string_view piece = text::trim(text.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
    at = next;
    if (piece.empty() || piece == "none") continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto words = text::split_white_space(piece.substr(eq + 1));
    if (!words.empty() && words.front().find('@') != std::string_view::npos) return std::nullopt;
  }
  return copy;
}

std::optional<std::string> result_of(std::string_view readable, std::string_view method) {
  std::vector<std::string> results;
  std::size_t at = 0;
  while (at <= readable.size()) {
    const std::size_t semi = std::min(readable.find(';', at), readable.size());
    const std::string_view piece = readable.substr(at, semi - at);
    at = semi + 1;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || text::trim(piece.substr(0, eq)) != method) continue;
    const auto words = text::split_white_space(piece.substr(eq + 1));
    results.emplace_back(words.empty() ? std::string_view() : words.front());
  }
  if (results.empty()) return std::nullopt;
  for (const auto& r : results)
    if (r == "fail" || r == "softfail") return r;
  for (const auto& r : results)
    if (r != "pass") return r;
  return std::string("pass");
}

const std::array<rd::Field<OriginalFacts>, 4>& record_fields(OriginalFacts*) {
  static const std::array f{
      rd::field<&OriginalFacts::message_id>("message_id", rd::Presence::Optional),
      rd::field<&OriginalFacts::spf>("spf", rd::Presence::Optional),
      rd::field<&OriginalFacts::dkim>("dkim", rd::Presence::Optional),
      rd::field<&OriginalFacts::dmarc>("dmarc", rd::Presence::Optional),
  };
  return f;
}

OriginalFacts facts_of_original(std::string_view raw_header) {
  OriginalFacts facts;
  if (auto ids = header_values(raw_header, "message-id"); !ids.empty()) facts.message_id = ids.front();
  auto results = header_values(raw_header, "authentication-results");
  if (results.empty()) return facts;
  auto readable = readable_note(ascii::lower(results.front()));
  if (!readable) return facts;
  facts.spf = result_of(*readable, "spf");
  facts.dkim = result_of(*readable, "dkim");
  facts.dmarc = result_of(*readable, "dmarc");
  return facts;
}


}  // namespace velmio::spam
