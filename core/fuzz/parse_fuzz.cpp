// Fuzz target for message parsing: any bytes, read as a header section, a whole message, an
// attachment request and an invitation, must never crash, hang or grow past the parser's limits;
// every text that comes back must be valid UTF-8 and previews must keep their bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "parse/parse.h"

namespace {
void check_text(std::string_view s) {
  if (velmio::parse::valid_utf8(s) != s) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace parse = velmio::parse;
  namespace text = velmio::text;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);

  const velmio::ParsedHeaders h = parse::parse_headers(raw);
  check_text(h.subject);
  if (h.from) check_text(h.from->name), check_text(h.from->address);
  for (const auto* list : {&h.to, &h.cc, &h.bcc, &h.reply_to})
    for (const auto& a : *list) check_text(a.name), check_text(a.address);

  const velmio::Body body = parse::parse_body(raw);
  if (body.text) check_text(*body.text);
  if (body.html) check_text(*body.html);
  for (std::size_t i = 0; i < body.attachments.size(); ++i) {
    const auto& a = body.attachments[i];
    check_text(a.name);
    if (a.part != i) __builtin_trap();
    const auto bytes = parse::attachment_part(raw, static_cast<std::uint32_t>(i));
    if (!bytes || bytes->bytes.size() != a.size || bytes->name != a.name || bytes->mime != a.mime) __builtin_trap();
  }
  if (auto cal = parse::calendar_part(raw)) check_text(*cal);

  const std::string snip = parse::snippet(body.text ? *body.text : std::string(raw));
  check_text(snip);
  std::size_t chars = 0;
  for (unsigned char c : snip) chars += (c & 0xC0) != 0x80;
  if (chars > parse::kSnippetChars) __builtin_trap();
  check_text(text::clean_subject(h.subject));
  (void)text::is_reply_subject(raw);
  check_text(parse::html_to_text(raw));
  return 0;
}
