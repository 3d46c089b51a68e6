// The body of an outgoing message. Text parts are handed to GMime with bare line feeds and
// written with CR LF by parse::written; pictures and files always go in base64, since a part
// written as it is would have its line ends changed on the way out too.
#include "compose/body.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/replace.h"
#include "crypto/crypto.h"

namespace velmio::compose {

namespace {

using parse::GPtr;

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kDataImage = "src=\"data:image/";
constexpr std::string_view kBase64Mark = ";base64,";
constexpr std::array<std::string_view, 5> kImageSubtypes = {"png", "jpg", "jpeg", "gif", "webp"};
// A content id's random part: 12 bytes, 24 hex characters.
constexpr std::size_t kContentIdBytes = 12;

// token := 1*<any (US-ASCII) CHAR except SPACE, CTLs, or tspecials> (RFC 2045)
bool is_token_char(char c) {
  constexpr std::string_view kTspecials = "()<>@,;:\\\"/[]?=";
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && kTspecials.find(c) == std::string_view::npos;
}

// Length of the token at the start of `s` (0 when there is none).
std::size_t token_length(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && is_token_char(s[n])) ++n;
  return n;
}

bool spells_content_type(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f) return false;
  }
  const std::size_t type = token_length(s);
  if (type == 0 || type >= s.size() || s[type] != '/') return false;
  const std::string_view rest = s.substr(type + 1);
  const std::size_t subtype = token_length(rest);
  if (subtype == 0) return false;
  const std::string_view after = ascii::trim(rest.substr(subtype));
  return after.empty() || after.front() == ';';
}

// Text with every line end (CR LF, CR, LF) a bare line feed: GMime's CR LF writing makes each
// one CR LF again, and a lone CR must not reach the wire as one.
std::string lf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

GPtr<GMimePart> new_part(std::string_view mime) {
  const std::string type(mime);
  GPtr<GMimeContentType> ct(g_mime_content_type_parse(nullptr, type.c_str()));
  return GPtr<GMimePart>(GMIME_PART(g_mime_object_new(nullptr, ct.get())));
}

void set_content(GMimePart* part, std::string_view bytes) {
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GPtr<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, wrapper.get());
}

GPtr<GMimePart> binary_part(std::string_view mime, std::string_view bytes) {
  GPtr<GMimePart> part = new_part(content_type(mime));
  set_content(part.get(), bytes);
  g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
  return part;
}

GPtr<GMimeMultipart> multipart(const char* subtype) {
  return GPtr<GMimeMultipart>(g_mime_multipart_new_with_subtype(subtype));
}

template <class T>
void add(GMimeMultipart* to, const GPtr<T>& part) {
  g_mime_multipart_add(to, GMIME_OBJECT(part.get()));  // takes its own reference
}

template <class T>
GPtr<GMimeObject> as_object(GPtr<T> part) {
  return GPtr<GMimeObject>(GMIME_OBJECT(part.release()));
}

}  // namespace

// Never base64, which GMime picks for text with many non-ASCII letters: its line ends would be
// encoded as the bare line feeds given here, where a text's canonical form has CR LF.
GPtr<GMimePart> text_part(std::string_view mime, std::string_view text) {
  GPtr<GMimePart> part = new_part(mime);
  set_content(part.get(), lf_lines(text));
  GMimeContentEncoding encoding = g_mime_part_get_best_content_encoding(part.get(), GMIME_ENCODING_CONSTRAINT_7BIT);
  if (encoding == GMIME_CONTENT_ENCODING_BASE64) encoding = GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
  g_mime_part_set_content_encoding(part.get(), encoding);
  return part;
}

std::string_view mail_domain(std::string_view email) {
  const auto at = email.rfind('@');
  return at == std::string_view::npos ? email : email.substr(at + 1);
}

std::string email_spacing(std::string_view html) {
  std::string out = text::replace_all(html, "<p></p>", "<p style=\"margin:0\"><br></p>");
  out = text::replace_all(out, "<p>", "<p style=\"margin:0\">");
  return text::replace_all(out, "<p style=\"text-align", "<p style=\"margin:0;text-align");
}

std::string body_style(std::string_view font, std::string_view size) {
  std::string_view family = "-apple-system,BlinkMacSystemFont,'Segoe UI',Helvetica,Arial,sans-serif";
  if (font == "georgia") family = "Georgia,'Times New Roman',serif";
  if (font == "courier") family = "'Courier New',Courier,monospace";
  if (font == "arial") family = "Arial,Helvetica,sans-serif";
  if (font == "times") family = "'Times New Roman',Times,serif";
  std::string style = "font-family:";
  style += family;
  style += ";font-size:";
  style += size;
  style += "px;line-height:1.5;color:#18181b";
  return style;
}

std::string html_document(std::string_view style, std::string_view body_html, std::string_view quoted_html) {
  std::string doc = "<!doctype html><html><body><div style=\"";
  doc += style;
  doc += "\">";
  doc += body_html;
  doc += quoted_html;
  doc += "</div></body></html>";
  return doc;
}

std::string body_text(std::string_view text, std::string_view quoted_text) {
  const auto end = text.find_last_not_of(" \t\r\n\f\v");
  std::string out(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
  if (!quoted_text.empty()) {
    out += "\n\n";
    out += quoted_text;
  }
  return out;
}

ExtractedImages extract_inline_images(std::string_view html, std::string_view domain) {
  ExtractedImages result;
  std::string& out = result.html;
  out.reserve(html.size());
  std::size_t copied = 0;  // html before this is in `out`
  std::size_t from = 0;    // where the next search starts
  for (std::size_t at = html.find(kDataImage); at != std::string_view::npos; at = html.find(kDataImage, from)) {
    const std::size_t value = at + kDataImage.size();
    from = value;
    const std::size_t close = html.find('"', value);
    if (close == std::string_view::npos) continue;
    const std::string_view link = html.substr(value, close - value);
    const std::size_t mark = link.find(kBase64Mark);
    if (mark == std::string_view::npos) continue;
    const std::string_view subtype = link.substr(0, mark);
    if (std::find(kImageSubtypes.begin(), kImageSubtypes.end(), subtype) == kImageSubtypes.end()) continue;
    auto bytes = base64::decode(link.substr(mark + kBase64Mark.size()));
    if (!bytes) continue;
    std::string id = crypto::random_hex(kContentIdBytes);
    id += '@';
    id += domain;
    out.append(html, copied, at - copied);
    out += "src=\"cid:";
    out += id;
    out += '"';
    copied = from = close + 1;
    std::string mime = "image/";
    mime += subtype;
    result.images.push_back({std::move(id), std::move(mime), std::move(*bytes)});
  }
  out.append(html, copied);
  return result;
}

std::string content_type(std::string_view text) {
  const std::string_view trimmed = ascii::trim(text);
  return std::string(spells_content_type(trimmed) ? trimmed : kOctetStream);
}

GPtr<GMimeObject> body_tree(const BodyParts& parts) {
  parse::init_gmime();
  GPtr<GMimeObject> html;
  if (parts.images.empty()) {
    html = as_object(text_part("text/html; charset=utf-8", parts.html));
  } else {
    GPtr<GMimeMultipart> related = multipart("related");
    // RFC 2387: the type of the root part is a required parameter.
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(related.get()), "type", "text/html");
    add(related.get(), text_part("text/html; charset=utf-8", parts.html));
    for (const InlineImage& image : parts.images) {
      GPtr<GMimePart> part = binary_part(image.mime, image.bytes);
      g_mime_part_set_content_id(part.get(), image.content_id.c_str());  // written in angle brackets
      g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_INLINE);
      add(related.get(), part);
    }
    html = as_object(std::move(related));
  }

  GPtr<GMimeMultipart> alternative = multipart("alternative");
  add(alternative.get(), text_part("text/plain; charset=utf-8", parts.text));
  g_mime_multipart_add(alternative.get(), html.get());
  if (parts.attachments.empty()) return as_object(std::move(alternative));

  GPtr<GMimeMultipart> mixed = multipart("mixed");
  add(mixed.get(), alternative);
  for (const AttachmentFile& file : parts.attachments) {
    GPtr<GMimePart> part = binary_part(file.mime, file.bytes);
    g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
    g_mime_part_set_filename(part.get(), file.name.c_str());
    add(mixed.get(), part);
  }
  return as_object(std::move(mixed));
}

}  // namespace velmio::compose
