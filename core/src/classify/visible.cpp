// The visible text of HTML; see visible.h.
//
// Colours are held as 0xrrggbb inside the Reader: the mapping to the "#rrggbb" text of `colour` is
// one to one, so comparing numbers is comparing the normal forms.
#include "classify/visible.h"

#include "base/ascii.h"
#include "base/text.h"
#include "base/utf8.h"
#include "parse/parse.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <limits>

namespace velmio::visible {

namespace {

using parse::AfterStartTag;

// What the Reader knows about an element by its name.
enum Kind : unsigned {
  kLineBreak = 1u << 0,  // starts and ends a line
  kVoid = 1u << 1,       // never pushed: it has no contents or end tag
  kHiddenByName = 1u << 2,
  kRcdata = 1u << 3,  // contents read as the tokenizer's RCDATA, RAWTEXT or script data
  kRawtext = 1u << 4,
  kScript = 1u << 5,
};
struct Element {
  std::string_view name;
  unsigned kind;
};
// Sorted by name for the binary search.
constexpr Element kElements[] = {
    {"area", kVoid},          {"article", kLineBreak},   {"base", kVoid},
    {"blockquote", kLineBreak}, {"br", kLineBreak | kVoid}, {"center", kLineBreak},
    {"col", kVoid},           {"dd", kLineBreak},        {"div", kLineBreak},
    {"dt", kLineBreak},       {"embed", kVoid},          {"footer", kLineBreak},
    {"h1", kLineBreak},       {"h2", kLineBreak},        {"h3", kLineBreak},
    {"h4", kLineBreak},       {"h5", kLineBreak},        {"h6", kLineBreak},
    {"head", kHiddenByName},  {"header", kLineBreak},    {"hr", kLineBreak | kVoid},
    {"iframe", kRawtext},     {"img", kVoid},            {"input", kVoid},
    {"li", kLineBreak},       {"link", kVoid},           {"meta", kVoid},
    {"noembed", kRawtext},    {"noframes", kRawtext},    {"noscript", kHiddenByName | kRawtext},
    {"object", kHiddenByName}, {"ol", kLineBreak},       {"p", kLineBreak},
    {"param", kVoid},         {"pre", kLineBreak},       {"script", kHiddenByName | kScript},
    {"section", kLineBreak},  {"source", kVoid},         {"style", kHiddenByName | kRawtext},
    {"svg", kHiddenByName},   {"table", kLineBreak},     {"template", kHiddenByName},
    {"textarea", kRcdata},    {"title", kHiddenByName | kRcdata}, {"tr", kLineBreak},
    {"track", kVoid},         {"ul", kLineBreak},        {"wbr", kVoid},
    {"xmp", kRawtext},
};
static_assert(std::is_sorted(std::begin(kElements), std::end(kElements),
                             [](const Element& a, const Element& b) { return a.name < b.name; }));

unsigned kind_of(std::string_view name) {
  const auto* it = std::lower_bound(std::begin(kElements), std::end(kElements), name,
                                    [](const Element& e, std::string_view n) { return e.name < n; });
  return it != std::end(kElements) && it->name == name ? it->kind : 0;
}

// CSS and HTML attribute values separate their words with ASCII white space.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < s.size();) {
    while (i < s.size() && is_space(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// The number a value starts with: the longest prefix of digits and dots, read as a decimal
// number; none when there is no such prefix or it does not read ("1.2.3", "."). A prefix too long
// for a double reads as infinity when its integer part is not zero, else as zero.
std::optional<double> leading_number(std::string_view value) {
  std::size_t n = 0;
  while (n < value.size() && ((value[n] >= '0' && value[n] <= '9') || value[n] == '.')) ++n;
  if (n == 0) return std::nullopt;
  const std::string_view prefix = value.substr(0, n);
  double number = 0;
  const auto [end, error] = std::from_chars(prefix.data(), prefix.data() + n, number, std::chars_format::fixed);
  if (end != prefix.data() + n) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    const std::string_view whole = prefix.substr(0, prefix.find('.'));
    const bool large = whole.find_first_not_of('0') != std::string_view::npos;
    return large ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (error != std::errc()) return std::nullopt;
  return number;
}

bool starts_with_zero(std::optional<std::string_view> value) {
  if (!value) return false;
  const auto number = leading_number(*value);
  return number && *number == 0;
}

// Off the page: a value of -500 or less (in any unit) moves the text out of every window.
bool far_negative(std::optional<std::string_view> value) {
  if (!value || value->empty() || value->front() != '-') return false;
  const auto number = leading_number(value->substr(1));
  return number && *number >= 500;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A whole number 0-255 with an optional "+", as the parts of rgb() are read.
std::optional<std::uint32_t> channel(std::string_view part) {
  part = ascii::trim(part);
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    if (n > 255) return std::nullopt;
  }
  return n;
}

std::optional<std::uint32_t> rgb_of(std::string_view text) {
  const std::string t = ascii::lower(ascii::trim(text));
  if (t.empty()) return std::nullopt;
  if (t == "white") return 0xFFFFFF;
  if (t == "black") return 0x000000;
  if (t.front() == '#') {
    std::size_t n = 1;
    while (n < t.size() && hex_digit(t[n]) >= 0) ++n;
    const std::string_view digits = std::string_view(t).substr(1, n - 1);
    std::uint32_t rgb = 0;
    if (digits.size() == 3) {
      for (char c : digits) rgb = rgb << 8 | static_cast<std::uint32_t>(hex_digit(c) * 0x11);
      return rgb;
    }
    if (digits.size() == 6) {
      for (char c : digits) rgb = rgb << 4 | static_cast<std::uint32_t>(hex_digit(c));
      return rgb;
    }
    return std::nullopt;
  }
  std::string_view rest = t;
  if (rest.starts_with("rgb(")) rest.remove_prefix(4);
  else if (rest.starts_with("rgba(")) rest.remove_prefix(5);
  else return std::nullopt;
  while (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
  std::uint32_t rgb = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos && i < 2) return std::nullopt;
    const auto value = channel(rest.substr(0, comma));
    if (!value) return std::nullopt;
    rgb = rgb << 8 | *value;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return rgb;
}

std::optional<std::uint32_t> rgb_of(std::optional<std::string_view> text) {
  return text ? rgb_of(*text) : std::nullopt;
}

// The first word of a background value that reads as a colour.
std::optional<std::uint32_t> background_of(std::string_view value) {
  for (std::string_view word : words_of(value)) {
    if (auto rgb = rgb_of(word)) return rgb;
  }
  return std::nullopt;
}

// The result's line rules over the collected text.
std::string tidy(std::string_view collected) {
  std::string out;
  bool kept = false, last_empty = false;
  for (std::string_view line : text::lines_of(collected)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> words = text::split_white_space(line);
    if (words.empty()) {
      if (kept && !last_empty) out += '\n', last_empty = true;
      continue;
    }
    if (kept) out += '\n';
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) out += ' ';
      out += words[i];
    }
    kept = true, last_empty = false;
  }
  if (last_empty) out.pop_back();  // an empty last line ends in the line feed before it
  return out;
}

}  // namespace

std::optional<std::string_view> declared(std::string_view style, std::string_view property) {
  std::size_t start = 0;
  while (start <= style.size()) {
    const std::size_t end = std::min(style.find(';', start), style.size());
    const std::string_view declaration = style.substr(start, end - start);
    const std::size_t colon = declaration.find(':');
    if (colon != std::string_view::npos && ascii::trim(declaration.substr(0, colon)) == property) {
      std::string_view value = ascii::trim(declaration.substr(colon + 1));
      constexpr std::string_view kImportant = "!important";
      while (value.ends_with(kImportant)) value = ascii::trim(value.substr(0, value.size() - kImportant.size()));
      return value;
    }
    start = end + 1;
  }
  return std::nullopt;
}

bool hides(std::string_view style) {
  const auto value = [&](std::string_view property) { return declared(style, property); };
  if (value("display") == "none") return true;
  if (value("visibility") == "hidden") return true;
  if (starts_with_zero(value("font-size"))) return true;
  if (starts_with_zero(value("opacity"))) return true;
  if (value("color") == "transparent") return true;
  // A zero height alone still shows what overflows it.
  if ((starts_with_zero(value("max-height")) || starts_with_zero(value("height"))) && value("overflow") == "hidden") {
    return true;
  }
  constexpr std::string_view kOffsets[] = {"left", "top", "text-indent", "margin-left"};
  return std::any_of(std::begin(kOffsets), std::end(kOffsets), [&](std::string_view p) { return far_negative(value(p)); });
}

std::optional<std::string> colour(std::string_view text) {
  const auto rgb = rgb_of(text);
  if (!rgb) return std::nullopt;
  char out[8];
  std::snprintf(out, sizeof out, "#%06x", static_cast<unsigned>(*rgb));
  return std::string(out);
}

std::optional<std::string_view> attr(std::span<const parse::HtmlAttribute> attributes, std::string_view name) {
  for (const parse::HtmlAttribute& a : attributes) {
    if (a.name == name) return a.value;
  }
  return std::nullopt;
}

void Reader::end_line() {
  if (text_.empty() || text_.back() != '\n') text_ += '\n';
}

AfterStartTag Reader::start_tag(const parse::HtmlStartTag& tag) {
  const auto attribute = [&](std::string_view name) { return attr(tag.attributes, name); };
  const unsigned kind = kind_of(tag.name);
  const std::string style = ascii::lower(attribute("style").value_or(""));
  const Entry* parent = stack_.empty() ? nullptr : &stack_.back();

  auto background_value = declared(style, "background-color");
  if (!background_value) background_value = declared(style, "background");
  std::optional<Rgb> background = background_value ? background_of(*background_value) : std::nullopt;
  if (!background) background = rgb_of(attribute("bgcolor"));
  if (!background && parent && parent->background != kNoColour) background = parent->background;

  std::optional<Rgb> text_colour = rgb_of(declared(style, "color"));
  if (!text_colour) text_colour = rgb_of(attribute("color"));
  if (!text_colour && parent && parent->text_colour != kNoColour) text_colour = parent->text_colour;

  bool class_hidden = false;
  if (const auto classes = attribute("class"); classes && !hidden_classes_.empty()) {
    for (std::string_view c : words_of(*classes)) {
      if (hidden_classes_.contains(c)) class_hidden = true;
    }
  }

  const bool parent_hidden = parent && parent->hidden;
  const bool hidden = parent_hidden || (kind & kHiddenByName) || attribute("hidden") || (!style.empty() && hides(style)) || class_hidden ||
                      (background && text_colour && *background == *text_colour);

  // A hidden line-break element still breaks the line of the text around it.
  if ((kind & kLineBreak) && !parent_hidden) end_line();
  if ((kind & kVoid) || tag.self_closing) return AfterStartTag::Continue;

  auto& positions = *open_.try_emplace(tag.name).first;
  positions.second.push_back(stack_.size());
  stack_.push_back(Entry{&positions, background.value_or(kNoColour), text_colour.value_or(kNoColour), hidden});
  if (kind & kRcdata) return AfterStartTag::Rcdata;
  if (kind & kRawtext) return AfterStartTag::Rawtext;
  if (kind & kScript) return AfterStartTag::ScriptData;
  return AfterStartTag::Continue;
}

void Reader::end_tag(std::string_view name) {
  if (name == "style") read_style_sheet();
  const auto found = open_.find(name);
  if (found == open_.end() || found->second.empty()) return;
  const std::size_t at = found->second.back();
  while (stack_.size() > at) {
    stack_.back().name->second.pop_back();
    stack_.pop_back();
  }
  if ((kind_of(name) & kLineBreak) && (stack_.empty() || !stack_.back().hidden)) end_line();
}

void Reader::characters(std::string_view text) {
  std::string* out = &text_;
  if (!stack_.empty() && stack_.back().name->first == "style") out = &style_;
  else if (!stack_.empty() && stack_.back().hidden) return;
  // NUL reaches here only from plain text, where a browser drops it.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nul = std::min(text.find('\0', at), text.size());
    out->append(text.substr(at, nul - at));
    at = nul + 1;
  }
}

// A style sheet read just far enough to learn which class names it hides: simple selectors of a
// class ("x.promo", ".promo") whose declarations hide. Anything with a combinator, pseudo-class,
// attribute, id or at-rule is left alone: it would need a tree to apply.
void Reader::read_style_sheet() {
  const std::string_view sheet = style_;
  for (std::size_t start = 0; start <= sheet.size();) {
    const std::size_t close = std::min(sheet.find('}', start), sheet.size());
    const std::string_view piece = sheet.substr(start, close - start);
    start = close + 1;
    const std::size_t open = piece.find('{');
    if (open == std::string_view::npos || !hides(ascii::lower(piece.substr(open + 1)))) continue;
    std::string_view selectors = piece.substr(0, open);
    for (std::size_t from = 0; from <= selectors.size();) {
      const std::size_t comma = std::min(selectors.find(',', from), selectors.size());
      const std::string_view selector = ascii::trim(selectors.substr(from, comma - from));
      from = comma + 1;
      const bool simple = std::none_of(selector.begin(), selector.end(), [](char c) {
        return is_space(c) || std::string_view(":>[#+@~").find(c) != std::string_view::npos;
      });
      const std::size_t dot = selector.rfind('.');
      if (simple && dot != std::string_view::npos && dot + 1 < selector.size()) {
        hidden_classes_.emplace(selector.substr(dot + 1));
      }
    }
  }
  style_.clear();
}

std::string visible_text(std::string_view html) {
  Reader reader;
  parse::tokenize_html(html, reader);
  const std::string& collected = reader.collected();
  return tidy(utf8::is_valid(collected) ? std::string_view(collected) : parse::valid_utf8(collected));
}

}  // namespace velmio::visible
