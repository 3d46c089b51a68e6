// The text a reader would actually see in an HTML body: what spam checks, the assistant,
// translation and the other readers of a message body work on, so that words the message hides
// from the eye (invisible elements, text coloured like its background, text pushed off the page,
// style sheets, scripts) cannot steer them.
//
// The HTML is not built into a document tree: it runs through parse/html_tokenizer.h, and the
// `Reader` keeps its own stack of open elements and decides per element whether its text shows.
// The same HTML always gives exactly the same text (word counts, prompts and comparisons are built
// on it), and any input, however broken or hostile, gives a result.
//
// Cost: one pass of the tokenizer over the body and one over the collected text; each start tag
// reads only its own attributes and style and the top of the stack, and an end tag finds its
// element through a stack per tag name, so hostile nesting and stray end tags stay linear. Memory:
// the collected text, the stack (a few dozen bytes an open element) and the hidden class names,
// each bounded by the input's length.
//
// All functions are pure and may be called from several threads at once; a Reader is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "parse/html_tokenizer.h"

namespace velmio::visible {

// The plain text a reader would see in `html`: the Reader's collected text cut into lines at
// line feeds, white space runs in each line collapsed to one space and trimmed, no empty line at
// the start and never two in a row, the whole trimmed. Never fails. Ill-formed UTF-8 in the input
// reads as U+FFFD, so the result is always valid UTF-8.
std::string visible_text(std::string_view html);

// Whether an inline style (already lower-cased) hides its element: display none, visibility
// hidden, a zero font size or opacity, a transparent colour, a zero (max-)height with overflow
// hidden, or left, top, text-indent or margin-left at -500 or less.
bool hides(std::string_view style);

// A colour in the normal form "#rrggbb" (lower-case hexadecimal): "white", "black", "#abc",
// "#aabbcc", "rgb(r,g,b)" and "rgba(r,g,b,a)" with whole numbers 0-255; none for anything else.
std::optional<std::string> colour(std::string_view text);

// The value of the first declaration of exactly `property` in a style ("a:b;c:d"), trimmed, with
// "!important" taken off its end; none when the style does not declare it. A view into `style`.
std::optional<std::string_view> declared(std::string_view style, std::string_view property);

// The value of the first attribute named exactly `name`; a view into `attributes`.
std::optional<std::string_view> attr(std::span<const parse::HtmlAttribute> attributes, std::string_view name);

// Receives the tokenizer's tokens and collects the visible characters. Created empty for each
// body; comments, doctypes and NUL characters are dropped.
class Reader final : public parse::HtmlTokenReceiver {
 public:
  // Answers with the text state that the element's contents are read in (title and textarea:
  // RCDATA; style, xmp, iframe, noembed, noframes and noscript: RAWTEXT; script: script data),
  // except for a self-closing tag, which opens nothing.
  parse::AfterStartTag start_tag(const parse::HtmlStartTag& tag) override;
  void end_tag(std::string_view name) override;
  void characters(std::string_view text) override;

  // The characters collected so far, with the line feeds that line-break elements add.
  const std::string& collected() const { return text_; }

 private:
  using Rgb = std::uint32_t;  // a colour as 0xrrggbb; colours equal exactly when their texts do
  // Tag and class names are looked up by view, without a copy.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Positions = std::unordered_map<std::string, std::vector<std::size_t>, NameHash, std::equal_to<>>;
  static constexpr Rgb kNoColour = 1u << 24;
  // 16 bytes: hostile mail can open a million elements.
  struct Entry {
    Positions::value_type* name;  // the tag name with the stack positions of its open elements
    std::uint64_t background : 25;   // an Rgb or kNoColour
    std::uint64_t text_colour : 25;  // an Rgb or kNoColour
    std::uint64_t hidden : 1;
  };

  void end_line();
  void read_style_sheet();

  std::deque<Entry> stack_;  // grows without moving what it holds
  Positions open_;  // per tag name, where its open elements sit in stack_, innermost last
  std::string text_;
  std::string style_;  // the text of style elements since the last style end tag
  std::unordered_set<std::string, NameHash, std::equal_to<>> hidden_classes_;
};

}  // namespace velmio::visible
