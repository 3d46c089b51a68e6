// A draft made from a draft message found on a mail server, and which drafts are worth a copy there.
#include <gtest/gtest.h>

#include "compose/drafts.h"

namespace velmio::compose {
namespace {

// The mode follows from the parent id: 7 gives "reply", and no parent gives "new". The id stays 0
// even when there is a parent.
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
  // An HTML body goes through the cleaner and its text part "t" is kept as it came, not rebuilt
  // from the HTML. With text alone the HTML is made from it: "a < b", a line feed and "c &" become
  // "a &lt; b<br>c &amp;", while the text field keeps the raw characters.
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
    // Fields the server message doesn't supply must keep their empty defaults, so a found draft
    // can't arrive signed, encrypted or already scheduled.
    EXPECT_TRUE(d.from_address.empty() && d.quoted_html.empty() && d.attachments.empty()) << c.why;
    EXPECT_FALSE(d.encrypt || d.sign || d.from_encrypted || d.plain_ok || d.made_by_ai) << c.why;
    EXPECT_FALSE(d.send_at || d.send_problem || d.remind_days) << c.why;
  }
}

TEST(WorthSaving, OwnWordsOrAFileOrANewMessagesSubjectOrTo) {
  struct Case {
    const char* why;
    Draft draft;
    bool worth;
  };
  // The mode is set before the edit runs on an otherwise default Draft, so a case spells out just
  // the fields that matter to its answer.
  const auto draft = [](std::string mode, auto&& edit) {
    Draft d;
    d.mode = std::move(mode);
    edit(d);
    return d;
  };
  const Case cases[] = {
      {"a reply whose only text is the quote", draft("reply", [](Draft& d) {
         // Quote, recipient and subject are all filled in, yet the answer is false: in a reply
         // they come from the original message, and the text is whitespace.
         d.quoted_text = "> Plans?";
         d.to = {{"Ann", "ann@example.org"}};
         d.subject = "Re: Plans";
         d.text = " \n\t";
       }), false},
      {"a reply with its own words", draft("reply", [](Draft& d) { d.text = "Yes."; }), true},
      {"a forward with only a file", draft("forward", [](Draft& d) { d.attachments = {{"f1", "a.pdf", "", 3}}; }), true},
      {"a new message with only a subject", draft("new", [](Draft& d) { d.subject = " Plans "; }), true},
      {"a new message with only To", draft("new", [](Draft& d) { d.to = {{"", "ann@example.org"}}; }), true},
      {"a new message with only Cc", draft("new", [](Draft& d) { d.cc = {{"", "ann@example.org"}}; }), false},
      {"a new message with only Bcc and a blank subject", draft("new", [](Draft& d) {
         // Neither field counts here: Bcc is ignored just as Cc is, and a subject of two spaces is
         // treated as empty.
         d.bcc = {{"", "ann@example.org"}};
         d.subject = "  ";
       }), false},
      {"an attachment alone", draft("new", [](Draft& d) { d.attachments = {{"f1", "a.pdf", "", 3}}; }), true},
      {"nothing at all", Draft{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(server_drafts::worth_saving(c.draft), c.worth) << c.why;
}

}  // namespace
}  // namespace velmio::compose
