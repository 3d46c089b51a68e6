// The text helpers of message parsing: UTF-8 repair, subjects for threading and list previews.
// These work on text alone; MIME lives in parse_mime.cpp and HTML in parse_html.cpp.
#include "parse/parse.h"

#include <array>

#include "parse/text_internal.h"

namespace velmio::parse {

namespace detail {

char32_t next_char(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // Well-formed sequences (Unicode table 3-7): the lead byte fixes the length and the range of
  // the second byte, which excludes overlong forms, surrogates and values above U+10FFFF.
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t c = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  std::size_t k = i + 1;
  for (std::size_t n = 1; n < len; ++n, ++k) {
    if (k >= s.size()) {
      i = k;
      return kReplacement;
    }
    const unsigned char b = byte(k);
    const unsigned char min = n == 1 ? lo : 0x80, max = n == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      i = k;  // the offending byte starts the next character
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i = k;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_space(next_char(s, next))) break;
    begin = next;
  }
  // Walk forward once, remembering where the last non-space character ends.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    if (!is_space(next_char(s, i))) end = i;
  }
  return s.substr(begin, end - begin);
}

}  // namespace detail

using detail::is_space;
using detail::next_char;

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    const char32_t c = next_char(bytes, i);
    if (c == detail::kReplacement && bytes.substr(start, 3) != "\xEF\xBF\xBD") {
      detail::append_utf8(out, c);
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

std::string without_tags(std::string_view text) {
  if (text.find('<') == std::string_view::npos) return std::string(text);
  // Tags common in mail bodies: replacing just these keeps "a < b" and unknown markup as written.
  static constexpr std::array<std::string_view, 30> kTags = {
      "p",     "div",   "span", "br",   "a",  "b",  "i",  "u",    "strong", "em",
      "table", "tr",    "td",   "th",   "tbody", "ul", "ol", "li", "h1",   "h2",
      "h3",    "h4",    "img",  "font", "html", "body", "head", "style", "center", "hr"};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  // The first ">" after the current "<", kept between tags: searching afresh for every "<" would
  // be quadratic on text full of "<" and no ">".
  std::size_t gt = 0;
  while (i < text.size()) {
    const std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, lt - i));
    std::size_t k = lt + 1;
    while (k < text.size() && text[k] == '/') ++k;
    std::string name;
    while (k < text.size() && name.size() <= 6 &&
           ((text[k] >= 'a' && text[k] <= 'z') || (text[k] >= 'A' && text[k] <= 'Z') ||
            (text[k] >= '0' && text[k] <= '9'))) {
      char c = text[k++];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      name += c;
    }
    if (gt != std::string_view::npos && gt <= lt) gt = text.find('>', lt + 1);
    bool known = false;
    for (std::string_view t : kTags) known = known || name == t;
    if (gt != std::string_view::npos && known) {
      out += ' ';
      i = gt + 1;
    } else {
      out += '<';
      i = lt + 1;
    }
  }
  return out;
}

namespace {

// Splits at Unicode white space and calls `word` with each non-empty run.
template <class F>
void for_each_word(std::string_view s, F word) {
  std::size_t start = 0, i = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    if (is_space(next_char(s, i))) {
      if (at > start) word(s.substr(start, at - start));
      start = i;
    }
  }
  if (s.size() > start) word(s.substr(start));
}

}  // namespace

std::string snippet(std::string_view text) {
  const std::string untagged = without_tags(valid_utf8(text));
  const std::string_view body = untagged;

  std::string joined;
  std::size_t pos = 0;
  while (pos <= body.size()) {
    std::size_t nl = body.find('\n', pos);
    if (nl == std::string_view::npos) nl = body.size();
    const std::string_view line = detail::trim(body.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty() || line.front() == '>') continue;
    if (!joined.empty()) joined += ' ';
    joined.append(line);
  }

  std::string out;
  std::size_t chars = 0;
  bool full = false;
  for_each_word(joined, [&](std::string_view word) {
    if (full) return;
    const std::size_t lead = word.find_first_not_of("<([");
    const std::string_view rest = lead == std::string_view::npos ? std::string_view{} : word.substr(lead);
    if (rest.starts_with("http://") || rest.starts_with("https://")) return;
    if (!out.empty()) {
      out += ' ';
      ++chars;
    }
    for (std::size_t i = 0; i < word.size() && chars < kSnippetChars;) {
      const std::size_t at = i;
      next_char(word, i);
      out.append(word.substr(at, i - at));
      ++chars;
    }
    full = chars >= kSnippetChars;
  });
  return out;
}

}  // namespace velmio::parse
