// Finding a mailing list's way out in a body, for mail whose headers carried none. The body is
// parsed with gumbo so that only real anchors count, and their visible text (not an attribute or
// a comment) has to say "unsubscribe".
#include "classify/spam.h"
#include "base/ascii.h"
#include "parse/gumbo_defaults.h"

#include <gumbo.h>

#include <memory>

namespace velmio::spam {

namespace {

// Hostile HTML nests deeply; real mail stays far below this.
constexpr int kMaxDepth = 256;

void visible_text(const GumboNode* node, std::string& out, int depth) {
  if (depth > kMaxDepth) return;
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
    out += node->v.text.text;
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const GumboElement& el = node->v.element;
  if (el.tag == GUMBO_TAG_SCRIPT || el.tag == GUMBO_TAG_STYLE) return;
  for (unsigned i = 0; i < el.children.length; ++i)
    visible_text(static_cast<const GumboNode*>(el.children.data[i]), out, depth + 1);
}

bool usable_link(std::string_view href) {
  const std::string lower = ascii::lower(href.substr(0, 8));
  return lower.starts_with("https://") || lower.starts_with("http://") || lower.starts_with("mailto:");
}

std::optional<std::string> find_anchor(const GumboNode* node, int depth) {
  if (depth > kMaxDepth || node->type != GUMBO_NODE_ELEMENT) return std::nullopt;
  const GumboElement& el = node->v.element;
  if (el.tag == GUMBO_TAG_A) {
    const GumboAttribute* href = gumbo_get_attribute(&el.attributes, "href");
    if (href) {
      std::string text;
      visible_text(node, text, depth);
      std::string_view link = href->value;
      while (!link.empty() && (link.front() == ' ' || link.front() == '\t' || link.front() == '\n')) link.remove_prefix(1);
      while (!link.empty() && (link.back() == ' ' || link.back() == '\t' || link.back() == '\n')) link.remove_suffix(1);
      if (ascii::lower(text).find("unsubscribe") != std::string::npos && usable_link(link)) return std::string(link);
    }
  }
  for (unsigned i = 0; i < el.children.length; ++i)
    if (auto found = find_anchor(static_cast<const GumboNode*>(el.children.data[i]), depth + 1)) return found;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unsubscribe_in_body(std::string_view html, std::string_view /*sender*/) {
  std::unique_ptr<GumboOutput, parse::GumboFree> doc(gumbo_parse_with_options(&parse::gumbo_defaults(), html.data(), html.size()));
  if (!doc) return std::nullopt;
  return find_anchor(doc->root, 0);
}

}  // namespace velmio::spam
