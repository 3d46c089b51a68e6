// The body of a message that goes out: the plain text and the styled HTML as alternatives,
// pictures pasted into the editor as inline parts beside the HTML, and the draft's files as
// attachments. The text rules here are pure; `body_tree` builds the MIME entity with GMime.
//
// What this does not do: read settings or attachment files (the engine hands in their values and
// bytes), write headers (compose/head.h) or protect the body with OpenPGP. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parse/gobject.h"

typedef struct _GMimePart GMimePart;  // NOLINT: the C library's own name for the type

namespace velmio::compose {

// A message's attachments and inline pictures together: most mail providers refuse anything
// larger (25 MiB).
inline constexpr std::uint64_t kMaxMessageBytes = 26'214'400;

// A picture taken out of the HTML: its content id (without angle brackets), its MIME type
// ("image/" and the subtype) and its decoded bytes.
struct InlineImage {
  std::string content_id;
  std::string mime;
  std::string bytes;
};

struct ExtractedImages {
  std::string html;
  std::vector<InlineImage> images;
};

// One attachment as it goes out: the name it is shown under, its MIME type as the draft keeps
// it (read by `content_type`) and its bytes.
struct AttachmentFile {
  std::string name;
  std::string mime;
  std::string bytes;
};

// What the body is made of.
struct BodyParts {
  std::string text;      // the plain-text alternative
  std::string html;      // the whole HTML document, its pictures already "cid:" links
  std::vector<InlineImage> images;
  std::vector<AttachmentFile> attachments;
};

// The domain part of an address: the text after its last "@", the whole address without one.
std::string_view mail_domain(std::string_view email);

// The editor's HTML with mail-friendly paragraph spacing, three replacements over the whole text
// in this order: "<p></p>" becomes a margin-0 paragraph holding a line break, every "<p>" gets a
// margin-0 style, and a paragraph styled with "text-align" keeps its alignment with margin 0.
std::string email_spacing(std::string_view html);

// The text style of the HTML body for the "font" and "font_size" settings: the font's family
// (the system stack for a value that is none of "georgia", "courier", "arial" and "times") and
// the size in pixels as given.
std::string body_style(std::string_view font, std::string_view size);

// The HTML document around the body and the quote, with the text style on its one division.
std::string html_document(std::string_view style, std::string_view body_html, std::string_view quoted_html);

// The plain-text alternative: the typed text without white space at its end and, when there is a
// quote, one empty line and the quote.
std::string body_text(std::string_view text, std::string_view quoted_text);

// Pictures pasted as data links taken out of the HTML: each source written exactly as
// src="data:image/{png|jpg|jpeg|gif|webp};base64,{standard base64}" becomes src="cid:{id}", where
// id is 24 random lower-case hex characters, "@" and `domain`. Every other data link (an SVG, bad
// base64, no closing quote, another quoting) stays as it is.
ExtractedImages extract_inline_images(std::string_view html, std::string_view domain);

// The MIME content type `text` spells: the text without white space at its ends when it starts
// with a type and a subtype of token characters ("image/png", "text/plain; charset=utf-8"; the
// parameters are read by GMime when the part is built); "application/octet-stream" for anything
// else, text holding a control character or a byte beyond ASCII included.
std::string content_type(std::string_view text);

// The body tree: a multipart/alternative of the text ("text/plain; charset=utf-8") and then the
// HTML ("text/html; charset=utf-8", or a multipart/related of it and one inline part per
// picture), inside a multipart/mixed followed by one attachment part per file when there are
// files. Pictures and files go in base64, so their bytes arrive unchanged; text lines are written
// with CR LF. The caller owns the entity.
parse::GPtr<GMimeObject> body_tree(const BodyParts& parts);

// A text part of the given type ("text/plain; charset=utf-8"): its line ends made canonical, 7bit
// when every line is short ASCII, quoted-printable otherwise.
parse::GPtr<GMimePart> text_part(std::string_view mime, std::string_view text);

}  // namespace velmio::compose
