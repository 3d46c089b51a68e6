// Finding a mailing list's way out in a body, for mail whose headers carried none. A byte-level
// scan rather than a parse: only the link of a short anchor that begins with the word
// "unsubscribe", on an https host of the sender's own organisation, is taken, so a tracking
// host of another company or a sentence that merely mentions unsubscribing never becomes the
// link the user is offered.
#include "classify/spam.h"

#include <vector>

#include "base/ascii.h"
#include "base/replace.h"
#include "base/text.h"
#include "classify/domains.h"
#include "classify/links.h"

namespace velmio::spam {

namespace {

constexpr std::size_t kMaxWords = 4;

bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The word with every character that is not a letter or digit trimmed from both ends, lowered.
std::string word_core(std::string_view word) { return text::lower(text::letters_inside(word)); }

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool says_unsubscribe(std::string_view inner) {
  const std::string spaced = text::replace_all(strip_tags(inner), "&nbsp;", " ");
  const auto words = text::split_white_space(spaced);
  return !words.empty() && words.size() <= kMaxWords && word_core(words.front()) == "unsubscribe";
}

// The href value of the tag's attribute text: quoted to the same mark, else to white space.
std::optional<std::string> href_of(std::string_view attrs, std::string_view lowered) {
  const auto at = lowered.find("href=");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t begin = at + 5;
  std::size_t end = attrs.size();
  if (begin < attrs.size() && (attrs[begin] == '"' || attrs[begin] == '\'')) {
    const auto close = attrs.find(attrs[begin], begin + 1);
    ++begin;
    if (close != std::string_view::npos) end = close;
  } else {
    for (std::size_t i = begin; i < attrs.size(); ++i) {
      if (html_space(attrs[i])) {
        end = i;
        break;
      }
    }
  }
  return text::replace_all(text::trim(attrs.substr(begin, end - begin)), "&amp;", "&");
}

// The link's host when it is an https link to a plain ASCII host name with a dot.
std::optional<std::string> https_host(std::string_view link) {
  if (link.size() <= 7 || !link.starts_with("https://")) return std::nullopt;
  std::string_view rest = link.substr(8);
  rest = rest.substr(0, rest.find_first_of("#/?"));
  rest = rest.substr(0, rest.find(':'));
  std::string host = ascii::lower(rest);
  bool dot = false;
  for (char c : host) {
    if (!host_char(c)) return std::nullopt;
    dot = dot || c == '.';
  }
  if (!dot) return std::nullopt;
  return host;
}

}  // namespace

std::optional<std::string> unsubscribe_in_body(std::string_view html, std::string_view sender) {
  const std::string organisation = avatars::company_domain(domain_of(sender));
  // Same length as the HTML, so positions found in it are positions in the HTML.
  const std::string lowered = ascii::lower(html);
  std::optional<std::string> found;
  for (std::size_t from = 0;;) {
    const auto open = lowered.find("<a", from);
    if (open == std::string::npos) break;
    const std::size_t attrs_at = open + 2;
    if (attrs_at >= lowered.size() || !html_space(lowered[attrs_at])) {
      from = attrs_at;
      continue;
    }
    const auto close = lowered.find('>', attrs_at);
    if (close == std::string::npos) break;
    const auto end = lowered.find("</a", close + 1);
    if (end == std::string::npos) break;
    from = end;
    if (!says_unsubscribe(html.substr(close + 1, end - close - 1))) continue;
    const std::string_view attrs = html.substr(attrs_at, close - attrs_at);
    auto link = href_of(attrs, std::string_view(lowered).substr(attrs_at, close - attrs_at));
    if (!link) continue;
    auto host = https_host(*link);
    if (!host || avatars::company_domain(*host) != organisation) continue;
    found = std::move(*link);
  }
  return found;
}

}  // namespace velmio::spam
