// The sanitiser walks gumbo's tree with an explicit stack (hostile nesting must not reach the
// call stack) and writes the kept nodes itself, so nothing the allow-list does not name can
// reach the output in any spelling: attribute values and text are written escaped, never copied.
#include "compose/html.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"
#include "parse/gumbo_defaults.h"
#include "base/utf8.h"
#include "parse/parse.h"

namespace velmio::compose {

namespace {

// Ordinary formatting tags that pass with their content.
constexpr std::array<std::string_view, 72> kTags = {
    "a",     "abbr",   "acronym", "area",    "article", "aside", "b",       "bdi",   "bdo",    "blockquote",
    "br",    "caption", "center", "cite",    "code",    "col",   "colgroup", "data", "dd",     "del",
    "details", "dfn",  "div",     "dl",      "dt",      "em",    "figcaption", "figure", "font", "footer",
    "h1",    "h2",     "h3",      "h4",      "h5",      "h6",    "header",  "hgroup", "hr",    "i",
    "img",   "ins",    "kbd",     "li",      "map",     "mark",  "nav",     "ol",    "p",      "pre",
    "q",     "rp",     "rt",      "ruby",    "s",       "samp",  "small",   "span",  "strike", "strong",
    "sub",   "summary", "sup",    "table",   "tbody",   "td",    "tfoot",   "th",    "thead",  "tr",
    "tt",    "u"};
constexpr std::array<std::string_view, 3> kMoreTags = {"ul", "var", "wbr"};

// Tags dropped with everything inside them: code, styles, embedded documents, forms' controls.
constexpr std::array<std::string_view, 20> kDroppedWhole = {
    "script", "style",  "title",    "head",   "template", "iframe",   "frame",  "frameset", "noframes", "noscript",
    "object", "embed",  "applet",   "svg",    "math",     "textarea", "select", "button",   "xmp",      "plaintext"};

// Attributes allowed on every tag.
constexpr std::array<std::string_view, 17> kEveryTag = {
    "style", "align", "valign", "bgcolor", "width", "height", "dir", "color", "face", "size", "border",
    "cellpadding", "cellspacing", "colspan", "rowspan", "lang", "title"};

struct TagAttr {
  std::string_view tag;
  std::string_view attr;
};
// Attributes a tag of its own may carry.
constexpr std::array<TagAttr, 16> kTagAttrs = {{{"a", "href"},
                                                {"a", "hreflang"},
                                                {"area", "href"},
                                                {"area", "alt"},
                                                {"area", "shape"},
                                                {"area", "coords"},
                                                {"bdo", "dir"},
                                                {"blockquote", "cite"},
                                                {"col", "span"},
                                                {"colgroup", "span"},
                                                {"del", "cite"},
                                                {"img", "src"},
                                                {"img", "alt"},
                                                {"ins", "cite"},
                                                {"ol", "start"},
                                                {"q", "cite"}}};

constexpr std::array<std::string_view, 6> kVoid = {"br", "img", "hr", "wbr", "col", "area"};
constexpr std::array<std::string_view, 5> kSchemes = {"http", "https", "mailto", "cid", "tel"};
constexpr std::string_view kKeptClass = "gmail_quote";
constexpr std::string_view kLinkRel = "noopener noreferrer";

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_url_attr(std::string_view attr) { return attr == "href" || attr == "src" || attr == "cite"; }

bool attr_allowed(std::string_view tag, std::string_view attr) {
  if (in(kEveryTag, attr)) return true;
  return std::any_of(kTagAttrs.begin(), kTagAttrs.end(), [&](const TagAttr& t) { return t.tag == tag && t.attr == attr; });
}

// The URL as a browser reads its scheme: leading and trailing controls and spaces gone, tabs and
// line breaks gone anywhere ("java\tscript:" is "javascript:" to a browser).
std::string url_as_read(std::string_view url) {
  std::string out;
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!out.empty() && blank(out.back())) out.pop_back();
  const auto first = std::find_if_not(out.begin(), out.end(), blank);
  out.erase(out.begin(), first);
  return out;
}

// Whether a URL may stand in the attribute: a relative URL, one of the allowed schemes, or a
// data: URL of an image/ type as an image's source. Mail with a data: link would open a page
// the sender wrote, so data: stays an image source only.
bool url_allowed(std::string_view tag, std::string_view attr, std::string_view value) {
  const std::string url = url_as_read(value);
  const std::size_t end = url.find_first_of(":/?#");
  if (end == std::string::npos || url[end] != ':') return true;  // relative
  const std::string scheme = ascii::lower(std::string_view(url).substr(0, end));
  if (scheme.empty()) return false;
  for (char c : scheme) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && c != '+' && c != '-' && c != '.') return false;
  }
  if (in(kSchemes, scheme)) return true;
  if (scheme == "data" && tag == "img" && attr == "src") {
    return ascii::lower(std::string_view(url).substr(end + 1, 6)) == "image/";
  }
  return false;
}

// The kept words of a class attribute: "gmail_quote" on div and blockquote, nothing elsewhere.
bool keeps_class(std::string_view tag, std::string_view value) {
  if (tag != "div" && tag != "blockquote") return false;
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t start = value.find_first_not_of(" \t\n\r\f", at);
    if (start == std::string_view::npos) break;
    std::size_t stop = value.find_first_of(" \t\n\r\f", start);
    if (stop == std::string_view::npos) stop = value.size();
    if (value.substr(start, stop - start) == kKeptClass) return true;
    at = stop;
  }
  return false;
}

std::string_view tag_name(const GumboElement& e) {
  if (e.tag_namespace != GUMBO_NAMESPACE_HTML) return {};
  if (e.tag == GUMBO_TAG_UNKNOWN) return {};
  return gumbo_normalized_tagname(e.tag);
}

void write_start(std::string& out, std::string_view tag, const GumboElement& e) {
  out += '<';
  out += tag;
  for (unsigned i = 0; i < e.attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
    const std::string name = ascii::lower(a->name);
    const std::string_view value = a->value;
    if (name == "class") {
      if (keeps_class(tag, value)) {
        out += " class=\"";
        out += kKeptClass;
        out += '"';
      }
      continue;
    }
    if (name == "rel" || !attr_allowed(tag, name)) continue;
    if (is_url_attr(name) && !url_allowed(tag, name, value)) continue;
    out += ' ';
    out += name;
    out += "=\"";
    out += escape_html(value);
    out += '"';
  }
  if (tag == "a") {
    out += " rel=\"";
    out += kLinkRel;
    out += '"';
  }
  out += '>';
}

// HTML nested too deep to parse safely keeps its text only, each line a line of HTML.
std::string flattened(std::string_view html) { return text_as_html(parse::html_to_text(html)); }

}  // namespace

std::string text_as_html(std::string_view text) {
  std::string out;
  for (char c : escape_html(text)) {
    if (c == '\n') out += "<br>";
    else out += c;
  }
  return out;
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string clean_html(std::string_view html_in) {
  // gumbo reads UTF-8; other bytes are repaired first.
  std::string repaired;
  const std::string_view html =
      utf8::is_valid(html_in) ? html_in : std::string_view(repaired = parse::valid_utf8(html_in));
  if (parse::estimated_html_depth(html) > parse::kMaxHtmlDepth) return flattened(html);
  GumboOptions options = parse::gumbo_defaults();
  options.max_errors = 0;  // the error list is never read
  std::unique_ptr<GumboOutput, parse::GumboFree> doc(gumbo_parse_with_options(&options, html.data(), html.size()));
  if (!doc) return flattened(html);

  std::string out;
  out.reserve(html.size());
  // (node, the end tag to write when leaving it; empty: entering)
  struct Step {
    const GumboNode* node;
    std::string_view closing;
    bool leaving;
  };
  std::vector<Step> stack{{doc->root, {}, false}};
  const auto push_children = [&stack](const GumboVector& kids) {
    for (unsigned k = kids.length; k > 0; --k) stack.push_back({static_cast<const GumboNode*>(kids.data[k - 1]), {}, false});
  };
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    if (step.leaving) {
      out += "</";
      out += step.closing;
      out += '>';
      continue;
    }
    const GumboNode* n = step.node;
    switch (n->type) {
      case GUMBO_NODE_DOCUMENT:
        push_children(n->v.document.children);
        continue;
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        out += escape_html(n->v.text.text);
        continue;
      case GUMBO_NODE_ELEMENT:
        break;
      default:  // comments and templates
        continue;
    }
    const GumboElement& e = n->v.element;
    const std::string_view tag = tag_name(e);
    const bool foreign = e.tag_namespace != GUMBO_NAMESPACE_HTML;
    if (foreign || in(kDroppedWhole, tag)) continue;
    if (!in(kTags, tag) && !in(kMoreTags, tag)) {
      push_children(e.children);  // html, body, form, unknown tags: their content alone
      continue;
    }
    write_start(out, tag, e);
    if (in(kVoid, tag)) continue;
    stack.push_back({n, tag, true});
    push_children(e.children);
  }
  return out;
}

}  // namespace velmio::compose

namespace velmio::sequences {

std::string text_to_html(std::string_view text) {
  constexpr std::string_view kBreak = "\n\n";
  std::string out;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(kBreak, from);
    const std::string_view piece = text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    out += "<p>";
    out += compose::text_as_html(text::trim(piece));
    out += "</p>";
    if (at == std::string_view::npos) break;
    from = at + kBreak.size();
  }
  return out;
}

}  // namespace velmio::sequences
