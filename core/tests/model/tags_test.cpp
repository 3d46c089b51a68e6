// Thread tags: the packed tag column and the checks of tag names and colours.
#include "model/tags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmio {
namespace {

TEST(Unpack, SortsDeduplicatesAndSkips) {
  using Tags = std::vector<ThreadTag>;
  struct Case {
    std::optional<std::string_view> packed;
    Tags want;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"3:,1:12.5,3:7", {{1, 12.5}, {3, std::nullopt}}},  // sorted; the first item of a tag id stays
      {"2:1.0", {{2, 1.0}}},
      {"x:1,2:abc,:5,4,5", {{2, std::nullopt}}},          // bad ids and items without colon skipped
      {"+5:1,-2:0.5", {{-2, 0.5}, {5, 1.0}}},
      {"9223372036854775807:1,9223372036854775808:2", {{INT64_MAX, 1.0}}},
      {"+-5:1, 6:1,6 :1", {}},                            // one sign only; no spaces around the id
      {"5:1.0e+20", {{5, 1e20}}},
      {"5:-0.25", {{5, -0.25}}},
      {"5:inf,6:NaN,7:1:2,8: 1", {{5, std::nullopt}, {6, std::nullopt}, {7, std::nullopt}, {8, std::nullopt}}},
      {",,1:3,,", {{1, 3.0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(tags::unpack(c.packed), c.want) << (c.packed ? *c.packed : "none");
}

TEST(CleanName, CollapsesWhiteSpaceAndLimitsLength) {
  struct Case {
    std::string name;
    std::optional<std::string> want;  // none: refused with `error`
    const char* error;
  };
  const std::string forty(40, 'x');
  std::string forty_accented;
  for (int i = 0; i < 40; ++i) forty_accented += "\u00e9";
  const Case cases[] = {
      {"  Big   Client  ", "Big Client", ""},
      {"a\u00a0\u3000b\tc", "a b c", ""},
      {forty, forty, ""},
      {forty_accented, forty_accented, ""},  // characters, not bytes
      {"  " + forty + "  ", forty, ""},
      {forty + "x", std::nullopt, "Keep the name under 40 letters."},
      {"", std::nullopt, "Give the tag a name."},
      {" \t\u3000\n", std::nullopt, "Give the tag a name."},
  };
  for (const Case& c : cases) {
    const auto got = tags::clean_name(c.name);
    if (c.want) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), CoreError::invalid(c.error));
    }
  }
}

TEST(CleanColour, OnlyTheNineNamesExactly) {
  for (const char* ok : {"gray", "red", "orange", "yellow", "green", "teal", "blue", "purple", "pink"})
    EXPECT_EQ(tags::clean_colour(ok), std::string(ok));
  for (const char* bad : {"Red", "grey", " red", "", "black"})
    EXPECT_EQ(tags::clean_colour(bad), fail(CoreError::invalid("Pick one of the colours."))) << bad;
}

}  // namespace
}  // namespace velmio
