// A draft made from a draft message found on a mail server.
#include <gtest/gtest.h>

#include "compose/drafts.h"

namespace velmio::compose {
namespace {

TEST(ParsePeopleDraft, TakesHeadersAndBody) {
  ParsedHeaders h;
  h.to = {{"Ann", "ann@example.org"}};
  h.cc = {{"", "cc@example.org"}};
  h.bcc = {{"", "bcc@example.org"}};
  h.subject = "Hello";

  struct Case {
    const char* why;
    std::optional<std::int64_t> parent;
    Body body;
    std::string mode, html, text;
  };
  const Case cases[] = {
      {"HTML body cleaned", 7, Body{"t", "<p>x<script>y</script></p>", {}, {}}, "reply", "<p>x</p>", "t"},
      {"text body escaped with line breaks", std::nullopt, Body{"a < b\nc & \"d\"", std::nullopt, {}, {}}, "new",
       "a &lt; b<br>c &amp; &quot;d&quot;", "a < b\nc & \"d\""},
      {"no body at all", std::nullopt, Body{}, "new", "", ""},
  };
  for (const Case& c : cases) {
    const Draft d = parse_people_draft(c.parent, 3, h, c.body);
    EXPECT_EQ(d.id, 0) << c.why;
    EXPECT_EQ(d.account_id, 3) << c.why;
    EXPECT_EQ(d.mode, c.mode) << c.why;
    EXPECT_EQ(d.parent_message_id, c.parent) << c.why;
    EXPECT_EQ(d.html, c.html) << c.why;
    EXPECT_EQ(d.text, c.text) << c.why;
    EXPECT_EQ(d.to, h.to) << c.why;
    EXPECT_EQ(d.cc, h.cc) << c.why;
    EXPECT_EQ(d.bcc, h.bcc) << c.why;
    EXPECT_EQ(d.subject, "Hello") << c.why;
    EXPECT_TRUE(d.from_address.empty() && d.quoted_html.empty() && d.attachments.empty()) << c.why;
    EXPECT_FALSE(d.encrypt || d.sign || d.from_encrypted || d.plain_ok || d.made_by_ai) << c.why;
    EXPECT_FALSE(d.send_at || d.send_problem || d.remind_days) << c.why;
  }
}

}  // namespace
}  // namespace velmio::compose
