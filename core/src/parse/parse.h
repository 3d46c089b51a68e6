// Reading raw Internet messages (RFC 5322 with MIME): the header facts the sync stores and threads,
// a message's body (plain text, HTML, attachment list), one attachment's bytes, an invitation's
// calendar text, and the preview helper of thread lists.
//
// Every function here is pure and never fails: it takes bytes or text, returns values, touches no
// store or network, and gives empty values for what cannot be read. Every text returned is valid
// UTF-8 (invalid bytes of the mail become U+FFFD here, so later columns and JSON can rely on it).
// MIME structure, transfer encodings, character sets and encoded words are read with GMime; HTML
// is read with gumbo. All functions are safe to call from several threads at once.
//
// Hostile input is bounded by the named limits below: nesting depth, part count and the size of
// HTML turned into text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/derived.h"
#include "model/model.h"

namespace velmio {

// One attachment fetched again from the raw message.
struct AttachmentData {
  std::string name;                 // exactly as AttachmentInfo::name
  std::string mime;                 // exactly as AttachmentInfo::mime
  std::vector<std::uint8_t> bytes;  // the decoded content
  bool operator==(const AttachmentData&) const = default;
};

namespace parse {

// Embedded images of one message together: keeps a body's HTML (stored in the database and sent
// to the page) within a few MiB however many pictures a message carries.
inline constexpr std::uint64_t kInlineImageBudgetBytes = 3'145'728;
// A preview's length in Unicode characters.
inline constexpr std::size_t kSnippetChars = 300;
// MIME nesting we follow. Real mail stays below 10 levels; hostile mail can nest thousands of
// multiparts to exhaust the stack of a recursive reader. Deeper parts are not read.
inline constexpr unsigned kMaxMimeDepth = 32;
// MIME containers (multiparts and enclosed messages) a message may open before it is read as
// plain text instead. The MIME reader recurses into each container and checks every "--" line
// against every open boundary, so hostile nesting costs stack and time in proportion; real mail,
// forwarded chains and digests included, opens a few dozen.
inline constexpr std::size_t kMaxMimeContainers = 256;
// Leaf parts we look at in one message: a body with more is hostile or broken, and each part
// costs a record and a decode.
inline constexpr std::size_t kMaxMimeParts = 2'000;
// HTML turned into text is cut at this size: the text of the largest real newsletters fits, and
// the HTML tree built for it stays a few times this size.
inline constexpr std::size_t kMaxHtmlToTextBytes = 4u << 20;
// Element nesting the HTML-to-text walk accepts before it falls back to stripping tags: the HTML
// library frees its tree recursively, so hostile nesting must not reach it.
inline constexpr std::size_t kMaxHtmlDepth = 2'000;

// Raw header section (or a whole message) to its header facts. Addresses are taken as written:
// names and addresses are neither trimmed, re-cased nor validated. Unreadable input gives the
// empty record. Raw 8-bit header bytes that are not UTF-8 are read in the charset the message
// declares for its text (the root Content-Type), else as windows-1252.
ParsedHeaders parse_headers(std::string_view raw);

// The header section of a whole message: everything up to and including the first empty line
// (the whole input when there is none).
std::string_view header_section(std::string_view raw);

// Whole raw message to its body: `text` is the plain-text rendition (HTML-only mail rendered as
// text), `html` the HTML rendition when the message has one (plain-text mail gets none), and
// `attachments` lists every attachment in MIME order with `part` = its index, counting from 0.
// Inline images of the HTML (cid: references to gif/jpg/jpeg/png/webp attachments) are embedded
// as data URLs up to kInlineImageBudgetBytes per message and marked `inline_`. `pgp` is none.
// Text is converted from its declared charset; unlabeled text that is not UTF-8 is read as
// windows-1252. When the input cannot be read as MIME at all (or opens more than
// kMaxMimeContainers containers), `text` is the input itself (invalid UTF-8 replaced) and there
// is no HTML and no attachment.
Body parse_body(std::string_view raw);

// The decoded text of the message's own plain-text part (the first text part that is not HTML);
// none for HTML-only mail, mail without text, and input that cannot be read as MIME.
std::optional<std::string> plain_text_part(std::string_view raw);

// The attachment at `index` in the order of parse_body's list, with its decoded bytes; none when
// the message cannot be read or has no attachment at that index.
std::optional<AttachmentData> attachment_part(std::string_view raw, std::uint32_t index);

// The decoded content of the message's first text/calendar part (root part included, parts of
// attached messages not searched), as UTF-8 text; none when there is none.
std::optional<std::string> calendar_part(std::string_view raw);

// The text with each of the common HTML tags (p, div, br, a, b, table, img, style, ...) replaced
// by one space; comments, doctype, unknown tags and a lone "<" stay. Entities are not decoded.
std::string without_tags(std::string_view text);

// The list preview of a body text: tags out, quoted (">") and empty lines dropped, lines joined
// by single spaces, web links dropped, at most kSnippetChars Unicode characters.
std::string snippet(std::string_view text);
// The same preview of the text of a body without HTML: the text is the sender's own words, shown
// as written in the reader, so what looks like a tag ("<img src=x>") stays in the preview too.
std::string plain_snippet(std::string_view text);

// The text as valid UTF-8: every invalid sequence (maximal subpart) becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);

// HTML to readable plain text: block elements start lines, entities decoded, script and style
// dropped (and the raw text of iframe, noscript, noframes, xmp and plaintext), white space
// collapsed outside <pre>.
std::string html_to_text(std::string_view html);

// html_to_text as it read HTML while it still kept the raw text of iframe, noscript, noframes, xmp
// and plaintext: the text stored for HTML-only mail then. Only for telling which stored texts came
// from their HTML and need making again.
std::string html_to_text_keeping_raw_text(std::string_view html);

// An upper bound, in practice, of the element nesting gumbo builds for `html` (whose tree it
// frees recursively): callers that parse HTML themselves compare it with kMaxHtmlDepth first.
std::size_t estimated_html_depth(std::string_view html);

}  // namespace parse
}  // namespace velmio
