// MIME reading with GMime: header facts, the body's renditions and attachments, attachment bytes
// and calendar text.
//
// Design note: which parts make up the body. A message's parts are sorted into three lists in one
// walk (the rule JMAP uses for textBody/htmlBody/attachments, RFC 8621 section 4.1.4):
// - a text/plain or text/html leaf is a body part unless it is a declared attachment, or sits
//   after the first place of a multipart/related, or has a file name and is not first;
// - inside multipart/alternative each body part goes to its own rendition (plain to text, HTML
//   to html); elsewhere it goes to both, except that below an alternative a plain part ends the
//   HTML rendition and an HTML part the plain one;
// - an alternative that offered only one kind lends it to the other rendition;
// - every other leaf, an attached message included (kept whole, never opened), is an attachment.
// Unlike JMAP, pictures, sound and video are always attachments: the body here is only text and
// HTML, and an inline picture must stay reachable as an attachment.
//
// GMime objects are owned by the parsed message; only the message, the stream and the parser are
// held (and released) here, by GPtr (parse/gobject.h).
//
// Threads: every function here may run on several threads at once. GMime is set up once
// (init_gmime); each call builds its own parser, options, streams and message; the one table GMime
// shares between them (charset names) is behind GMime's own lock; charset converters are kept per
// thread (parse/charset.cpp); the HTML reader keeps no state between calls.
#include <gmime/gmime.h>

#include <utility>

#include "parse/charset.h"
#include "parse/gobject.h"
#include "parse/parse.h"
#include "base/ascii.h"
#include "base/base64.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmio::parse {

namespace {

// ------------------------------------------------------------------------- GLib/GMime handles

struct GFreeStr {
  void operator()(char* s) const { g_free(s); }
};
using GStr = std::unique_ptr<char, GFreeStr>;

struct OptionsFree {
  void operator()(GMimeParserOptions* o) const { g_mime_parser_options_free(o); }
};

// Lenient options: mail in the wild breaks the address, parameter and encoded-word rules, and
// names and addresses are taken as written (no domain check).
std::unique_ptr<GMimeParserOptions, OptionsFree> make_options() {
  std::unique_ptr<GMimeParserOptions, OptionsFree> o(g_mime_parser_options_new());
  g_mime_parser_options_set_address_compliance_mode(o.get(), GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_parameter_compliance_mode(o.get(), GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_rfc2047_compliance_mode(o.get(), GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_allow_addresses_without_domain(o.get(), TRUE);
  return o;
}

// The caller's bytes in the form GMime's memory stream reads, without a copy: the array only
// points at them, and letting it go leaves them alone. GMime only reads the stream it parses.
class BorrowedBytes {
 public:
  BorrowedBytes() = default;
  BorrowedBytes(const BorrowedBytes&) = delete;
  BorrowedBytes& operator=(const BorrowedBytes&) = delete;
  ~BorrowedBytes() {
    if (array_) static_cast<void>(g_byte_array_free(array_, FALSE));
  }
  // An array over `raw` (at most G_MAXUINT bytes), held until this is destroyed.
  GByteArray* borrow(std::string_view raw) {
    if (!array_) array_ = g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(raw.data())), raw.size());
    return array_;
  }

 private:
  GByteArray* array_ = nullptr;
};

// A parsed message with the options it was read with; `message` is empty when GMime could not
// read the input as a message at all. The message's parts read their content from `raw` when
// asked, so it is let go last.
struct Parsed {
  BorrowedBytes raw;
  std::unique_ptr<GMimeParserOptions, OptionsFree> options;
  GPtr<GMimeMessage> message;
};

// Past blanks, line folding and (nested) comments, which the reader allows before a type. Stops
// at the end of the header field, so the scan of all fields stays linear.
std::size_t skip_blanks_and_comments(std::string_view raw, std::size_t v) {
  std::size_t comment_depth = 0;
  for (; v < raw.size(); ++v) {
    const char c = raw[v];
    if (c == '\n' && (v + 1 >= raw.size() || (raw[v + 1] != ' ' && raw[v + 1] != '\t'))) return raw.size();
    if (c == '(') {
      ++comment_depth;
    } else if (c == ')' && comment_depth > 0) {
      --comment_depth;
    } else if (comment_depth == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      break;
    }
  }
  return v;
}

// Whether the raw message opens more MIME containers than kMaxMimeContainers: Content-Type lines
// naming a multipart or an enclosed message, counted wherever they stand (an upper bound of the
// containers GMime will build, and so of their nesting).
bool too_many_containers(std::string_view raw) {
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < raw.size()) {
    if (ascii::starts_with_nocase(raw.substr(at), "content-type")) {
      std::size_t v = at + 12;
      while (v < raw.size() && (raw[v] == ' ' || raw[v] == '\t')) ++v;
      if (v < raw.size() && raw[v] == ':') {
        v = skip_blanks_and_comments(raw, v + 1);
        if (v < raw.size() && raw[v] == '"') ++v;
        const std::string_view type = raw.substr(v);
        if ((ascii::starts_with_nocase(type, "multipart") || ascii::starts_with_nocase(type, "message")) &&
            ++count > kMaxMimeContainers)
          return true;
      }
    }
    const std::size_t nl = raw.find('\n', at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return false;
}


// Reads `raw` in place: the bytes must outlive the result.
std::unique_ptr<Parsed> read_message(std::string_view raw) {
  init_gmime();
  auto parsed = std::make_unique<Parsed>();
  parsed->options = make_options();
  if (too_many_containers(raw)) return parsed;
  hold_header_charsets(header_section(raw));
  GPtr<GMimeStream> stream;
  if (raw.size() <= G_MAXUINT) {
    stream.reset(g_mime_stream_mem_new_with_byte_array(parsed->raw.borrow(raw)));
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
  } else {
    stream.reset(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  }
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  parsed->message.reset(g_mime_parser_construct_message(parser.get(), parsed->options.get()));
  return parsed;
}

// ------------------------------------------------------------------------- text helpers

std::string str(const char* s) { return s ? std::string(s) : std::string(); }

// ------------------------------------------------------------------------- parts

std::string media_type(GMimeObject* obj) {
  GMimeContentType* ct = g_mime_object_get_content_type(obj);
  if (!ct) return "text/plain";
  return ascii::lower(str(g_mime_content_type_get_media_type(ct))) + "/" +
         ascii::lower(str(g_mime_content_type_get_media_subtype(ct)));
}

std::string content_param(GMimeObject* obj, const char* name) {
  GMimeContentType* ct = g_mime_object_get_content_type(obj);
  return ct ? str(g_mime_content_type_get_parameter(ct, name)) : std::string();
}

std::string file_name(GMimeObject* obj) {
  std::string name = str(g_mime_object_get_content_disposition_parameter(obj, "filename"));
  if (name.empty()) name = content_param(obj, "name");
  return name;
}

bool is_declared_attachment(GMimeObject* obj) {
  return ascii::lower(str(g_mime_object_get_disposition(obj))) == "attachment";
}

// A leaf's decoded bytes, read in place from the memory stream they were decoded into.
class Content {
 public:
  Content() = default;
  explicit Content(GPtr<GMimeStream> mem) : mem_(std::move(mem)) {}
  std::string_view bytes() const {
    GByteArray* arr = mem_ ? g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem_.get())) : nullptr;
    return arr && arr->len > 0 ? std::string_view(reinterpret_cast<const char*>(arr->data), arr->len) : std::string_view();
  }

 private:
  GPtr<GMimeStream> mem_;
};

// The decoded content of a leaf: transfer encoding undone; an attached message as its bytes.
Content content_bytes(GMimeObject* obj) {
  if (GMIME_IS_PART(obj)) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(obj));
    if (!content) return {};
    // Decoding never makes content longer than its encoded form: room for that is made at once
    // instead of growing the buffer piece by piece.
    GMimeStream* encoded = g_mime_data_wrapper_get_stream(content);
    const gint64 length = encoded ? g_mime_stream_length(encoded) : -1;
    const guint room = length > 0 && length <= G_MAXUINT ? static_cast<guint>(length) : 0;
    GPtr<GMimeStream> mem(g_mime_stream_mem_new_with_byte_array(g_byte_array_sized_new(room)));
    if (g_mime_data_wrapper_write_to_stream(content, mem.get()) < 0) return {};
    return Content(std::move(mem));
  }
  if (GMIME_IS_MESSAGE_PART(obj)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
    if (!inner) return {};
    GPtr<GMimeStream> mem(g_mime_stream_mem_new());
    if (g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, mem.get()) < 0) return {};
    return Content(std::move(mem));
  }
  return {};
}

// The text with each NUL replaced by U+FFFD. A NUL would cut the text wherever it is later
// handled as C text (the preview, the search index), so the body's text and HTML drop it as the
// header does when it is fetched; the raw message keeps it.
std::string without_nul(std::string text) {
  if (text.find('\0') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    if (ch == '\0') out += "\xEF\xBF\xBD";
    else out += ch;
  }
  return out;
}

// A text part's content as UTF-8 without NUL. Unlabeled text that is not UTF-8 is read as
// windows-1252, as unlabeled header bytes are.
std::string decoded_text(GMimeObject* obj) {
  const Content content = content_bytes(obj);
  const std::string_view bytes = content.bytes();
  const std::string charset = content_param(obj, "charset");
  if (charset.empty()) return without_nul(utf8::is_valid(bytes) ? std::string(bytes) : to_utf8(bytes, "windows-1252"));
  return without_nul(to_utf8(bytes, charset));
}

struct Structure {
  std::vector<GMimeObject*> text, html, attachments;
};

class Walker {
 public:
  explicit Walker(Structure& s) : s_(s) {}

  // One level: `parts` are the children of a multipart of subtype `multipart` ("" for the root).
  void walk(const std::vector<GMimeObject*>& parts, const std::string& multipart, bool in_alternative,
            std::vector<GMimeObject*>* text, std::vector<GMimeObject*>* html, unsigned depth) {
    const std::size_t text_before = text ? text->size() : 0, html_before = html ? html->size() : 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      GMimeObject* part = parts[i];
      if (GMIME_IS_MULTIPART(part)) {
        if (depth + 1 >= kMaxMimeDepth) continue;  // deeper parts are not read
        const std::string sub = ascii::lower(str(g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(part))));
        walk(children(GMIME_MULTIPART(part)), sub, in_alternative || sub == "alternative", text, html, depth + 1);
        continue;
      }
      if (leaves_ >= kMaxMimeParts) return;
      ++leaves_;
      const std::string type = media_type(part);
      const bool body = GMIME_IS_PART(part) && !is_declared_attachment(part) &&
                        (type == "text/plain" || type == "text/html") &&
                        (i == 0 || (multipart != "related" && file_name(part).empty()));
      if (!body) {
        s_.attachments.push_back(part);
        continue;
      }
      if (multipart == "alternative") {
        if (type == "text/plain" && text) text->push_back(part);
        if (type == "text/html" && html) html->push_back(part);
        continue;
      }
      if (in_alternative) {
        if (type == "text/plain") html = nullptr;
        if (type == "text/html") text = nullptr;
      }
      if (text) text->push_back(part);
      if (html) html->push_back(part);
    }
    if (multipart == "alternative" && text && html) {
      const bool text_grew = text->size() != text_before, html_grew = html->size() != html_before;
      if (!text_grew && html_grew) text->insert(text->end(), html->begin() + static_cast<std::ptrdiff_t>(html_before), html->end());
      if (!html_grew && text_grew) html->insert(html->end(), text->begin() + static_cast<std::ptrdiff_t>(text_before), text->end());
    }
  }

  static std::vector<GMimeObject*> children(GMimeMultipart* mp) {
    std::vector<GMimeObject*> out;
    const int n = g_mime_multipart_get_count(mp);
    for (int k = 0; k < n && out.size() < kMaxMimeParts; ++k) out.push_back(g_mime_multipart_get_part(mp, k));
    return out;
  }

 private:
  Structure& s_;
  std::size_t leaves_ = 0;
};

Structure structure_of(GMimeMessage* message) {
  Structure s;
  GMimeObject* root = g_mime_message_get_mime_part(message);
  if (!root) return s;
  Walker(s).walk({root}, "", false, &s.text, &s.html, 0);
  return s;
}

AttachmentInfo info_of(GMimeObject* obj, std::size_t size, std::uint32_t index) {
  AttachmentInfo a;
  a.name = valid_utf8(file_name(obj));
  if (a.name.empty()) a.name = "attachment";
  GMimeContentType* ct = g_mime_object_get_content_type(obj);
  const char* header = g_mime_object_get_header(obj, "Content-Type");
  // A type without its subtype ("image") is one GMime cannot parse and reports as
  // application/octet-stream; the type the sender named is kept.
  const std::string_view written = header ? std::string_view(header).substr(0, std::string_view(header).find(';')) : "";
  const std::string_view token = text::trim(written);
  if (!header || !ct) {
    a.mime = "application/octet-stream";
  } else if (!token.empty() && token.find('/') == std::string_view::npos &&
             token.find_first_of(" \t\"()<>@,:\\[]?=") == std::string_view::npos) {
    a.mime = valid_utf8(std::string(token) + "/octet-stream");
  } else {
    std::string type = str(g_mime_content_type_get_media_type(ct));
    std::string sub = str(g_mime_content_type_get_media_subtype(ct));
    if (type.empty()) type = "application";
    if (sub.empty()) sub = "octet-stream";
    a.mime = valid_utf8(type + "/" + sub);
  }
  a.size = size;
  a.part = index;
  return a;
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\r': break;
      case '\n': out += "<br>\n"; break;
      default: out += c;
    }
  }
  return out;
}

// Where `ref` occurs in `html` as a whole reference: the character after it cannot continue a
// Content-ID, so "cid:a" does not match inside "cid:ab".
std::vector<std::size_t> references_in(std::string_view html, std::string_view ref) {
  std::vector<std::size_t> at;
  for (std::size_t p = html.find(ref); p != std::string_view::npos; p = html.find(ref, p + ref.size())) {
    const std::size_t end = p + ref.size();
    const char next = end < html.size() ? html[end] : '"';
    if (next == '"' || next == '\'' || next == ')' || next == '>' || next == ' ' || next == '\t' ||
        next == '\r' || next == '\n' || next == '&')
      at.push_back(p);
  }
  return at;
}

bool embeddable_image(GMimeObject* obj, std::string& subtype) {
  GMimeContentType* ct = g_mime_object_get_content_type(obj);
  if (!ct || !GMIME_IS_PART(obj)) return false;
  if (ascii::lower(str(g_mime_content_type_get_media_type(ct))) != "image") return false;
  subtype = ascii::lower(str(g_mime_content_type_get_media_subtype(ct)));
  return subtype == "gif" || subtype == "jpg" || subtype == "png" || subtype == "jpeg" || subtype == "webp";
}

std::string content_id(GMimeObject* obj) {
  std::string id = std::string(text::trim(valid_utf8(str(g_mime_object_get_header(obj, "Content-ID")))));
  const std::size_t b = id.find_first_not_of("<>");
  if (b == std::string::npos) return {};
  return id.substr(b, id.find_last_not_of("<>") - b + 1);
}

// ------------------------------------------------------------------------- headers

// A header value as text: folding undone, raw 8-bit bytes read as UTF-8 when they are, else in
// `fallback` (the message's declared charset or windows-1252), outer blanks trimmed.
std::string header_text(const char* raw, const std::string& fallback) {
  std::string v;
  for (const char* p = raw; p && *p; ++p)
    if (*p != '\r' && *p != '\n') v += *p;
  v = utf8::is_valid(v) ? v : to_utf8(v, fallback);
  return std::string(text::trim(v));
}

void append_mailboxes(InternetAddressList* list, std::vector<Addr>& out) {
  if (!list) return;
  // Groups do not nest in valid mail; a lenient parser may still hand one inside another, so the
  // walk is iterative.
  std::vector<std::pair<InternetAddressList*, int>> stack{{list, 0}};
  while (!stack.empty()) {
    auto& [l, i] = stack.back();
    if (i >= internet_address_list_length(l)) {
      stack.pop_back();
      continue;
    }
    InternetAddress* a = internet_address_list_get_address(l, i++);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      if (stack.size() < kMaxMimeDepth) stack.push_back({internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), 0});
      continue;
    }
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      out.push_back({valid_utf8(str(internet_address_get_name(a))),
                     valid_utf8(str(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))))});
    }
  }
}

// The sender of a From whose address was written inside an encoded word ("=?utf-8?q?ann=40x.org?=",
// or a base64 word holding "Ann <ann@x.org>"). Such a word belongs in a display name only, so the
// address parser leaves it undecoded (or gives nothing), and the sender would show without a name
// or address. The value is decoded first and then parsed; when that gives no address either, the
// decoded text stands as the name, beside whatever address the first reading found, so the sender
// still shows as written. None when the value holds no encoded word or the first reading is sound.
std::optional<Addr> sender_in_encoded_word(GMimeParserOptions* options, const std::string& value,
                                           const std::vector<Addr>& first_reading) {
  const auto encoded = [](std::string_view s) { return s.find("=?") != std::string_view::npos; };
  if (!encoded(value)) return std::nullopt;
  if (!first_reading.empty() && !encoded(first_reading.front().address)) return std::nullopt;
  GStr decoded(g_mime_utils_header_decode_text(options, value.c_str()));
  const std::string text = valid_utf8(std::string(text::trim(decoded ? decoded.get() : value.c_str())));
  if (text.empty()) return std::nullopt;
  std::vector<Addr> reread;
  InternetAddressList* list = internet_address_list_parse(options, text.c_str());
  append_mailboxes(list, reread);
  if (list) g_object_unref(list);
  if (!reread.empty() && reread.front().address.find('@') != std::string::npos && !encoded(reread.front().address)) {
    return reread.front();
  }
  return Addr{text, first_reading.empty() ? std::string() : first_reading.front().address};
}

std::vector<std::string> message_ids(GMimeParserOptions* options, const std::string& text) {
  std::vector<std::string> out;
  GMimeReferences* refs = g_mime_references_parse(options, text.c_str());
  if (!refs) return out;
  for (int i = 0; i < g_mime_references_length(refs); ++i) out.push_back(valid_utf8(str(g_mime_references_get_message_id(refs, i))));
  g_mime_references_free(refs);
  return out;
}

// The charset that 8-bit header bytes are most likely in: the one the message declares for its
// text, else windows-1252, the usual charset of unlabeled mail.
std::string header_charset(GMimeMessage* message) {
  GMimeObject* root = g_mime_message_get_mime_part(message);
  const std::string cs = root && media_type(root).starts_with("text/") ? content_param(root, "charset") : "";
  return cs.empty() ? "windows-1252" : cs;
}

}  // namespace

std::string_view header_section(std::string_view raw) {
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t nl = raw.find('\n', at);
    if (nl == std::string_view::npos) break;
    const std::string_view line = raw.substr(at, nl - at);
    if (line.empty() || line == "\r") return raw.substr(0, nl + 1);
    at = nl + 1;
  }
  return raw;
}

ParsedHeaders parse_headers(std::string_view raw) {
  ParsedHeaders h;
  // Only the header section is read, so a hostile body costs nothing here.
  const auto parsed = read_message(header_section(raw));
  if (!parsed->message) return h;
  GMimeParserOptions* options = parsed->options.get();
  const std::string fallback = header_charset(parsed->message.get());

  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(parsed->message.get()));
  const int count = headers ? g_mime_header_list_get_count(headers) : 0;
  bool have_subject = false, have_date = false, have_id = false;
  std::vector<Addr> from;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const std::string name = ascii::lower(str(g_mime_header_get_name(header)));
    const std::string value = header_text(g_mime_header_get_raw_value(header), fallback);
    const auto addresses = [&](std::vector<Addr>& out) {
      InternetAddressList* list = internet_address_list_parse(options, value.c_str());
      append_mailboxes(list, out);
      if (list) g_object_unref(list);
    };
    if (name == "from") {
      std::vector<Addr> read;
      addresses(read);
      if (auto sender = sender_in_encoded_word(options, value, read)) {
        if (read.empty()) read.push_back(std::move(*sender));
        else read.front() = std::move(*sender);
      }
      from.insert(from.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    } else if (name == "to") {
      addresses(h.to);
    } else if (name == "cc") {
      addresses(h.cc);
    } else if (name == "bcc") {
      addresses(h.bcc);
    } else if (name == "reply-to") {
      addresses(h.reply_to);
    } else if (name == "subject" && !have_subject) {
      have_subject = true;
      GStr decoded(g_mime_utils_header_decode_text(options, value.c_str()));
      h.subject = valid_utf8(decoded ? std::string(text::trim(decoded.get())) : value);
    } else if (name == "date" && !have_date) {
      have_date = true;
      if (GDateTime* dt = g_mime_utils_header_decode_date(value.c_str())) {
        h.date = g_date_time_to_unix(dt);
        g_date_time_unref(dt);
      }
    } else if (name == "message-id" && !have_id) {
      have_id = true;
      GStr id(g_mime_utils_decode_message_id(value.c_str()));
      if (id && *id.get()) h.message_id = valid_utf8(id.get());
    } else if (name == "in-reply-to") {
      for (auto& id : message_ids(options, value)) h.in_reply_to.push_back(std::move(id));
    } else if (name == "references") {
      for (auto& id : message_ids(options, value)) h.references.push_back(std::move(id));
    }
  }
  if (!from.empty()) h.from = std::move(from.front());
  return h;
}

Body parse_body(std::string_view raw) {
  Body body;
  const auto parsed = read_message(raw);
  if (!parsed->message) {
    body.text = without_nul(valid_utf8(raw));
    return body;
  }
  const Structure s = structure_of(parsed->message.get());

  bool has_html = false;
  for (GMimeObject* p : s.html) has_html = has_html || media_type(p) == "text/html";
  if (has_html) {
    GMimeObject* first = s.html.front();
    body.html = media_type(first) == "text/html" ? decoded_text(first) : escape_html(decoded_text(first));
  }

  std::uint64_t budget = kInlineImageBudgetBytes;
  for (std::size_t i = 0; i < s.attachments.size(); ++i) {
    GMimeObject* obj = s.attachments[i];
    const Content content = content_bytes(obj);
    const std::string_view bytes = content.bytes();
    AttachmentInfo info = info_of(obj, bytes.size(), static_cast<std::uint32_t>(i));
    std::string subtype;
    if (body.html && embeddable_image(obj, subtype)) {
      const std::string cid = content_id(obj);
      const std::string ref = "cid:" + cid;
      const auto at = cid.empty() ? std::vector<std::size_t>{} : references_in(*body.html, ref);
      if (!at.empty() && bytes.size() <= budget) {
        budget -= bytes.size();
        const std::string url = "data:image/" + subtype + ";base64," + base64::encode(bytes);
        std::string html;
        html.reserve(body.html->size() + at.size() * url.size());
        std::size_t from = 0;
        for (std::size_t p : at) {
          html.append(*body.html, from, p - from);
          html += url;
          from = p + ref.size();
        }
        html.append(*body.html, from);
        body.html = std::move(html);
        info.inline_ = true;
      }
    }
    body.attachments.push_back(std::move(info));
  }

  if (!s.text.empty()) {
    GMimeObject* first = s.text.front();
    body.text = media_type(first) == "text/html" ? html_to_text(decoded_text(first)) : decoded_text(first);
  }
  return body;
}

std::optional<std::string> plain_text_part(std::string_view raw) {
  const auto parsed = read_message(raw);
  if (!parsed->message) return std::nullopt;
  const Structure s = structure_of(parsed->message.get());
  if (s.text.empty() || media_type(s.text.front()) == "text/html") return std::nullopt;
  return decoded_text(s.text.front());
}

std::optional<AttachmentData> attachment_part(std::string_view raw, std::uint32_t index) {
  const auto parsed = read_message(raw);
  if (!parsed->message) return std::nullopt;
  const Structure s = structure_of(parsed->message.get());
  if (index >= s.attachments.size()) return std::nullopt;
  GMimeObject* obj = s.attachments[index];
  const Content content = content_bytes(obj);
  const std::string_view bytes = content.bytes();
  const AttachmentInfo info = info_of(obj, bytes.size(), index);
  return AttachmentData{info.name, info.mime, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

std::optional<std::string> calendar_part(std::string_view raw) {
  const auto parsed = read_message(raw);
  if (!parsed->message) return std::nullopt;
  GMimeObject* root = g_mime_message_get_mime_part(parsed->message.get());
  std::vector<std::pair<GMimeObject*, unsigned>> stack;
  if (root) stack.push_back({root, 0});
  std::size_t seen = 0;
  while (!stack.empty() && seen++ < kMaxMimeParts) {
    auto [obj, depth] = stack.back();
    stack.pop_back();
    if (GMIME_IS_MULTIPART(obj)) {
      if (depth + 1 >= kMaxMimeDepth) continue;
      const auto kids = Walker::children(GMIME_MULTIPART(obj));
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, depth + 1});
      continue;
    }
    // Calendar data is UTF-8 unless labeled otherwise, so no unlabeled fallback here.
    if (GMIME_IS_PART(obj) && media_type(obj) == "text/calendar") return to_utf8(content_bytes(obj).bytes(), content_param(obj, "charset"));
  }
  return std::nullopt;
}

}  // namespace velmio::parse
