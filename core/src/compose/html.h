// The HTML tools of composing: the one sanitiser of HTML that composing keeps or sends (the
// editor's HTML, quoted mail, saved signatures, drafts found on the server) and the one escaper
// of text put into HTML. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmio::compose {

// The HTML with only an allow-list left: ordinary formatting tags (plus font and center) with
// their own attributes, the layout attributes allowed on every tag, link and source URLs of the
// schemes http, https, mailto, cid and tel (or relative), a data: URL only as an image's source
// of an image/ type, the class "gmail_quote" only on div and blockquote, and rel
// "noopener noreferrer" on every link. Scripts, styles, comments, event attributes, forms,
// frames, objects and embeds never pass. Written back as HTML text (the body's content alone).
std::string clean_html(std::string_view html);

// The text with "&", "<", ">" and the double quote escaped, in that order; single quotes stay.
std::string escape_html(std::string_view text);

// Plain text as HTML: escaped, each line break "<br>".
std::string text_as_html(std::string_view text);

}  // namespace velmio::compose

namespace velmio::sequences {

// A follow-up's text as the HTML of its email: one "<p>" per piece between blank lines (every
// "\n\n"; empty pieces kept), each piece trimmed and escaped, its line breaks "<br>".
std::string text_to_html(std::string_view text);

}  // namespace velmio::sequences
