// ASCII case rules: only A-Z fold, every other byte (UTF-8 included) compares as it is.
#include <gtest/gtest.h>

#include "base/ascii.h"

namespace velmio {
namespace {

TEST(Ascii, CaseFoldsOnlyAToZ) {
  // The four signs sit just outside A-Z and a-z in the ASCII table, so a range that is off by one
  // would change them.
  EXPECT_EQ(ascii::lower("MiXeD 123 @[`{ \xC3\x84"), "mixed 123 @[`{ \xC3\x84");
  struct Case { std::string_view name, a, b; bool equal; };
  // "@[" and "`{" differ only in bit 0x20, exactly as upper and lower case letters do. Comparing
  // with that bit ignored would wrongly call them equal, and the UTF-8 pair too.
  const Case cases[] = {
      {"case differs", "Content-Type", "content-type", true},
      {"empty", "", "", true},
      {"lengths differ", "abc", "abcd", false},
      {"neighbours of the letters", "@[", "`{", false},
      {"non-ASCII letters keep their case", "\xC3\x84", "\xC3\xA4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ascii::iequals(c.a, c.b), c.equal);
  }
}

TEST(Ascii, StartsWithNocase) {
  struct Case { std::string_view s, prefix; bool starts; };
  // A text shorter than the prefix fails, and an empty prefix matches even an empty text.
  const Case cases[] = {
      {"Re: hello", "re:", true}, {"RE:", "re:", true}, {"re", "re:", false},
      {"", "", true}, {"Fwd: x", "fw:", false}, {"multipart/mixed", "multipart", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(ascii::starts_with_nocase(c.s, c.prefix), c.starts);
  }
}

}  // namespace
}  // namespace velmio
