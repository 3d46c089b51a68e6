// UTF-8 decoding, encoding and the strict check: round trips over the edges of each length,
// and how each kind of ill-formed sequence reads (one U+FFFD per maximal subpart).
#include <gtest/gtest.h>

#include <vector>

#include "base/utf8.h"

namespace velmio {
namespace {

// Collects what repeated next_char calls read. The loop has no step of its own: next_char moves at
// forward through its reference, so the loop ends only because each call takes at least one byte,
// for ill-formed input too.
std::vector<char32_t> decode_all(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < s.size();) out.push_back(utf8::next_char(s, at));
  return out;
}

TEST(Utf8, ScalarValuesRoundTripAtEveryLengthEdge) {
  struct Case { char32_t c; std::string_view bytes; };
  // The zero row gives its length, because a string_view made from the bare literal would stop
  // before the NUL and be empty.
  const Case cases[] = {
      {0x00, std::string_view("\0", 1)}, {0x7F, "\x7F"},
      {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xD7FF, "\xED\x9F\xBF"}, {0xE000, "\xEE\x80\x80"}, {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    std::string out;
    utf8::append(out, c.c);
    EXPECT_EQ(out, c.bytes);
    // Decoding starts from the bytes just checked against the table, and at must land exactly on
    // the end: for U+0800 three bytes are written and at goes from 0 to 3.
    std::size_t at = 0;
    EXPECT_EQ(utf8::next_char(out, at), c.c);
    EXPECT_EQ(at, out.size());
    EXPECT_TRUE(utf8::is_valid(out));
  }
}

TEST(Utf8, NonScalarValuesAreWrittenAsReplacement) {
  // Both ends of the surrogate range, the first value past U+10FFFF, and the largest a char32_t
  // holds.
  for (char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    std::string out;
    utf8::append(out, c);
    EXPECT_EQ(out, "\xEF\xBF\xBD");
  }
}

TEST(Utf8, IllFormedSequencesReadAsOneReplacementPerMaximalSubpart) {
  constexpr char32_t R = utf8::kReplacement;
  struct Case { std::string_view name, bytes; std::vector<char32_t> chars; };
  const Case cases[] = {
      {"lone continuation", "a\x80" "b", {'a', R, 'b'}},
      {"overlong two-byte lead", "\xC0\xAF", {R, R}},
      {"overlong three-byte", "\xE0\x80\xAF", {R, R, R}},
      {"surrogate", "\xED\xA0\x80", {R, R, R}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"lead byte never used", "\xF5\x80", {R, R}},
      {"truncated three-byte keeps next char", "\xE2\x82" "A", {R, 'A'}},
      {"truncated four-byte at end", "\xF0\x9F\x98", {R}},
      {"lead without continuation at end", "x\xC3", {'x', R}},
      {"two leads", "\xC3\xC3\xA9", {R, 0xE9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_all(c.bytes), c.chars);
    EXPECT_FALSE(utf8::is_valid(c.bytes));
    // The expected repair is built from the decoded characters, so repaired has to agree with
    // next_char on where each bad part ends: "x\xC3" becomes x followed by EF BF BD.
    std::string expected;
    for (char32_t ch : c.chars) utf8::append(expected, ch);
    EXPECT_EQ(utf8::repaired(c.bytes), expected);
  }
}

TEST(Utf8, ValidityAcceptsWellFormedTextOnly) {
  EXPECT_TRUE(utf8::is_valid(""));
  EXPECT_TRUE(utf8::is_valid("plain ASCII"));
  EXPECT_TRUE(utf8::is_valid("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80"));
  EXPECT_TRUE(utf8::is_valid("\xEF\xBF\xBD"));  // an encoded replacement character is text
  EXPECT_FALSE(utf8::is_valid("ok\xFF"));
  // Well-formed text comes back byte for byte, a replacement character already in it included.
  EXPECT_EQ(utf8::repaired("Gr\xC3\xBC\xC3\x9F" "e \xEF\xBF\xBD"), "Gr\xC3\xBC\xC3\x9F" "e \xEF\xBF\xBD");
}

}  // namespace
}  // namespace velmio
