// What a body yields: see derived.h.
#include "classify/derived.h"

#include "base/ascii.h"
#include "classify/facts.h"
#include "classify/spam.h"
#include "parse/parse.h"

namespace velmio::derived {

BodyDerived of_body(const Body& body, std::optional<std::string_view> way_out_sender) {
  BodyDerived d;
  // Without HTML the text is not made from markup: it keeps what looks like a tag, as the reader does.
  if (body.text) d.snippet = body.html ? parse::snippet(*body.text) : parse::plain_snippet(*body.text);
  d.facts = facts_of(body.html);
  if (way_out_sender) d.way_out = way_out_of(body.html, *way_out_sender);
  return d;
}

std::vector<facts::Fact> facts_of(const std::optional<std::string>& html) {
  if (!html || html->find("ld+json") == std::string::npos) return {};
  return facts::facts_in(*html);
}

std::optional<std::string> way_out_of(const std::optional<std::string>& html, std::string_view sender) {
  // The cheap test first: most bodies never mention it, and reading the HTML is not cheap.
  if (!html || ascii::lower(*html).find("unsubscribe") == std::string::npos) return std::nullopt;
  return spam::unsubscribe_in_body(*html, sender);
}

std::optional<TextRedone> text_redone(const std::string& html, const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string now = parse::html_to_text(html);
  if (now == *text || parse::html_to_text_keeping_raw_text(html) != *text) return std::nullopt;
  std::string preview = parse::snippet(now);
  return TextRedone{std::move(now), std::move(preview)};
}

}  // namespace velmio::derived
