// Unicode lower case with the root locale: the same answer whatever the user's locale, and
// ill-formed bytes left as they are.
#include <gtest/gtest.h>

#include "base/text.h"

namespace velmio {
namespace {

TEST(Text, LowerIsFullUnicodeWithTheRootLocale) {
  struct Case { std::string_view name, in, out; };
  const Case cases[] = {
      {"ASCII", "Hello WORLD 42", "hello world 42"},
      {"Latin letters", "\xC3\x84RGER \xC3\x89T\xC3\x89", "\xC3\xA4rger \xC3\xA9t\xC3\xA9"},
      {"Greek capital sigma", "\xCE\xA3\xCE\xB1", "\xCF\x83\xCE\xB1"},
      // Full mapping, not Turkish: dotted capital I becomes i and a combining dot above.
      {"dotted capital I", "\xC4\xB0", "i\xCC\x87"},
      {"dotless capital I stays plain", "I", "i"},
      {"ill-formed bytes pass through", "A\xFF" "B", "a\xFF" "b"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::lower(c.in), c.out);
  }
}

}  // namespace
}  // namespace velmio
