#include "classify/signals.h"
#include "base/ascii.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "base/text.h"

namespace velmio::spam {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The first <...> item of a List-Unsubscribe value with the given scheme.
std::optional<std::string> bracketed(std::string_view value, std::string_view scheme) {
  std::size_t at = 0;
  while ((at = value.find('<', at)) != std::string_view::npos) {
    auto end = value.find('>', at);
    if (end == std::string_view::npos) break;
    auto item = trimmed(value.substr(at + 1, end - at - 1));
    if (ascii::lower(item.substr(0, scheme.size())) == scheme) return std::string(item);
    at = end;
  }
  return std::nullopt;
}

// The outcome ("pass", "fail", ...) of one method ("dmarc", "dkim", "spf") in an
// Authentication-Results value; empty when the method is not there.
std::string method_result(std::string_view lowered_value, std::string_view method) {
  std::string key = std::string(method) + "=";
  std::size_t at = 0;
  while ((at = lowered_value.find(key, at)) != std::string_view::npos) {
    bool starts_word = at == 0 || !std::isalnum(static_cast<unsigned char>(lowered_value[at - 1]));
    at += key.size();
    if (!starts_word) continue;
    std::size_t end = at;
    while (end < lowered_value.size() && std::isalpha(static_cast<unsigned char>(lowered_value[end]))) ++end;
    return std::string(lowered_value.substr(at, end - at));
  }
  return {};
}

}  // namespace

std::vector<std::string> header_values(std::string_view raw, std::string_view name) {
  std::vector<std::string> out;
  bool in_match = false;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    auto nl = raw.find('\n', pos);
    std::string_view line = raw.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? raw.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the header section ends here
    if (line.front() == ' ' || line.front() == '\t') {
      if (in_match) out.back().append(" ").append(trimmed(line));
      continue;
    }
    auto colon = line.find(':');
    in_match = colon != std::string_view::npos && ascii::iequals(trimmed(line.substr(0, colon)), name);
    if (in_match) out.emplace_back(trimmed(line.substr(colon + 1)));
  }
  for (auto& v : out) v = std::string(trimmed(v));
  return out;
}

bool robot_address(std::string_view address) {
  auto at = address.rfind('@');
  std::string local = ascii::lower(address.substr(0, at == std::string_view::npos ? address.size() : at));
  static constexpr std::array<std::string_view, 6> kRobots = {"noreply", "no-reply", "donotreply",
                                                              "do-not-reply", "mailer-daemon", "postmaster"};
  return std::find(kRobots.begin(), kRobots.end(), local) != kRobots.end() ||
         local.starts_with("noreply") || local.starts_with("no-reply") || local.starts_with("no_reply");
}

Signals read_signals(std::string_view raw, std::string_view from_address) {
  Signals s;
  auto unsubscribe = header_values(raw, "List-Unsubscribe");
  if (!unsubscribe.empty()) {
    s.unsubscribe = bracketed(unsubscribe.front(), "https:");
    if (!s.unsubscribe) s.unsubscribe = bracketed(unsubscribe.front(), "http:");
    if (!s.unsubscribe) s.unsubscribe = bracketed(unsubscribe.front(), "mailto:");
    for (const auto& post : header_values(raw, "List-Unsubscribe-Post"))
      if (ascii::lower(post).find("list-unsubscribe=one-click") != std::string::npos && s.unsubscribe &&
          !s.unsubscribe->starts_with("mailto:"))
        s.unsubscribe_one_click = true;
  }
  bool bulk = !unsubscribe.empty() || !header_values(raw, "List-Id").empty();
  for (const auto& p : header_values(raw, "Precedence")) {
    auto v = ascii::lower(p);
    if (v == "bulk" || v == "list" || v == "junk") bulk = true;
  }
  if (bulk || robot_address(from_address)) s.category = "mass";

  // The receiving provider's verdict: the first Authentication-Results is its own.
  auto results = header_values(raw, "Authentication-Results");
  if (!results.empty()) {
    std::string v = ascii::lower(results.front());
    std::string dmarc = method_result(v, "dmarc");
    if (dmarc == "pass")
      s.auth = "pass";
    else if (dmarc == "fail")
      s.auth = "fail";
    else if (method_result(v, "dkim") == "pass" || method_result(v, "spf") == "pass")
      s.auth = "weak";
    else if (method_result(v, "dkim") == "fail" || method_result(v, "spf") == "fail")
      s.auth = "fail";
  }
  s.provider_spam = provider_marked_spam(raw);
  return s;
}

bool provider_marked_spam(std::string_view raw) {
  for (std::string_view name : {"X-Spam-Flag", "X-Spam-Status", "X-Spam"})
    for (const auto& value : header_values(raw, name))
      if (ascii::lower(value).starts_with("yes")) return true;
  for (const auto& value : header_values(raw, "X-MS-Exchange-Organization-SCL"))
    if (!value.empty() && value[0] >= '5' && value[0] <= '9') return true;
  return false;
}

bool is_within(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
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
