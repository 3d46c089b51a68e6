// Reading a mailto: link by the URL rules for a scheme without special handling: tabs and line
// breaks removed, the path kept as written with controls and non-ASCII bytes percent-encoded,
// the query read as form data.
#include "classify/ways_out.h"

#include <cstdint>

#include "base/ascii.h"
#include "base/hex.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmio::newsletters {

namespace {

constexpr std::string_view kDefaultWords = "Unsubscribe";

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

bool atext(char c) {
  return alpha(c) || digit(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// A dot-atom: atoms of atext joined by single dots.
bool dot_atom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      if (s[i + 1] == '.') return false;
    } else if (!atext(s[i])) {
      return false;
    }
  }
  return true;
}

// The text of a quoted local part starting at s[at] == '"', unescaped, with `at` moved past the
// closing quote; none when it never closes or holds a byte a quoted string may not.
std::optional<std::string> quoted(std::string_view s, std::size_t& at) {
  std::string out;
  for (++at; at < s.size(); ++at) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c == '"') {
      ++at;
      return out;
    }
    if (c == '\\') {
      if (++at == s.size()) return std::nullopt;
      const auto e = static_cast<unsigned char>(s[at]);
      if (e < 0x20 || e > 0x7e) return std::nullopt;
      out += static_cast<char>(e);
      continue;
    }
    if (c < 0x20 || c > 0x7e) return std::nullopt;
    out += static_cast<char>(c);
  }
  return std::nullopt;
}

bool domain_literal(std::string_view s) {
  if (s.size() < 2 || s.front() != '[' || s.back() != ']') return false;
  for (char c : s.substr(1, s.size() - 2)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126 || c == '[' || c == ']' || c == '\\') return false;
  }
  return true;
}

// The whole text as one address in its plain form, or none.
std::optional<std::string> addr_spec(std::string_view s) {
  std::string local;
  std::size_t at = 0;
  if (!s.empty() && s.front() == '"') {
    auto text = quoted(s, at);
    if (!text) return std::nullopt;
    local = std::move(*text);
    if (at >= s.size() || s[at] != '@') return std::nullopt;
  } else {
    at = s.find('@');
    if (at == std::string_view::npos || !dot_atom(s.substr(0, at))) return std::nullopt;
    local = std::string(s.substr(0, at));
  }
  const std::string_view domain = s.substr(at + 1);
  if (!dot_atom(domain) && !domain_literal(domain)) return std::nullopt;
  if (!dot_atom(local)) {
    std::string q = "\"";
    for (char c : local) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    local = q + "\"";
  }
  return local + "@" + std::string(domain);
}

// Percent escapes decoded (a "%" without two hex digits kept), "+" as a space when `plus`.
std::string percent_decoded(std::string_view s, bool plus) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex::digit_value(s[i + 1]);
      const int lo = hex::digit_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plus && s[i] == '+') ? ' ' : s[i];
  }
  return out;
}

// The opaque path as the URL keeps it: controls and bytes beyond ASCII percent-encoded.
std::string opaque_path(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

// The first value named `name` (ASCII case ignored) in the form data that is not blank.
std::string form_value(std::string_view query, std::string_view name) {
  for (std::size_t start = 0; start <= query.size();) {
    auto amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view pair = query.substr(start, amp - start);
    start = amp + 1;
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string key = percent_decoded(pair.substr(0, eq), true);
    if (!ascii::iequals(utf8::repaired(key), name)) continue;
    const std::string value =
        utf8::repaired(percent_decoded(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true));
    if (!text::trim(value).empty()) return value;
  }
  return std::string(kDefaultWords);
}

}  // namespace

std::optional<MailtoRequest> read_mailto(std::string_view link) {
  // Leading and trailing controls and spaces go, then every tab and line break.
  while (!link.empty() && static_cast<unsigned char>(link.front()) <= 0x20) link.remove_prefix(1);
  while (!link.empty() && static_cast<unsigned char>(link.back()) <= 0x20) link.remove_suffix(1);
  std::string url;
  for (char c : link)
    if (c != '\t' && c != '\n' && c != '\r') url += c;

  const auto colon = url.find(':');
  if (colon == std::string::npos || !ascii::iequals(std::string_view(url).substr(0, colon), "mailto")) {
    return std::nullopt;
  }
  std::string_view rest = std::string_view(url).substr(colon + 1);
  rest = rest.substr(0, rest.find('#'));
  const auto question = rest.find('?');
  const std::string_view path = rest.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? "" : rest.substr(question + 1);
  // "mailto:/..." and "mailto://..." are paths and hosts, never a plain address.
  if (path.starts_with('/')) return std::nullopt;
  auto to = addr_spec(opaque_path(path));
  if (!to) return std::nullopt;
  return MailtoRequest{std::move(*to), form_value(query, "subject"), form_value(query, "body")};
}

std::string_view way_out_kind(std::string_view link, bool one_click) {
  if (link.size() > 6 && link.starts_with("mailto:")) return "mail";
  return one_click ? "one_click" : "page";
}

}  // namespace velmio::newsletters
