// The text helpers of message parsing: UTF-8 repair, subjects for threading and list previews.
// These work on text alone; MIME lives in parse/mime.cpp and HTML in parse/html.cpp.
#include "parse/parse.h"
#include "base/ascii.h"

#include <array>

#include "base/text.h"
#include "base/utf8.h"

namespace velmio::parse {

using text::is_white_space;
using utf8::next_char;

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, most of a mail's text, are copied whole.
    std::size_t ascii = i;
    while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
    if (ascii > i) {
      out.append(bytes.substr(i, ascii - i));
      i = ascii;
      continue;
    }
    const std::size_t start = i;
    const char32_t c = next_char(bytes, i);
    if (c == utf8::kReplacement && bytes.substr(start, 3) != "\xEF\xBF\xBD") {
      utf8::append(out, c);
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
      name += ascii::lower(text[k++]);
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
    if (is_white_space(next_char(s, i))) {
      if (at > start) word(s.substr(start, at - start));
      start = i;
    }
  }
  if (s.size() > start) word(s.substr(start));
}

// The steps after the tags: quoted and empty lines out, lines joined, links out, the length cut.
std::string preview_of(std::string_view body) {
  std::string joined;
  std::size_t pos = 0;
  while (pos <= body.size()) {
    std::size_t nl = body.find('\n', pos);
    if (nl == std::string_view::npos) nl = body.size();
    const std::string_view line = text::trim(body.substr(pos, nl - pos));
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

}  // namespace

std::string snippet(std::string_view text) { return preview_of(without_tags(valid_utf8(text))); }

std::string plain_snippet(std::string_view text) { return preview_of(valid_utf8(text)); }

}  // namespace velmio::parse
