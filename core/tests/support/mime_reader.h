// Reading written messages back the way a receiving program does, with GMime: the tree of parts
// as a short outline, every leaf with its decoded bytes, and the header fields of the top block
// in order. For tests of the messages the program writes.
#pragma once

#include <gmime/gmime.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "parse/gobject.h"

namespace velmio::testing {

// One leaf part as a receiver sees it.
struct ReadPart {
  std::string type;         // "text/plain" (lower case)
  std::string charset;      // the charset parameter, if any
  std::string content_id;   // without angle brackets
  std::string disposition;  // "inline", "attachment" or empty
  std::string filename;
  std::string bytes;        // the content with its transfer encoding undone
};

struct ReadMessage {
  std::string outline;  // "multipart/alternative(text/plain,text/html)"
  std::vector<ReadPart> leaves;
  std::vector<std::pair<std::string, std::string>> headers;  // top block, unfolded, in order
};

namespace mime_reader_detail {

inline std::string str(const char* s) { return s ? std::string(s) : std::string(); }

inline std::string type_of(GMimeObject* o) {
  GMimeContentType* ct = g_mime_object_get_content_type(o);
  return ascii::lower(str(g_mime_content_type_get_media_type(ct)) + "/" + str(g_mime_content_type_get_media_subtype(ct)));
}

inline void walk(GMimeObject* o, ReadMessage& out) {
  out.outline += type_of(o);
  if (GMIME_IS_MULTIPART(o)) {
    out.outline += "(";
    const int n = g_mime_multipart_get_count(GMIME_MULTIPART(o));
    for (int i = 0; i < n; ++i) {
      if (i > 0) out.outline += ",";
      walk(g_mime_multipart_get_part(GMIME_MULTIPART(o), i), out);
    }
    out.outline += ")";
    return;
  }
  ReadPart p;
  p.type = type_of(o);
  p.charset = str(g_mime_object_get_content_type_parameter(o, "charset"));
  p.disposition = ascii::lower(str(g_mime_object_get_disposition(o)));
  if (GMIME_IS_PART(o)) {
    p.content_id = str(g_mime_part_get_content_id(GMIME_PART(o)));
    p.filename = str(g_mime_part_get_filename(GMIME_PART(o)));
    if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(o))) {
      parse::GPtr<GMimeStream> mem(g_mime_stream_mem_new());
      g_mime_data_wrapper_write_to_stream(content, mem.get());
      GByteArray* a = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
      p.bytes.assign(reinterpret_cast<const char*>(a->data), a->len);
    }
  }
  out.leaves.push_back(std::move(p));
}

}  // namespace mime_reader_detail

// The header fields of the block that starts `raw`, unfolded: each fold (CR LF and a space or tab)
// reads as one space.
inline std::vector<std::pair<std::string, std::string>> header_fields(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  while (at < raw.size()) {
    const std::size_t end = raw.find("\r\n", at);
    if (end == std::string_view::npos || end == at) break;
    const std::string_view line = raw.substr(at, end - at);
    if ((line.front() == ' ' || line.front() == '\t') && !out.empty()) {
      out.back().second += ' ';
      out.back().second += line.substr(1);
    } else {
      const std::size_t colon = line.find(':');
      std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      out.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    at = end + 2;
  }
  return out;
}

// The value of the first header field of that name (ASCII case ignored); empty when none.
inline std::string header_value(const ReadMessage& m, std::string_view name) {
  for (const auto& [n, v] : m.headers) {
    if (ascii::iequals(n, name)) return v;
  }
  return {};
}

// The names of the header fields in order.
inline std::vector<std::string> header_names(const ReadMessage& m) {
  std::vector<std::string> out;
  for (const auto& h : m.headers) out.push_back(h.first);
  return out;
}

// Whether every line of `raw` ends in CR LF: no bare LF, no bare CR, and a final CR LF.
inline bool all_lines_crlf(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) return false;
    if (raw[i] == '\r' && (i + 1 >= raw.size() || raw[i + 1] != '\n')) return false;
  }
  return raw.ends_with("\r\n");
}

// A whole message (or a MIME entity) read back.
inline ReadMessage read_message(std::string_view raw) {
  parse::init_gmime();
  ReadMessage out;
  out.headers = header_fields(raw);
  parse::GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  parse::GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  parse::GPtr<GMimeObject> root(g_mime_parser_construct_part(parser.get(), nullptr));
  if (root) mime_reader_detail::walk(root.get(), out);
  return out;
}

}  // namespace velmio::testing
