// Fuzz target for the AI material made of mail: any bytes, as a sender name, a text part and an
// HTML part, give one email element whose markers are the only ones in it (no "<email", "</email",
// "<event" or "</event" of the mail's own, in any case), with none of the invisible characters,
// the person's and the question's markers turned into quotes, and the text cut to its share.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assist/material.h"
#include "base/ascii.h"
#include "base/utf8.h"
#include "require.h"

namespace {

std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Three pieces split at the first two NUL bytes: the sender's name, the text part, the HTML.
  const std::size_t a = input.find('\0');
  const std::size_t b = a == std::string_view::npos ? a : input.find('\0', a + 1);
  velmio::MessageDetail m;
  m.from = velmio::Addr{std::string(input.substr(0, a)), "sender@example.com"};
  m.date = 1'767'225'600;
  velmio::Body body;
  body.text = std::string(a == std::string_view::npos ? std::string_view() : input.substr(a + 1, b - a - 1));
  if (b != std::string_view::npos) body.html = std::string(input.substr(b + 1));
  m.body = body;

  const std::string plain = velmio::assist::plain_of(m);
  for (std::string_view gone : {"\u200B", "\u200C", "\u200D", "\u2060", "\uFEFF", "\u00AD", "\u034F"}) {
    require(plain.find(gone) == std::string::npos);
  }

  const std::vector<velmio::MessageDetail> one{m};
  const std::string material = velmio::assist::as_material(one);
  const std::string folded = velmio::ascii::lower(material);
  require(count(folded, "<email") == 1 && count(folded, "</email") == 1);
  require(count(folded, "<event") == 0 && count(folded, "</event") == 0);
  require(material.starts_with("<email from=\"") && material.ends_with("\n</email>\n"));
  const std::string neutral = velmio::assist::neutral(plain);
  require(neutral.find("Question:") == std::string::npos);
  require(neutral.find("Note from the person") == std::string::npos);
  return 0;
}
