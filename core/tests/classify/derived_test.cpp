// What a body yields for the store: the preview, the facts (only behind the "ld+json" marker, in
// that letter case) and the unsubscribe link (only when the HTML itself says "unsubscribe").
#include "classify/derived.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "parse/parse.h"

namespace velmio {
namespace {

const std::string kOrder =
    R"(<script type="application/ld+json">{"@type":"Order","seller":{"name":"Shop"}}</script>)";

TEST(Derived, BodyYieldsPreviewFactsAndWayOut) {
  Body body;
  body.text = "Thanks for your order.\n> quoted line\nSee https://shop.test/o/1 for details";
  body.html = kOrder + R"(<p><a href="https://list.test/unsub">UNSUBSCRIBE</a></p>)";
  const BodyDerived d = derived::of_body(body, "news@list.test");
  EXPECT_EQ(d.snippet, parse::snippet(*body.text));
  ASSERT_EQ(d.facts.size(), 1u);
  EXPECT_EQ(d.facts[0].kind, "order");
  EXPECT_EQ(d.way_out, "https://list.test/unsub");

  EXPECT_EQ(derived::of_body(body).way_out, std::nullopt) << "no sender: the link is not looked for";
  EXPECT_EQ(derived::of_body(Body{}, "news@list.test"), BodyDerived{}) << "nothing from an empty body";

  Body plain;
  plain.text = "A body with <img src=x> in plain text";
  EXPECT_EQ(derived::of_body(plain).snippet, *plain.text) << "a body without HTML keeps its own words";
}

TEST(Derived, MarkersDecideWhetherTheHtmlIsRead) {
  struct Case {
    const char* name;
    std::optional<std::string> html;
    std::size_t facts;
    std::optional<std::string> way_out;
  };
  const Case cases[] = {
      {"no html", std::nullopt, 0, std::nullopt},
      {"facts", kOrder, 1, std::nullopt},
      {"capital marker", R"(<script type="application/LD+JSON">{"@type":"Order"}</script>)", 0, std::nullopt},
      {"link in any case", R"(<a href="https://list.test/u">UnSubscribe</a>)", 0, "https://list.test/u"},
      // The anchor reads "unsubscribe" once decoded, but the HTML never spells it out.
      {"encoded word", R"(<a href="https://list.test/u">&#117;nsubscribe</a>)", 0, std::nullopt},
      {"no usable link", R"(<a href="ftp://list.test/u">unsubscribe</a>)", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(derived::facts_of(c.html).size(), c.facts);
    EXPECT_EQ(derived::way_out_of(c.html, "news@list.test"), c.way_out);
  }
}

}  // namespace
}  // namespace velmio
