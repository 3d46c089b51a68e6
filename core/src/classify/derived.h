// What a fetched body yields for the store beyond itself, worked out before the store writes it:
// the list preview, the structured facts and an unsubscribe link. The body save, the body fetch
// of a single message and the back-fills of older bodies all use these, so a body gives the same
// rows whichever way it arrives.
//
// Pure: no failure; any thread may call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/derived.h"
#include "model/model.h"

namespace velmio::derived {

// The preview, facts and unsubscribe link of one body. The link is looked for only with the
// message's sender address (`way_out_sender`): none when the store would not take one for it.
BodyDerived of_body(const Body& body, std::optional<std::string_view> way_out_sender = std::nullopt);

// The facts of the HTML; none without HTML or when it never says "ld+json".
std::vector<facts::Fact> facts_of(const std::optional<std::string>& html);

// The unsubscribe link of the HTML for mail from `sender` (spam::unsubscribe_in_body); none
// without HTML or when it never says "unsubscribe" (any ASCII case).
std::optional<std::string> way_out_of(const std::optional<std::string>& html, std::string_view sender);

// The text and preview that the body save makes now from a body's HTML, for a stored text made
// from that HTML while the raw text of iframe, noscript, noframes, xmp and plaintext still showed
// (a script wrapped in an iframe previewed as its source). None when the stored text did not come
// from this HTML that way (a plain-text part of its own, say) or reads the same now.
std::optional<TextRedone> text_redone(const std::string& html, const std::optional<std::string>& text);

}  // namespace velmio::derived
