// Who a reply goes to, the subjects of replies and forwards, the quoted message and the
// starting signature, with the exact strings mail programs recognise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compose/reply.h"

namespace velmio::compose {
namespace {

// The Cc list repeats Bob in capitals and holds one of the user's own aliases in mixed case, so
// both removals depend on comparing addresses without regard to case.
MessageDetail message() {
  MessageDetail m;
  m.from = {"Ann Lee", "ann@example.org"};
  m.to = {{"Me", "me@example.com"}, {"Bob", "bob@example.org"}};
  m.cc = {{"", "carol@example.org"}, {"Bob again", "BOB@example.org"}, {"Alias", "Me.Alias@Example.com"}};
  m.subject = "Plans";
  return m;
}

// Names are dropped so the cases can list bare addresses; the order is kept and is part of the
// comparison.
std::vector<std::string> addresses(const std::vector<Addr>& list) {
  std::vector<std::string> out;
  for (const Addr& a : list) out.push_back(a.address);
  return out;
}

using Strings = std::vector<std::string>;

TEST(ReplyRecipients, ChoosesWhoGetsTheAnswer) {
  const Strings own{"me@example.com", "me.alias@example.com"};
  MessageDetail with_reply_to = message();
  with_reply_to.reply_to = {{"List", "list@example.org"}, {"", ""}};
  MessageDetail own_message = message();
  own_message.from = {"Me", "ME@example.com"};
  own_message.to = {{"", "dan@example.org"}};
  own_message.cc = {{"", "eve@example.org"}};
  MessageDetail unnamed = message();
  unnamed.from = {"", "ann@example.org"};

  struct Case {
    const char* why;
    MessageDetail m;
    bool all;
    Strings to, cc;
  };
  // For reply to all, To gathers Ann, Me and Bob and loses Me, an own address. Cc gathers carol,
  // BOB and the alias: BOB already stands in To and the alias is an own address, so carol alone
  // remains. For the user's own message the answer goes to the people it was sent to, since
  // answering the sender would mean writing to oneself.
  const Case cases[] = {
      {"plain reply goes to the sender", message(), false, {"ann@example.org"}, {}},
      {"reply to all: sender and To, Cc without repeats or own addresses", message(), true,
       {"ann@example.org", "bob@example.org"}, {"carol@example.org"}},
      {"Reply-To wins over the sender, empty entries dropped", with_reply_to, false, {"list@example.org"}, {}},
      {"own message goes to its To", own_message, false, {"dan@example.org"}, {}},
      {"own message to all keeps its Cc", own_message, true, {"dan@example.org"}, {"eve@example.org"}},
      {"unnamed sender", unnamed, false, {"ann@example.org"}, {}},
  };
  for (const Case& c : cases) {
    const Recipients r = reply_recipients(c.m, own, c.all);
    EXPECT_EQ(addresses(r.to), c.to) << c.why;
    EXPECT_EQ(addresses(r.cc), c.cc) << c.why;
  }
  // The table compares addresses alone, so this shows that the display name travels with the
  // recipient.
  EXPECT_EQ(reply_recipients(message(), own, false).to.at(0), (Addr{"Ann Lee", "ann@example.org"}));
}

TEST(OwnAddresses, MainAddressThenAliases) {
  Account a;
  a.email = "me@example.com";
  a.prefs.aliases = {{"A", "Me.Alias@Example.com"}, {"", "other@example.com"}};
  // The stored spelling is kept, so whoever compares against this list has to ignore case.
  EXPECT_EQ(own_addresses(a), (Strings{"me@example.com", "Me.Alias@Example.com", "other@example.com"}));
}

TEST(Prefixed, SubjectsOfRepliesAndForwards) {
  struct Case {
    std::string_view prefix;
    std::string subject, want;
  };
  // Old prefixes are stripped in a row and in whatever case: "Re: fw: FWD: Plans" loses all three
  // before "Fwd: " is added. A subject that already starts with the wanted prefix keeps its own
  // spelling, as "RE: Plans" does. An empty subject gets the prefix without a trailing space.
  const Case cases[] = {
      {kReplyPrefix, "Plans", "Re: Plans"},
      {kReplyPrefix, "  RE: Plans  ", "RE: Plans"},
      {kReplyPrefix, "Fwd: Plans", "Re: Plans"},
      {kForwardPrefix, "Re: fw: FWD: Plans", "Fwd: Plans"},
      {kForwardPrefix, "Fwd: Plans", "Fwd: Plans"},
      {kReplyPrefix, "", "Re:"},
      {kForwardPrefix, "  ", "Fwd:"},
  };
  for (const Case& c : cases) EXPECT_EQ(prefixed(c.prefix, c.subject), c.want) << c.subject;
}

TEST(AddrText, NameAndAddress) {
  EXPECT_EQ(addr_text({"Ann", "a@x.org"}), "Ann <a@x.org>");
  EXPECT_EQ(addr_text({"", "a@x.org"}), "a@x.org");
  EXPECT_EQ(addr_list_text(std::vector<Addr>{{"Ann", "a@x.org"}, {"", "b@x.org"}}), "Ann <a@x.org>, b@x.org");
  EXPECT_EQ(addr_list_text(std::vector<Addr>{}), "");
}

TEST(QuoteOf, ForwardBlocks) {
  MessageDetail m = message();
  // An empty Cc leaves its line out altogether, and a sender without a name is shown as the bare
  // address.
  m.cc.clear();
  m.from.name = "";
  Body body;
  body.html = "<p onclick=\"x\">Hi <b>there</b></p>";
  body.text = "Hi there";
  Quote q = quote_of(m, body, "forward", "Dec 1, 2026 at 9:00 AM");
  EXPECT_EQ(q.html,
            "<br><div class=\"gmail_quote\"><div>---------- Forwarded message ----------<br>"
            "From: ann@example.org<br>Date: Dec 1, 2026 at 9:00 AM<br>Subject: Plans<br>"
            "To: Me &lt;me@example.com&gt;, Bob &lt;bob@example.org&gt;</div><br>"
            "<p>Hi <b>there</b></p></div>");
  EXPECT_EQ(q.text,
            "---------- Forwarded message ----------\nFrom: ann@example.org\nDate: Dec 1, 2026 at 9:00 AM\n"
            "Subject: Plans\nTo: Me <me@example.com>, Bob <bob@example.org>\n\nHi there");

  m.cc = {{"", "carol@example.org"}};
  // Without a body the header block still stands, and the text ends in the blank line that would
  // have come before the message.
  q = quote_of(m, std::nullopt, "forward", "D");
  EXPECT_EQ(q.text,
            "---------- Forwarded message ----------\nFrom: ann@example.org\nDate: D\nSubject: Plans\n"
            "To: Me <me@example.com>, Bob <bob@example.org>\nCc: carol@example.org\n\n");
  EXPECT_EQ(q.html,
            "<br><div class=\"gmail_quote\"><div>---------- Forwarded message ----------<br>"
            "From: ann@example.org<br>Date: D<br>Subject: Plans<br>"
            "To: Me &lt;me@example.com&gt;, Bob &lt;bob@example.org&gt;<br>Cc: carol@example.org</div><br></div>");
}

TEST(QuoteOf, ReplyBlocks) {
  Body plain;
  // There is no HTML here, so the quote is built from the text: escaped and put in a pre-wrap
  // block, which shows the line breaks without <br>.
  plain.text = "Line <1>\r\n\r\nLine 3\r\n";
  const Quote q = quote_of(message(), plain, "reply", "Mon");
  EXPECT_EQ(q.html,
            "<br><div class=\"gmail_quote\"><div>On Mon, Ann Lee wrote:</div><blockquote style=\""
            "margin:0 0 0 .8ex;border-left:1px solid #ccc;padding-left:1ex;color:#555\">"
            "<div style=\"white-space:pre-wrap\">Line &lt;1&gt;\r\n\r\nLine 3\r\n</div></blockquote></div>");
  // Every line gets "> ", the empty one included. The CR is dropped, and the final line break
  // doesn't produce a fourth quoted line.
  EXPECT_EQ(q.text, "On Mon, Ann Lee wrote:\n> Line <1>\n> \n> Line 3");

  MessageDetail unnamed = message();
  unnamed.from.name = "";
  const Quote empty = quote_of(unnamed, std::nullopt, "reply_all", "Mon");
  // An absent body gives no "> " line at all, just the line saying who wrote.
  EXPECT_EQ(empty.text, "On Mon, ann@example.org wrote:\n");
  EXPECT_EQ(empty.html,
            "<br><div class=\"gmail_quote\"><div>On Mon, ann@example.org wrote:</div><blockquote style=\""
            "margin:0 0 0 .8ex;border-left:1px solid #ccc;padding-left:1ex;color:#555\"></blockquote></div>");
}

TEST(Rfc822Date, UtcDates) {
  EXPECT_EQ(rfc822_date(0), "Thu, 1 Jan 1970 00:00:00 +0000");
  // 1797366868 seconds are 20802 whole days and 74068 seconds, which is 20:34:28. The zone is
  // written as +0000, whatever the zone of the machine.
  EXPECT_EQ(rfc822_date(1797366868), "Tue, 15 Dec 2026 20:34:28 +0000");
}

TEST(Signatures, StartingSignature) {
  Account plain;
  plain.signature = "Ann\n\nExample Ltd";
  // Here each single line becomes a paragraph, so a blank line gives an empty one; the line break
  // at the end adds nothing.
  EXPECT_EQ(signature_html("Ann\n\nExample <Ltd>\n"), "<p>Ann</p><p></p><p>Example &lt;Ltd&gt;</p>");
  // The two empty paragraphs leave room to type above the signature.
  EXPECT_EQ(starting_signature(plain, "new"), "<p></p><p></p><p>Ann</p><p></p><p>Example Ltd</p>");
  EXPECT_EQ(starting_signature(plain, "reply"), "<p></p><p></p><p>Ann</p><p></p><p>Example Ltd</p>");

  Account blank;
  // A signature of whitespace counts as none, so the two empty paragraphs aren't added either.
  blank.signature = " \n ";
  EXPECT_EQ(starting_signature(blank, "new"), "");

  Account saved = plain;
  // A saved signature is HTML, so it is cleaned rather than escaped: the script goes and the bold
  // stays. The choice for new messages serves forwards as well.
  saved.prefs.signatures = {{"s1", "Work", "<b>Work</b><script>x</script>"}};
  saved.prefs.signature_new = "s1";
  EXPECT_EQ(starting_signature(saved, "new"), "<p></p><p></p><b>Work</b>");
  EXPECT_EQ(starting_signature(saved, "forward"), "<p></p><p></p><b>Work</b>");
  EXPECT_EQ(starting_signature(saved, "reply"), "") << "none chosen for replies, plain text not used";
  // An id that matches no saved signature gives an empty result, with no fallback to the plain
  // one; reply_all uses the choice for replies.
  saved.prefs.signature_reply = "gone";
  EXPECT_EQ(starting_signature(saved, "reply_all"), "");
}

}  // namespace
}  // namespace velmio::compose
