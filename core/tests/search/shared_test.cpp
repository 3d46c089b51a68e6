// The files and links of a conversation, gathered from bodies held in memory: which attachments
// are listed, which anchors and plain-text addresses become links and in what form, the limits,
// and mail written to break the scan.
#include "search/shared.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmio {
namespace {

using shared::decode_entities;
using shared::gather;
using Pairs = std::vector<std::pair<MessageDetail, Body>>;

// The date is separate from the id, so a test can tell by which of the two a result was labelled.
MessageDetail message(std::int64_t id, std::int64_t date, std::string name = "Ann", std::string address = "ann@example.org") {
  MessageDetail m;
  m.id = id;
  m.date = date;
  m.from = Addr{std::move(name), std::move(address)};
  return m;
}

// Leaves the plain text empty, so the links found can only come from the HTML.
Body html(std::string text) {
  Body b;
  b.html = std::move(text);
  return b;
}

// The counterpart for mail without an HTML part, whose links come from the text scan.
Body plain(std::string text) {
  Body b;
  b.text = std::move(text);
  return b;
}

// Keeps the order of the result, so the comparisons check the order as well as the addresses.
std::vector<std::string> urls(const shared::Shared& s) {
  std::vector<std::string> out;
  for (const auto& l : s.links) out.push_back(l.url);
  return out;
}

// The links of one HTML body, in the order the panel lists them (last found first).
std::vector<std::string> html_urls(std::string body) { return urls(gather(Pairs{{message(1, 100), html(std::move(body))}})); }
// The same for a plain-text body, which has no anchors and is scanned for addresses.
std::vector<std::string> text_urls(std::string body) { return urls(gather(Pairs{{message(1, 100), plain(std::move(body))}})); }

using Strings = std::vector<std::string>;

// The replacements run one after the other over the whole text, with &amp; first. "&amp;lt;" thus
// becomes "&lt;" and a later step makes it "<". "&amp;amp;" ends as "&amp;", because the ampersand
// step doesn't look again at what it produced. Changing the order would change both results.
TEST(DecodeEntities, SixReplacementsInOrderAndNothingElse) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"ampersand", "a=1&amp;b=2", "a=1&b=2"},
      {"quote", "say &quot;hi&quot;", "say \"hi\""},
      {"apostrophe", "it&#39;s", "it's"},
      {"less and greater", "&lt;b&gt;", "<b>"},
      {"no-break space becomes a plain space", "a&nbsp;b", "a b"},
      {"a doubly escaped less-than ends as <", "&amp;lt;", "<"},
      {"each replacement runs once", "&amp;amp;", "&amp;"},
      {"other entities stay", "&copy; &#60; &#x3c; &apos;", "&copy; &#60; &#x3c; &apos;"},
      {"entities are case-sensitive", "&AMP; &Lt;", "&AMP; &Lt;"},
      {"an unfinished entity stays", "&amp", "&amp"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_entities(c.in), c.want);
  }
}

TEST(GatherFiles, NotInlineInBodyOrderWithPartOrPlaceNeverMergedOrLimited) {
  Body first;
  // The logo is inline and must not be listed, but it still takes up a place. notes.txt has no
  // part number and gets its index counted from zero: logo 0, contract 1, notes 2.
  first.attachments = {
      AttachmentInfo{"logo.png", "image/png", 900, 2, true},
      AttachmentInfo{"contract.pdf", "application/pdf", 52000, 3, false},
      AttachmentInfo{"notes.txt", "text/plain", 12, std::nullopt, false},
  };
  Body second;
  // Same name, size and part number 300 times over, and more than the 200 links allowed: a limit
  // or a merging of equal files would show in the count.
  for (int i = 0; i < 300; ++i) second.attachments.push_back(AttachmentInfo{"same.txt", "text/plain", 1, 2, false});
  // The first sender has no display name, so its files must show the address instead.
  const auto got = gather(Pairs{{message(1, 100, "", "ann@example.org"), first}, {message(2, 200, "Bob"), second}});

  // 300 copies and the two files of the first message that aren't inline.
  ASSERT_EQ(got.files.size(), 302u);
  // Newest first: the second message's 300 copies, then the first message's files, last first.
  EXPECT_EQ(got.files[0], (shared::SharedFile{2, 2, "same.txt", "text/plain", 1, 200, "Bob"}));
  EXPECT_EQ(got.files[300], (shared::SharedFile{1, 2, "notes.txt", "text/plain", 12, 100, "ann@example.org"}))
      << "without a part number the place in the list counts, inline attachments included";
  // The part number is taken as given: 3, although the file stands at index 1 of its list.
  EXPECT_EQ(got.files[301], (shared::SharedFile{1, 3, "contract.pdf", "application/pdf", 52000, 100, "ann@example.org"}));
}

// The scan reads the markup as text and doesn't build a document. The tag name and href may be in
// any case, but the scheme must be lower-case http or https, and the host must contain a dot.
TEST(GatherLinks, AnchorsFoundAsWrittenInTheHtml) {
  struct Case {
    const char* name;
    const char* body;
    Strings want;  // newest first: the last anchor first
  };
  const Case cases[] = {
      {"double and single quotes", R"(<a href="https://a.example/1">A</a> <a href='https://b.example/2'>B</a>)",
       {"https://b.example/2", "https://a.example/1"}},
      {"no quotes: up to the first space", "<a href=https://a.example/x target=_blank>A</a>", {"https://a.example/x"}},
      {"no quotes: up to the end of the tag", "<a href=https://a.example/x>A</a>", {"https://a.example/x"}},
      {"capital tag name and attribute", R"(<A HREF="https://a.example/caps">A</A>)", {"https://a.example/caps"}},
      {"a line break after the tag name is no anchor", "<a\nhref=\"https://a.example/nl\">A</a>", {}},
      {"href after other attributes", R"(<a class="x" HREF="https://a.example/y">A</a>)", {"https://a.example/y"}},
      {"no href: no candidate", R"(<a name="top">top</a><a href="https://a.example/z">z</a>)", {"https://a.example/z"}},
      {"entities in the address decoded", R"(<a href="https://a.example/?a=1&amp;b=2">A</a>)", {"https://a.example/?a=1&b=2"}},
      {"address trimmed", "<a href=\"  https://a.example/t \n\">A</a>", {"https://a.example/t"}},
      {"a missing closing quote takes the rest of the tag", "<a href=\"https://a.example/open rel=x>A</a>",
       {"https://a.example/open rel=x"}},
      {"a missing > ends the message's scan", R"(<a href="https://a.example/1">A</a><a href="https://a.example/2")", {"https://a.example/1"}},
      {"a missing </a keeps the anchor", R"(<a href="https://a.example/1">A <a href="https://a.example/2">B)",
       {"https://a.example/2", "https://a.example/1"}},
      {"upper-case scheme is no link", R"(<a href="HTTPS://a.example/">A</a><a href="Http://b.example/">B</a>)", {}},
      {"mailto is no link", R"(<a href="mailto:ann@example.org">Mail</a>)", {}},
      {"javascript is no link", R"x(<a href="javascript:alert(1)">x</a>)x", {}},
      {"a single-label host is no link", R"(<a href="http://intranet/wiki">wiki</a><a href="https://localhost:8080/">l</a>)", {}},
      {"an empty host is no link", R"(<a href="https:///path.x">x</a><a href="https://user@/a.b">y</a>)", {}},
      {"the host is after the last @ and before the port",
       R"(<a href="https://a.b@intranet:80/">x</a><a href="https://me@files.example:8443/x">y</a>)",
       {"https://me@files.example:8443/x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(html_urls(c.body), c.want);
  }
}

TEST(GatherLinks, MailingListMachineryLeftOut) {
  // Either the text or the address is enough to drop a link: "here" says nothing, but its address
  // holds unsubscribe or OptOut, while "Unsubscribe" points to a neutral address. Case is ignored
  // and runs of spaces count as one, or "View   ONLINE" would get through. The story link shows
  // that the host itself isn't what excludes the others.
  const auto got = html_urls(
      R"(<a href="https://news.example/a">Unsubscribe</a>)"
      R"(<a href="https://news.example/unsubscribe?u=1">here</a>)"
      R"(<a href="https://news.example/OptOut">here</a>)"
      R"(<a href="https://news.example/b">View   ONLINE</a>)"
      R"(<a href="https://news.example/c">Manage preferences</a>)"
      R"(<a href="https://news.example/d">View this email in your browser</a>)"
      R"(<a href="https://news.example/e">opt-out</a>)"
      R"(<a href="https://news.example/prefs">Email <b>preferences</b></a>)"
      R"(<a href="https://news.example/story">Read the story</a>)");
  EXPECT_EQ(got, Strings{"https://news.example/story"});
}

TEST(GatherLinks, TextHostAndSender) {
  // Ten characters over the limit of 120, so the text has to be cut.
  const std::string long_text(130, 'x');
  // 127 characters in 128 bytes. Cut to 120 characters it takes 121 bytes, so a limit counted in
  // bytes would lose one more e.
  const std::string accented = std::string("Ré") + std::string(125, 'e');  // "é" is two bytes
  Body body = html(
      R"(<a href="https://WWW.www.Example.ORG:8080/a">  Our <b>new</b>
         office &amp; map </a>)"
      R"(<a href="https://b.example/">https://b.example/</a>)"
      R"(<a href="https://c.example/"> <img src="x.png"> </a>)"
      R"(<a href="https://d.example/">)" + long_text + "</a>" +
      R"(<a href="https://e.example/">)" + accented + "</a>" +
      R"(<a href="https://f.example/">&amp;lt;tag&amp;gt; &quot;q&quot;</a>)");
  MessageDetail m = message(7, 500, "", "zoe@example.org");
  // A message with a risk gives links that carry it, which is the true at the end of the first
  // expected link.
  m.risk = 1;
  const auto got = gather(Pairs{{m, body}});
  // Links whose text comes out empty are still listed, so all six anchors are here. The order is
  // reversed: index 5 is the first anchor.
  ASSERT_EQ(got.links.size(), 6u);
  EXPECT_EQ(got.links[5], (shared::SharedLink{"https://WWW.www.Example.ORG:8080/a", "Our new office & map", "example.org", 7,
                                              500, "zoe@example.org", true}));
  EXPECT_EQ(got.links[4].text, "") << "a text equal to the address is left empty";
  EXPECT_EQ(got.links[3].text, "") << "a text of white space and tags is empty";
  EXPECT_EQ(got.links[2].text, std::string(120, 'x'));
  EXPECT_EQ(got.links[1].text, std::string("Ré") + std::string(118, 'e')) << "120 characters, not bytes";
  // Tags are removed before entities are decoded. The doubly escaped text turns into <tag> only
  // afterwards and so survives; in the other order it would be taken for markup and vanish.
  EXPECT_EQ(got.links[0].text, "<tag> \"q\"");
}

// Without markup the end of an address has to be guessed: it runs to white space, a quote or an
// angle bracket, and then punctuation is taken off the end.
TEST(GatherLinks, PlainTextAddresses) {
  struct Case {
    const char* name;
    const char* body;
    Strings want;  // the last found first
  };
  const Case cases[] = {
      {"sentence and bracket punctuation dropped", "See it (https://a.example/x).\nOr https://b.example/y, ok?",
       {"https://b.example/y", "https://a.example/x"}},
      {"all nine trailing characters", "https://a.example/p.,!?;:')]", {"https://a.example/p"}},
      {"inner punctuation kept", "https://a.example/a.b?c=d;e", {"https://a.example/a.b?c=d;e"}},
      {"www without a scheme is no link", "Visit www.example.org today.", {}},
      {"cut at quotes and angle brackets", R"(<https://a.example/x> "https://b.example/y")",
       {"https://b.example/y", "https://a.example/x"}},
      {"a prefix before the scheme is dropped", "link:https://a.example/x", {"https://a.example/x"}},
      {"cut at Unicode white space", "https://a.example/x\u00a0and\u3000https://b.example/y",
       {"https://b.example/y", "https://a.example/x"}},
      {"upper-case scheme is no link", "HTTPS://a.example/x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_urls(c.body), c.want);
  }

  // A blank HTML part leaves the plain text to be read; a real one is read instead of it.
  Body both = plain("https://text.example/t");
  // White space alone doesn't count as an HTML part. Testing only for an empty string would read
  // this part and find no links.
  both.html = " \r\n\t ";
  EXPECT_EQ(urls(gather(Pairs{{message(1, 1), both}})), Strings{"https://text.example/t"});
  // With real HTML the plain text isn't read as well, so the address in it must not appear.
  both.html = R"(<a href="https://html.example/h">h</a>)";
  EXPECT_EQ(urls(gather(Pairs{{message(1, 1), both}})), Strings{"https://html.example/h"});
}

// İ takes two bytes and its lower-case form three. If the tags were searched in a lower-cased copy
// and the positions used on the original, the four İ before the first anchor would shift every cut
// by four bytes.
TEST(GatherLinks, CharactersThatChangeLengthWhenLowerCasedMoveNothing) {
  const std::string anchors =
      R"(<A HREF="https://a.example/1">One</A> and <a href="https://b.example/2">Two</a>)";
  const auto plain_html = gather(Pairs{{message(1, 1), html("<p>Hello " + anchors + "</p>")}});
  const auto dotted = gather(Pairs{{message(1, 1), html("<p>İİİ ΣİΣ Hello " + anchors + "</p>")}});
  EXPECT_EQ(urls(plain_html), (Strings{"https://b.example/2", "https://a.example/1"}));
  // Compares the complete links, so a shifted text or host would fail as well as a shifted
  // address.
  EXPECT_EQ(dotted, plain_html);
}

TEST(GatherLinks, EachAddressOnceForItsOldestMessageNewestFirst) {
  const std::string link = R"(<a href="https://meet.example/room">Join</a>)";
  // The messages come oldest first. The room is found first, then a.example, then c.example, and
  // the list is turned round at the end. Meeting the room again in messages 2 and 3 neither moves
  // it up nor replaces its sender, date or text.
  const auto got = gather(Pairs{
      {message(1, 100, "Ann"), html(link + R"(<a href="https://a.example/">a</a>)")},
      {message(2, 200, "Bob"), html(link)},
      {message(3, 300, "Cy"), plain("again https://meet.example/room and https://c.example/")},
  });
  EXPECT_EQ(urls(got), (Strings{"https://c.example/", "https://a.example/", "https://meet.example/room"}));
  // Message, sender and text all come from the first find, so the later plain-text address doesn't
  // wipe out "Join".
  EXPECT_EQ(got.links[2].message_id, 1);
  EXPECT_EQ(got.links[2].from, "Ann");
  EXPECT_EQ(got.links[2].text, "Join");
}

// The limit counts distinct links over the whole conversation. The first message brings 150, so
// the second may add 50 of its 110, and the third none.
TEST(GatherLinks, TwoHundredLinksThenOnlyFiles) {
  std::string many;
  for (int i = 0; i < 150; ++i) many += "<a href=\"https://site.example/" + std::to_string(i) + "\">" + std::to_string(i) + "</a>";
  // A repeated address must not use up a place: if it did, the last link listed would be 198 and
  // not 199.
  Body first = html(many + R"(<a href="https://site.example/0">again</a>)");
  std::string more;
  for (int i = 150; i < 260; ++i) more += "<a href=\"https://site.example/" + std::to_string(i) + "\">x</a>";
  Body second = html(more);
  // This file belongs to the message in which the limit is reached, so stopping there must not
  // skip its attachments.
  second.attachments = {AttachmentInfo{"late.pdf", "application/pdf", 10, 2, false}};
  // Comes wholly after the limit: its link is left out and its file is still listed.
  Body third = plain("https://third.example/x");
  third.attachments = {AttachmentInfo{"last.pdf", "application/pdf", 10, 2, false}};

  const auto got = gather(Pairs{{message(1, 100), first}, {message(2, 200), second}, {message(3, 300), third}});
  ASSERT_EQ(got.links.size(), 200u);
  EXPECT_EQ(got.links.front().url, "https://site.example/199") << "the 201st distinct link is not listed";
  // The oldest links are the ones kept. The limit stops new finds; it doesn't push out earlier
  // ones.
  EXPECT_EQ(got.links.back().url, "https://site.example/0");
  ASSERT_EQ(got.files.size(), 2u) << "files go on after the links stop";
  EXPECT_EQ(got.files[0].name, "last.pdf");
}

// Mail made to break the scan: it must end, stay inside the text and keep its limits. Each body
// is about a megabyte; a scan that searched again from every anchor would take minutes.
TEST(GatherLinks, HostileMegabyteBodies) {
  struct Case {
    const char* name;
    std::string body;
    std::size_t links;
  };
  // Builds the bodies by repetition. Reserving the full length first avoids growing the string
  // again and again.
  const auto times = [](std::string_view piece, std::size_t n) {
    std::string s;
    s.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) s.append(piece);
    return s;
  };
  std::string distinct;
  // About 27,000 different addresses, so the limit of 200 is reached early in the body.
  for (int i = 0; distinct.size() < 1'000'000; ++i) distinct += "<a href=https://x.example/" + std::to_string(i) + ">l</a>";
  // Rows that repeat one address expect a single link, since duplicates merge even when the
  // anchors aren't closed. The tag without any > gives none. In the open quote the value runs to
  // the final > with its spaces, which makes one long address and not 50,000 short ones.
  const Case cases[] = {
      {"unclosed anchors", times("<a href=https://x.example/>", 40'000), 1},
      {"anchors without href", times("<a >", 250'000), 0},
      {"one tag never closed", "<a " + times("href=", 200'000), 0},
      {"one quote never closed", "<a href=\"" + times("https://x.example/ ", 50'000) + ">", 1},
      {"a million opening brackets in a text", "<a href=https://x.example/>" + times("<", 1'000'000) + "</a>", 1},
      {"distinct links", distinct, 200},
      {"the same link again and again", times("<a href=https://x.example/>x</a>", 30'000), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = gather(Pairs{{message(1, 1), html(c.body)}});
    EXPECT_EQ(got.links.size(), c.links);
    // The limit is in characters and size() in bytes. A character takes at most four bytes in
    // UTF-8, so this bound holds for any text that keeps the limit.
    for (const auto& l : got.links) EXPECT_LE(l.text.size(), shared::kMaxTextChars * 4);
  }
  // The plain-text scan gets a long body too. Each of the 60,000 addresses loses its bracket and
  // then equals the first, so one link remains.
  const auto text_links = gather(Pairs{{message(1, 1), plain(times("https://x.example/a) ", 60'000))}});
  EXPECT_EQ(urls(text_links), Strings{"https://x.example/a"});
}

}  // namespace
}  // namespace velmio
