// HTML to plain text for HTML-only mail, read with gumbo (an HTML5 parser: the same tree a browser
// builds, entities decoded). The tree is walked iteratively; block elements start new lines, line
// breaks and paragraphs are kept; head, script, style, title and template content is dropped, and
// so is the raw text of iframe, noscript, noframes, xmp and plaintext: a browser showing mail never
// renders it, and a newsletter that wraps a script in an iframe must not preview as its source.
//
// gumbo builds and frees its tree recursively, so hostile nesting is kept away from it: a quick
// scan estimates the nesting first, and HTML nested deeper than kMaxHtmlDepth is turned into text
// by dropping its tags instead.
#include <gumbo.h>

#include <memory>
#include <utility>
#include <vector>

#include "parse/parse.h"
#include "parse/gumbo_defaults.h"
#include "base/ascii.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmio::parse {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lower_name_at(std::string_view s, std::size_t i) {
  std::string name;
  while (i < s.size() && name.size() < 16 && (is_alpha(s[i]) || (s[i] >= '0' && s[i] <= '9'))) {
    name += ascii::lower(s[i++]);
  }
  return name;
}

// Text without any markup, for HTML too deeply nested to parse: every "<...>" becomes a space.
std::string stripped(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  bool in_tag = false;
  for (char c : html) {
    if (in_tag) {
      if (c != '>') continue;
      in_tag = false;
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    if (c == '<') {
      in_tag = true;
      continue;
    }
    out += c;
  }
  return out;
}

// Collects text with collapsed white space and at most one blank line between blocks.
class TextOut {
 public:
  void text(std::string_view s, bool pre) {
    for (std::size_t i = 0; i < s.size();) {
      const char32_t c = utf8::next_char(s, i);
      if (pre && c == '\n') {
        line_break();
      } else if (!pre && text::is_white_space(c)) {
        space_ = !out_.empty();
      } else {
        // Re-encoded rather than copied: the parser can hand out bytes that are no UTF-8 (a
        // character reference past U+10FFFF), and those must leave here as U+FFFD.
        flush();
        utf8::append(out_, c);
      }
    }
  }
  void space() { space_ = !out_.empty(); }
  void line_break() { breaks_ = std::max(breaks_, 1); newlines_wanted(); }
  void paragraph() { breaks_ = 2; newlines_wanted(); }
  std::string take() { return std::move(out_); }

 private:
  void newlines_wanted() {
    if (out_.empty()) breaks_ = 0;
    space_ = false;
  }
  void flush() {
    if (breaks_ > 0) {
      out_.append(static_cast<std::size_t>(breaks_), '\n');
      breaks_ = 0;
      space_ = false;
    } else if (space_) {
      out_ += ' ';
      space_ = false;
    }
  }
  std::string out_;
  int breaks_ = 0;  // line breaks owed before the next text
  bool space_ = false;
};

bool is_block(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DD: case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM: case GUMBO_TAG_HEADER: case GUMBO_TAG_HR: case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN: case GUMBO_TAG_NAV: case GUMBO_TAG_SECTION: case GUMBO_TAG_TR:
    case GUMBO_TAG_CAPTION:
      return true;
    default:
      return false;
  }
}

bool is_paragraph(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_P: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4:
    case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_PRE:
    case GUMBO_TAG_TABLE: case GUMBO_TAG_UL: case GUMBO_TAG_OL:
      return true;
    default:
      return false;
  }
}

bool is_raw_text(GumboTag t) {
  return t == GUMBO_TAG_IFRAME || t == GUMBO_TAG_NOSCRIPT || t == GUMBO_TAG_NOFRAMES || t == GUMBO_TAG_XMP ||
         t == GUMBO_TAG_PLAINTEXT;
}

bool is_hidden(GumboTag t, bool keep_raw_text) {
  return t == GUMBO_TAG_HEAD || t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_STYLE || t == GUMBO_TAG_TITLE ||
         t == GUMBO_TAG_TEMPLATE || (!keep_raw_text && is_raw_text(t));
}

// Trailing blanks of each line and of the whole text go; the walk already collapsed the rest.
std::string tidy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t nl = s.find('\n', pos);
    if (nl == std::string_view::npos) nl = s.size();
    std::string_view line = s.substr(pos, nl - pos);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    out.append(line);
    if (nl < s.size()) out += '\n';
    pos = nl + 1;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string to_text(std::string_view html_in, bool keep_raw_text) {
  // HTML from a body is valid UTF-8 already; only other input is copied to be repaired.
  const std::string_view cut = html_in.substr(0, kMaxHtmlToTextBytes);
  std::string repaired;
  const std::string_view html = utf8::is_valid(cut) ? cut : std::string_view(repaired = valid_utf8(cut));
  if (estimated_html_depth(html) > kMaxHtmlDepth) return tidy(stripped(html));

  GumboOptions options = parse::gumbo_defaults();
  options.max_errors = 0;  // the error list is never read; unbounded it grows with the input
  std::unique_ptr<GumboOutput, GumboFree> doc(gumbo_parse_with_options(&options, html.data(), html.size()));
  if (!doc) return tidy(stripped(html));

  TextOut out;
  // Explicit stack: (node, leaving). Leaving entries close a block after its children.
  struct Step {
    const GumboNode* node;
    bool leaving;
    int pre;  // 1 inside <pre>
  };
  std::vector<Step> stack{{doc->root, false, 0}};
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    const GumboNode* n = step.node;
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        out.text(n->v.text.text, step.pre != 0);
        continue;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        break;
      default:
        continue;
    }
    const GumboTag tag = n->v.element.tag;
    if (is_hidden(tag, keep_raw_text)) continue;
    if (step.leaving) {
      if (is_paragraph(tag)) out.paragraph();
      else if (is_block(tag)) out.line_break();
      else if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) out.space();
      continue;
    }
    if (tag == GUMBO_TAG_BR) {
      out.line_break();
      continue;
    }
    if (is_paragraph(tag)) out.paragraph();
    else if (is_block(tag)) out.line_break();
    if (tag == GUMBO_TAG_LI) out.text("- ", true);
    const int pre = step.pre != 0 || tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TEXTAREA ? 1 : 0;
    stack.push_back({n, true, pre});
    const GumboVector& kids = n->v.element.children;
    for (unsigned k = kids.length; k > 0; --k) {
      stack.push_back({static_cast<const GumboNode*>(kids.data[k - 1]), false, pre});
    }
  }
  return tidy(out.take());
}

}  // namespace

// An upper bound, in practice, of the element nesting the parser will build: open tags minus
// close tags, leaving out void elements and those that close their open siblings (p, li, td, ...)
// since those never nest by themselves.
std::size_t estimated_html_depth(std::string_view html) {
  static const std::string_view kFlat[] = {"br",   "img", "hr",  "meta",  "link", "input", "wbr",
                                           "area", "base", "col", "embed", "param", "source",
                                           "track", "p",   "li",  "td",    "th",   "tr",    "option",
                                           "dt",   "dd"};
  std::size_t depth = 0, max = 0;
  for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
    if (i + 1 >= html.size()) break;
    if (html[i + 1] == '/') {
      if (depth > 0) --depth;
      continue;
    }
    if (!is_alpha(html[i + 1])) continue;
    const std::string name = lower_name_at(html, i + 1);
    bool flat = false;
    for (std::string_view f : kFlat) flat = flat || name == f;
    if (flat) continue;
    const std::size_t gt = html.find('>', i);
    if (gt != std::string_view::npos && gt > 0 && html[gt - 1] == '/') continue;
    max = std::max(max, ++depth);
  }
  return max;
}

std::string html_to_text(std::string_view html) { return to_text(html, false); }

std::string html_to_text_keeping_raw_text(std::string_view html) { return to_text(html, true); }

}  // namespace velmio::parse
