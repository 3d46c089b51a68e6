// Message parsing over the hand-written corpus in data/mail (ordinary, broken, HTML, legacy
// charsets, threading oddities) and tables of subject, preview and HTML texts.
#include "parse/parse.h"
#include "base/base64.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <thread>

// Expected records are written with designated initializers naming only the fields that matter;
// the rest take their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velmio {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads stand in velmio
// itself. Moved into the unnamed namespace below they would not be found, and failures would print
// raw bytes or a generic form.
void PrintTo(const Addr& a, std::ostream* os) { *os << "{\"" << a.name << "\", \"" << a.address << "\"}"; }

// The part index is optional, and an absent one prints as none so that it cannot be mistaken for
// part 0.
void PrintTo(const AttachmentInfo& a, std::ostream* os) {
  *os << "{" << a.name << ", " << a.mime << ", " << a.size << ", part "
      << (a.part ? std::to_string(*a.part) : "none") << ", inline " << a.inline_ << "}";
}

// Address and id lists are printed as counts only, to keep the line short. Two records that differ
// just inside a list can therefore print alike; the corpus test compares such lists field by field
// as well.
void PrintTo(const ParsedHeaders& h, std::ostream* os) {
  *os << "{from " << (h.from ? h.from->name + " <" + h.from->address + ">" : "none") << ", " << h.to.size() << " to, "
      << h.cc.size() << " cc, " << h.bcc.size() << " bcc, " << h.reply_to.size() << " reply-to, subject \"" << h.subject
      << "\", date " << (h.date ? std::to_string(*h.date) : "none") << ", id " << h.message_id.value_or("none") << ", "
      << h.in_reply_to.size() << " in-reply-to, " << h.references.size() << " references}";
}

namespace {

// The file is read in binary mode because line ends and 8-bit bytes are part of what the tests
// check.
std::string mail(const std::string& name) {
  std::ifstream in(std::string(VELMIO_TEST_DATA) + "/mail/" + name, std::ios::binary);
  // EXPECT rather than ASSERT, since ASSERT macros only work in functions returning void. After a
  // missing file the test goes on with an empty message and fails again in its own checks.
  EXPECT_TRUE(in) << name;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// ------------------------------------------------------------------------------------ headers

TEST(ParseHeaders, Corpus) {
  struct Case {
    const char* file;
    ParsedHeaders want;
  };
  // Fields a row leaves out are checked too, against their defaults: plain_no_date.eml names no
  // date, so a parsed date would fail it.
  const Case cases[] = {
      {"plain_no_date.eml",
       {.from = Addr{"Ann Example", "ann@example.com"},
        .to = {{"", "bob@example.org"}},
        .subject = "Lunch on Friday?",
        .message_id = "lunch-1@example.com"}},
      {"alternative.eml",
       {.from = Addr{"Example, Shop", "news@shop.example"},
        .to = {{"Bob", "bob@example.org"}, {"", "carl@example.net"}},
        .cc = {{"", "dee@example.net"}},
        .reply_to = {{"Orders", "orders@shop.example"}},
        .subject = "Your order has shipped",
        .date = 1796115600,  // 10:00 at +0100 is 09:00 UTC
        .message_id = "order-42@shop.example",
        .in_reply_to = {"order-41@shop.example"},
        .references = {"order-40@shop.example", "order-41@shop.example"}}},
      {"encoded_words.eml",
       {.from = Addr{"André Pirard", "andre@example.be"},
        .to = {{"山田", "yamada@example.jp"}, {"Müller, Hans", "hans@example.de"}},
        .subject = "Grüße aus Köln und mehr",  // adjacent encoded words join; folding undone
        .date = 1796339700}},
      // Group names give no entry, their members do; a From that is only an empty group has no
      // mailbox.
      {"groups.eml",
       {.to = {{"Ann", "ann@example.com"}, {"", "bob@example.org"}, {"", "carl@example.net"}},
        .bcc = {{"Dee", "dee@example.net"}},
        .subject = "Groups"}},
      // Raw 8-bit headers in the charset the message declares for its text.
      {"cp1251_raw.eml",
       {.from = Addr{"Иван Петров", "ivan@example.ru"},
        .to = {{"", "bob@example.org"}},
        .subject = "Привет из Москвы"}},
      {"gb18030_raw.eml",
       {.from = Addr{"王伟", "wang@example.cn"}, .to = {{"", "bob@example.org"}}, .subject = "会议通知"}},
      // Undeclared 8-bit headers are read as windows-1252, the usual unlabeled charset.
      {"latin1_unlabeled.eml",
       {.from = Addr{"Zoë", "zoe@example.fr"}, .to = {{"", "bob@example.org"}}, .subject = "Café crème"}},
      {"iso2022jp.eml",
       {.from = Addr{"山田", "yamada@example.jp"}, .to = {{"", "bob@example.org"}}, .subject = "こんにちは"}},
      // Bytes that are no text in the declared charset (UTF-8) become U+FFFD.
      {"broken_utf8.eml",
       {.from = Addr{"Ann", "ann@example.com"}, .to = {{"", "bob@example.org"}}, .subject = "Bad \uFFFD bytes"}},
      // The first Message-ID counts; comments and junk between ids are skipped; the subject keeps
      // its prefixes (threading strips them later); a zone comment after the offset is allowed.
      {"threading_odd.eml",
       {.from = Addr{"Ann", "ann@example.com"},
        .to = {{"", "bob@example.org"}},
        .subject = "RE: Fwd: re:  Budget",
        .date = 1796365800,
        .message_id = "dup@example.com",
        .in_reply_to = {"parent@example.com"},
        .references = {"root@example.com", "mid@example.com", "parent@example.com"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string raw = mail(c.file);
    const ParsedHeaders got = parse::parse_headers(raw);
    // Field by field, so that a failure names the field and shows the list entries that PrintTo
    // for the whole record reduces to counts.
    EXPECT_EQ(got.from, c.want.from);
    EXPECT_EQ(got.to, c.want.to);
    EXPECT_EQ(got.cc, c.want.cc);
    EXPECT_EQ(got.bcc, c.want.bcc);
    EXPECT_EQ(got.reply_to, c.want.reply_to);
    EXPECT_EQ(got.subject, c.want.subject);
    EXPECT_EQ(got.date, c.want.date);
    EXPECT_EQ(got.message_id, c.want.message_id);
    EXPECT_EQ(got.in_reply_to, c.want.in_reply_to);
    EXPECT_EQ(got.references, c.want.references);
    // The header section alone (what the sync downloads) reads the same.
    const std::size_t blank = raw.find(raw.find("\r\n") != std::string::npos ? "\r\n\r\n" : "\n\n");
    // Must stop here on a miss: npos + 2 wraps round to 1, and the next line would parse a single
    // character.
    ASSERT_NE(blank, std::string::npos);
    // The + 2 cuts differently for the two line ends. After "\r\n\r\n" it keeps the last header's
    // line end and drops the blank line; after "\n\n" it keeps both newlines. So the header
    // section has to read the same with and without its closing blank line.
    EXPECT_EQ(parse::parse_headers(raw.substr(0, blank + 2)), got);
  }
}

TEST(ParseHeaders, OddValues) {
  struct Case {
    const char* name;
    const char* raw;
    ParsedHeaders want;
  };
  // A bad value costs only its own field: after the unreadable date the subject is still there. In
  // the encoded-word rows an address that shows up on decoding is used, while a word without one
  // becomes the name and stays, undecoded, as the address.
  const Case cases[] = {
      {"unreadable date", "Date: sometime soon\nSubject: x\n\n", {.subject = "x"}},
      {"address without domain, letter case kept", "From: Ops <ROOT>\n\n", {.from = Addr{"Ops", "ROOT"}}},
      // An address written inside an encoded word is read by decoding first, then parsing.
      {"address inside a q-encoded word", "From: =?utf-8?q?someone=40example.org?=\n\n",
       {.from = Addr{"", "someone@example.org"}}},
      {"name and address inside a b-encoded word", "From: =?utf-8?b?TmFtZSA8YUBiLmV4YW1wbGU+?=\n\n",
       {.from = Addr{"Name", "a@b.example"}}},
      {"encoded word with no address: its text is the name",
       "From: =?utf-8?q?Weekly_News?=\n\n", {.from = Addr{"Weekly News", "=?utf-8?q?Weekly_News?="}}},
      {"encoded name beside a plain address stays as it was", "From: =?utf-8?q?Ann_=40_Home?= <ann@x.example>\n\n",
       {.from = Addr{"Ann @ Home", "ann@x.example"}}},
      {"id without brackets", "Message-ID: plain@example.com\n\n", {.message_id = "plain@example.com"}},
      {"empty id", "Message-ID: <>\n\n", {}},
      {"repeated To headers all count", "To: a@x\nTo: b@x\n\n", {.to = {{"", "a@x"}, {"", "b@x"}}}},
      {"not a message", "no header here\n", {}},
      {"empty input", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole record is compared, so each row also demands that nothing else was filled in. An
    // empty {} means that no field at all may be set.
    EXPECT_EQ(parse::parse_headers(c.raw), c.want);
  }
}

// ------------------------------------------------------------------------------------ bodies

TEST(ParseBody, Corpus) {
  // Attachments are written as name, type, decoded size, part index and whether the part is
  // embedded in the HTML.
  struct Case {
    const char* file;
    std::optional<std::string> text;
    // Only a fragment that has to occur in the HTML, which keeps the rows short; text and
    // attachments are compared in full.
    std::optional<std::string> html_has;  // none: no HTML at all
    std::vector<AttachmentInfo> attachments;
  };
  // An unnamed part is listed as "attachment", and a part without Content-Type as
  // application/octet-stream. The part index counts the attachments from 0 in the order of the
  // list and is what attachment_part takes.
  const Case cases[] = {
      {"plain_no_date.eml", "Hi Bob,\r\n\r\nshall we meet at noon?\r\n\r\nAnn\r\n", std::nullopt, {}},
      {"alternative.eml", "Your order is on its way \u2013 track it online.\n",
       "<p>Your order is on its <b>way</b>.</p>", {}},
      // HTML-only mail: the HTML stays and its text rendering is the text.
      {"html_only.eml", "This week\n\nPrices & news\nsecond line\n\n- one\n- two\n\na b", "<h1>This   week</h1>", {}},
      {"unnamed_attachments.eml", "Two files attached.", std::nullopt,
       {{"attachment", "application/pdf", 9, 0, false},
        {"attachment", "application/octet-stream", 4, 1, false},  // no Content-Type at all
        {"notes.txt", "text/plain", 27, 2, false},                 // named text after the body
        {"attachment", "message/rfc822", 69, 3, false}}},          // kept whole, not opened
      {"rfc2231.eml", "See attached.", std::nullopt,
       {{"€ rates.pdf", "application/pdf", 8, 0, false},
        {"Grüße aus dem Norden.txt", "application/octet-stream", 4, 1, false},
        {"отчет.doc", "application/octet-stream", 4, 2, false}}},
      // Pictures that are not embedded (SVG can carry script, BMP is not for the web) stay
      // referenced and listed.
      {"svg_bmp.eml", "", "<img src=\"cid:vec\"> <img src=\"cid:bmp\">",
       {{"drawing.svg", "image/svg+xml", 41, 0, false}, {"attachment", "image/bmp", 30, 1, false}}},
      {"calendar.eml", "You are invited.", std::nullopt,
       {{"attachment", "text/calendar", 101, 0, false}, {"invite.ics", "application/ics", 29, 1, false}}},
      {"cp1251_raw.eml", "Добрый день!\n", std::nullopt, {}},
      {"latin1_unlabeled.eml", "Deux cafés, s'il vous plaît.", std::nullopt, {}},
      {"gb18030_raw.eml", "明天上午十点开会。\n", std::nullopt, {}},
      {"iso2022jp.eml", "こんにちは、世界。\n", std::nullopt, {}},
      {"broken_utf8.eml", "caf\uFFFD ok \uFFFD\n", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The message string is a temporary that is gone after this statement, so Body has to hold its
    // own copies and must not point into the input.
    const Body b = parse::parse_body(mail(c.file));
    EXPECT_EQ(b.text, c.text);
    // Checks both directions: a row without a fragment demands that there is no HTML. It has to be
    // an ASSERT because the lines below dereference b.html.
    ASSERT_EQ(b.html.has_value(), c.html_has.has_value());
    if (c.html_has) {
      EXPECT_NE(b.html->find(*c.html_has), std::string::npos) << *b.html;
    }
    EXPECT_EQ(b.attachments, c.attachments);
    // None of these messages may be taken for PGP mail.
    EXPECT_FALSE(b.pgp);
  }
}

TEST(ParseBody, InlinePngBecomesDataUrl) {
  const Body b = parse::parse_body(mail("inline_png.eml"));
  ASSERT_TRUE(b.html);
  // The 96 base64 characters end in one "=", so they stand for 96 / 4 * 3 - 1 = 71 bytes, the size
  // the attachment is listed with below.
  const std::string url = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP4z8DwHwAFAAIB/wottMMAAAAASUVORK5CYII=";
  // Both references are replaced, whatever quote surrounds them; a longer id that merely starts
  // with this one is left alone.
  EXPECT_NE(b.html->find("<img src=\"" + url + "\">"), std::string::npos) << *b.html;
  // The single quotes of the source must survive: only the cid reference inside them is exchanged.
  EXPECT_NE(b.html->find("<img src='" + url + "'>"), std::string::npos);
  // The id has to match up to its end. Replacing by prefix would put the picture here with
  // ".other" stuck to the data URL.
  EXPECT_NE(b.html->find("cid:logo@example.com.other"), std::string::npos);
  // Embedding does not take the picture off the list: it keeps its index, so it can still be
  // saved, and the inline flag tells it apart from a separate file.
  EXPECT_EQ(b.attachments, (std::vector<AttachmentInfo>{{"logo.png", "image/png", 71, 0, true}}));
  // The text comes from the HTML, and pictures leave nothing in it, neither a data URL nor a cid
  // reference.
  EXPECT_EQ(b.text, "Our logo: and again\n\nNot this one:");
}

// Builds a multipart/related message: one HTML part that shows each picture once, then the
// pictures in the same order, each with the Content-ID its reference names.
std::string related_with_images(const std::vector<std::pair<std::string, std::size_t>>& images) {
  std::string raw = "From: a@example.com\nMIME-Version: 1.0\nContent-Type: multipart/related; boundary=\"r\"\n\n--r\n"
                    "Content-Type: text/html\n\n<p>";
  for (const auto& [cid, size] : images) raw += "<img src=\"cid:" + cid + "\">";
  raw += "</p>\n";
  // The newline before a boundary belongs to the boundary, so a picture of size n decodes to
  // exactly n bytes. The check at the exact budget depends on that.
  for (const auto& [cid, size] : images) {
    // 8bit keeps the fixture small to build; the size is the decoded length either way.
    raw += "--r\nContent-Type: image/JPEG\nContent-Transfer-Encoding: 8bit\nContent-ID: <" + cid + ">\n\n" +
           std::string(size, 'j') + "\n";
  }
  return raw + "--r--\n";
}

// The budget covers all pictures of a message together: after the first, 2,000,000 bytes are used,
// and the second would bring the sum to 4,000,000.
TEST(ParseBody, InlineImageBudget) {
  // Two pictures of 2,000,000 bytes: the first fits the 3,145,728-byte budget, the second not.
  const Body b = parse::parse_body(related_with_images({{"one", 2'000'000}, {"two", 2'000'000}}));
  ASSERT_TRUE(b.html);
  // Indexing below needs both entries. A picture over the budget is still listed, with its full
  // size, and can be fetched like any other attachment.
  ASSERT_EQ(b.attachments.size(), 2u);
  EXPECT_TRUE(b.attachments[0].inline_);
  EXPECT_FALSE(b.attachments[1].inline_);
  EXPECT_EQ(b.attachments[1].size, 2'000'000u);
  EXPECT_EQ(b.attachments[0].mime, "image/JPEG");  // as written; the data URL is lower case
  EXPECT_EQ(b.html->find("cid:one"), std::string::npos);
  // The picture is all "j" bytes, and "jjj" in base64 is "ampq". The type in the URL is lower case
  // although the header says image/JPEG.
  EXPECT_NE(b.html->find("data:image/jpeg;base64,ampq"), std::string::npos);
  // The reference that did not fit stays exactly as the sender wrote it.
  EXPECT_NE(b.html->find("<img src=\"cid:two\">"), std::string::npos);

  // Exactly the budget still fits.
  const Body exact = parse::parse_body(related_with_images({{"x", 3'145'728}}));
  // 3,145,728 is 3 * 1024 * 1024. A picture of just that size must pass, so the limit is
  // inclusive.
  ASSERT_EQ(exact.attachments.size(), 1u);
  EXPECT_TRUE(exact.attachments[0].inline_);
}

// When the input has no readable headers, the whole of it becomes the text instead of being lost.
TEST(ParseBody, UnreadableInputIsItsOwnText) {
  // Three kinds of input without a header: plain words, invalid bytes and nothing at all.
  for (const std::string& raw : {std::string("no headers, just words\n"), std::string("caf\xC3 \xFF"), std::string()}) {
    SCOPED_TRACE(raw);
    const Body b = parse::parse_body(raw);
    // The text must be present even for empty input: an absent text would not equal the empty
    // string. Invalid bytes go through the same replacement as elsewhere.
    EXPECT_EQ(b.text, parse::valid_utf8(raw));
    EXPECT_FALSE(b.html);
    EXPECT_TRUE(b.attachments.empty());
    // With no parts there is no index 0, so asking for it gives nothing.
    EXPECT_FALSE(parse::attachment_part(raw, 0));
    EXPECT_FALSE(parse::calendar_part(raw));
  }
}

// Covers which parts become the text and the HTML and which are listed as attachments.
TEST(ParseBody, WhichPartsMakeTheBody) {
  struct Case {
    const char* name;
    std::string raw;
    std::optional<std::string> text, html;
    std::size_t attachments;
  };
  // Ends after a header line, not after the blank line, so that a row can add its own Content-Type
  // or close the headers with "\n".
  const std::string head = "From: a@example.com\nMIME-Version: 1.0\n";
  // The first row keeps its final newline, "hello\n", while parts inside a multipart lose theirs,
  // because the newline before a boundary is part of the boundary. An explicit attachment
  // disposition keeps a text part out of the body even though its type would fit.
  const Case cases[] = {
      {"no content type is plain text", head + "\nhello\n", "hello\n", std::nullopt, 0},
      {"declared attachment is not the body",
       head + "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\nbody\n--m\n"
              "Content-Type: text/html\nContent-Disposition: attachment\n\n<p>file</p>\n--m--\n",
       "body", std::nullopt, 1},
      {"alternative inside mixed with a picture",
       head + "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: multipart/alternative; boundary=a\n\n"
              "--a\nContent-Type: text/plain\n\nplain\n--a\nContent-Type: text/html\n\n<b>rich</b>\n--a--\n"
              "--m\nContent-Type: image/gif\nContent-Disposition: inline\n\nGIF89a\n--m--\n",
       "plain", "<b>rich</b>", 1},
      {"alternative offering only HTML lends it to the text",
       head + "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/html\n\n<i>only</i>\n--a--\n",
       "only", "<i>only</i>", 0},
      {"plain then HTML in mixed: HTML rendition starts with the plain part",
       head + "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\na < b\n--m\n"
              "Content-Type: text/html\n\n<p>x</p>\n--m--\n",
       "a < b", "a &lt; b", 0},
      // A NUL would cut the preview and the indexed text short.
      {"NUL in plain text", head + "\nb" + std::string(1, '\0') + "dy\n", "b\uFFFDdy\n", std::nullopt, 0},
      {"NUL in HTML",
       head + "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/html\n\n<i>b" +
           std::string(1, '\0') + "dy</i>\n--a--\n",
       "b\uFFFDdy", "<i>b\uFFFDdy</i>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Body b = parse::parse_body(c.raw);
    EXPECT_EQ(b.text, c.text);
    EXPECT_EQ(b.html, c.html);
    // Only the number is compared here; ParseBody.Corpus and AttachmentTypes look at the entries
    // themselves.
    EXPECT_EQ(b.attachments.size(), c.attachments);
  }
}

TEST(ParseBody, AttachmentTypes) {
  struct Case {
    const char* content_type;  // nullptr: no Content-Type header
    const char* mime;
  };
  // A type without a subtype keeps its first half and gets octet-stream as the second, so "image"
  // becomes image/octet-stream. With no usable type at all the result is application/octet-stream.
  // A complete type keeps its letter case.
  const Case cases[] = {
      {"Image/PNG", "Image/PNG"},  // as written
      {"image", "image/octet-stream"},
      {"image; name=x", "image/octet-stream"},
      {nullptr, "application/octet-stream"},
      {"; x=y", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type ? c.content_type : "none");
    std::string raw = "From: a@b\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\nbody\n--m\n";
    // For the nullptr row the part has no Content-Type header at all, which is not the same as an
    // empty or broken one.
    if (c.content_type) raw += std::string("Content-Type: ") + c.content_type + "\n";
    // The disposition makes the part an attachment whatever its type says, so each row yields
    // exactly one entry besides the text body.
    raw += "Content-Disposition: attachment\n\nx\n--m--\n";
    const Body b = parse::parse_body(raw);
    ASSERT_EQ(b.attachments.size(), 1u);
    EXPECT_EQ(b.attachments[0].mime, c.mime);
  }
}

// parse_body and attachment_part must number the parts alike, since an index taken from one is
// handed to the other. A change to what counts as an attachment has to reach both.
TEST(ParseBody, AttachmentBytesByIndex) {
  const std::string raw = mail("unnamed_attachments.eml");
  const Body body = parse::parse_body(raw);
  const auto pdf = parse::attachment_part(raw, 0);
  ASSERT_TRUE(pdf);
  // The nine bytes of "%PDF-1.4\n" match the size 9 that ParseBody.Corpus expects for this part.
  EXPECT_EQ(*pdf, (AttachmentData{"attachment", "application/pdf", {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'}}));
  const auto raw_bytes = parse::attachment_part(raw, 1);
  ASSERT_TRUE(raw_bytes);
  // 0x00 and 0xFF must come through unchanged: attachment bytes get no charset conversion and no
  // UTF-8 repair.
  EXPECT_EQ(raw_bytes->bytes, (std::vector<std::uint8_t>{0x00, 0x01, 0x02, 0xFF}));
  // Walks the whole list and checks that name, type and length agree between the two functions for
  // each index.
  for (std::uint32_t i = 0; i < body.attachments.size(); ++i) {
    SCOPED_TRACE(i);
    const auto a = parse::attachment_part(raw, i);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name, body.attachments[i].name);
    EXPECT_EQ(a->mime, body.attachments[i].mime);
    EXPECT_EQ(a->bytes.size(), body.attachments[i].size);
  }
  // The first index past the end gives no value, neither an error nor the last part.
  EXPECT_FALSE(parse::attachment_part(raw, static_cast<std::uint32_t>(body.attachments.size())));
  // An embedded picture is still an attachment to save.
  const auto logo = parse::attachment_part(mail("inline_png.eml"), 0);
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->bytes.size(), 71u);
}

TEST(ParseBody, CalendarPart) {
  // These are 100 characters, and "ü" takes two bytes in UTF-8, so 101 bytes: the size
  // ParseBody.Corpus lists for the text/calendar part. The application/ics part of the same
  // message, 29 bytes, is not the one returned.
  EXPECT_EQ(parse::calendar_part(mail("calendar.eml")),
            "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nSUMMARY:Planung für 2027\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  // The root part counts; invalid bytes are replaced.
  EXPECT_EQ(parse::calendar_part("Content-Type: TEXT/Calendar\n\nBEGIN:VCALENDAR\xFF\n"), "BEGIN:VCALENDAR\uFFFD\n");
  // A message without a calendar part gives no value rather than an empty string.
  EXPECT_FALSE(parse::calendar_part(mail("alternative.eml")));
}

TEST(ParseBody, HostileStructureIsBounded) {
  // Thousands of nested containers, however their type is spelled: read as plain text instead
  // of handing them to the MIME reader, which recurses into each.
  for (const std::string type : {"multipart/mixed;", "MESSAGE/rfc822;", " (note)\n\t(more (nested)) multipart/mixed;"}) {
    SCOPED_TRACE(type);
    std::string deep = "From: a@b\nContent-Type: multipart/mixed; boundary=b0\n\n";
    // Each step opens a part of the previous container and declares the next one inside it; with
    // b0 that makes 5,000 containers. The type strings vary in letter case, in folding and in
    // nested header comments, so counting containers by a plain search for "multipart/" would miss
    // some.
    for (int i = 1; i < 5000; ++i)
      deep += "--b" + std::to_string(i - 1) + "\nContent-Type:" + type + " boundary=b" + std::to_string(i) + "\n\n";
    const Body d = parse::parse_body(deep);
    // The text is the raw message, headers and boundaries included, which shows that no MIME
    // structure was read.
    EXPECT_EQ(d.text, deep);
    EXPECT_TRUE(d.attachments.empty());
    // Only the body is given up; the headers of such a message are still parsed.
    EXPECT_EQ(parse::parse_headers(deep).from, (Addr{"", "a@b"}));
  }

  // Nesting within the container limit but past the depth limit: the deep parts are not read.
  std::string nested = "From: a@b\nContent-Type: multipart/mixed; boundary=b0\n\n";
  // Containers b0 to b(kMaxMimeDepth + 7) make kMaxMimeDepth + 8 levels, a little past the depth
  // limit but far fewer than the 5,000 above.
  for (unsigned i = 1; i < parse::kMaxMimeDepth + 8; ++i)
    nested += "--b" + std::to_string(i - 1) + "\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n";
  nested += "--b" + std::to_string(parse::kMaxMimeDepth + 7) + "\nContent-Type: text/plain\n\nleaf\n";
  // No text at all, unlike above: the message was read as MIME and its only text part, the leaf,
  // lies too deep. Had the reader fallen back to plain text, the raw message would be here.
  EXPECT_FALSE(parse::parse_body(nested).text);

  // Many sibling parts: only the first kMaxMimeParts are looked at.
  std::string wide = "From: a@b\nContent-Type: multipart/mixed; boundary=w\n\n";
  for (std::size_t i = 0; i < parse::kMaxMimeParts + 50; ++i) wide += "--w\nContent-Type: application/x-a\n\nz\n";
  wide += "--w--\n";
  // Exactly the limit: the 50 parts beyond it are left out, and the enclosing multipart does not
  // use up one of the places.
  EXPECT_EQ(parse::parse_body(wide).attachments.size(), parse::kMaxMimeParts);
}

TEST(ParseBody, SameResultsFromManyThreads) {
  // The sync parses on several workers at once; the MIME library's one-time set-up and its
  // charset converters are shared between them.
  const char* files[] = {"alternative.eml", "cp1251_raw.eml", "iso2022jp.eml", "inline_png.eml", "rfc2231.eml"};
  std::vector<std::string> raws;
  for (const char* f : files) raws.push_back(mail(f));
  // Sized before the threads start and not resized after, so each thread's reference to its own
  // vector stays valid and no lock is needed.
  std::vector<std::vector<Body>> got(4);
  {
    std::vector<std::thread> threads;
    for (auto& out : got)
      threads.emplace_back([&raws, &out] {
        for (int round = 0; round < 5; ++round)
          for (const auto& raw : raws) out.push_back(parse::parse_body(raw));
      });
    // Joining comes before any result is read; the main thread must not look at the vectors while
    // they are being filled.
    for (auto& t : threads) t.join();
  }
  for (const auto& out : got) {
    // Five rounds of five messages make 25 results per thread. A wrong count stops the test before
    // the loop pairs results with the wrong message.
    ASSERT_EQ(out.size(), raws.size() * 5);
    // Results lie in reading order, so the remainder gives the message: result 7 is 7 % 5 = 2,
    // iso2022jp.eml in the second round. The expected value is parsed here on a single thread.
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], parse::parse_body(raws[i % raws.size()])) << files[i % raws.size()];
  }
}

// A message whose text, HTML, subject and sender name are in `charset`, nested as mail clients
// send it (mixed around alternative, with a file and an attached message).
std::string nested_in(const std::string& charset) {
  // The same bytes go into every message whatever its charset, so in many of them part of the text
  // is invalid. That is fine, as the results are compared with a single-threaded run and not with
  // fixed texts.
  const std::string bytes = "Gr\xFC\xDF \xC0\xE0\xE9 \xA4\xA2 \x82\xA0 \x1B$B$3\x1B(B";
  // Base64 keeps the 8-bit bytes out of the header, so the charset named in the encoded word is
  // the one that applies and not the one guessed for raw headers.
  const std::string word = "=?" + charset + "?B?" + base64::encode(bytes) + "?=";
  // The bytes travel both as 8bit, in the plain part and the enclosed message, and as base64, in
  // the HTML and the file, so each charset is read after either decoding.
  return "From: " + word + " <a@example.com>\nTo: b@example.com\nSubject: " + word +
         "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n"
         "--m\nContent-Type: multipart/alternative; boundary=a\n\n"
         "--a\nContent-Type: text/plain; charset=" + charset + "\nContent-Transfer-Encoding: 8bit\n\n" + bytes +
         "\n--a\nContent-Type: text/html; charset=\"" + charset + "\"\nContent-Transfer-Encoding: base64\n\n" +
         base64::encode("<p>" + bytes + "</p><ul><li>x</ul>") +
         "\n--a--\n--m\nContent-Type: application/octet-stream; name=f.bin\nContent-Transfer-Encoding: base64\n\n" +
         base64::encode(bytes) +
         "\n--m\nContent-Type: message/rfc822\n\nFrom: c@example.com\nSubject: inner\n\ninner " + bytes +
         "\n--m--\n";
}

TEST(ParseBody, EveryReaderOnEightThreadsAtOnce) {
  // The sync reads on several workers at once. Each thread reads every message (in its own order,
  // so their charset converters differ), in more charsets than a thread keeps converters for;
  // every result must be the one read on a single thread.
  std::vector<std::string> raws;
  for (const char* f : {"alternative.eml", "broken_utf8.eml", "calendar.eml", "cp1251_raw.eml", "encoded_words.eml",
                        "gb18030_raw.eml", "groups.eml", "html_only.eml", "inline_png.eml", "iso2022jp.eml",
                        "latin1_unlabeled.eml", "rfc2231.eml", "svg_bmp.eml", "unnamed_attachments.eml"})
    raws.push_back(mail(f));
  // Adds 20 messages to the 14 of the corpus. The last charset does not exist, so its message
  // takes the path for unknown names between the ones that need a converter.
  for (const char* cs : {"iso-8859-1", "iso-8859-2", "iso-8859-5", "iso-8859-7", "iso-8859-9", "iso-8859-15",
                         "windows-1250", "windows-1251", "windows-1253", "windows-1255", "windows-1256", "koi8-r",
                         "koi8-u", "iso-2022-jp", "shift_jis", "euc-kr", "gb2312", "big5", "utf-16", "x-unknown-cs"})
    raws.push_back(nested_in(cs));
  // Everything the parser gives for one message, gathered so that two runs can be compared in one
  // step.
  struct Read {
    ParsedHeaders headers;
    Body body;
    std::vector<std::optional<AttachmentData>> attachments;
    std::optional<std::string> calendar;
    std::string snippet;
    // Compares all members in order; a field added to the struct is included without further code.
    bool operator==(const Read&) const = default;
  };
  // Captures nothing and changes nothing, so the threads can share it by reference.
  const auto read = [](const std::string& raw) {
    Read r{parse::parse_headers(raw), parse::parse_body(raw), {}, parse::calendar_part(raw), {}};
    // The <= goes one past the last attachment on purpose: the missing value for that index is
    // recorded and compared as well.
    for (std::uint32_t i = 0; i <= r.body.attachments.size(); ++i) r.attachments.push_back(parse::attachment_part(raw, i));
    r.snippet = parse::snippet(r.body.text.value_or(""));
    return r;
  };
  std::vector<Read> want;
  // Finished on the main thread before any worker starts, so these results cannot be touched by
  // the race the test looks for.
  for (const auto& raw : raws) want.push_back(read(raw));
  // The generated messages are read as built: text, HTML, the file and the enclosed message.
  const Body sample = parse::parse_body(nested_in("windows-1251"));
  // Guards against a test that passes on nothing: if the generated messages were unreadable, all
  // runs would agree on empty results. The two attachments are f.bin and the enclosed message.
  ASSERT_TRUE(sample.html.has_value());
  ASSERT_EQ(sample.attachments.size(), 2u);

  constexpr unsigned kThreads = 8;
  // One slot per thread, created up front; every worker appends only to its own.
  std::vector<std::vector<std::pair<std::size_t, Read>>> got(kThreads);
  {
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t)
      threads.emplace_back([&raws, &read, &out = got[t], t] {
        for (int round = 0; round < 3; ++round)
          for (std::size_t k = 0; k < raws.size(); ++k) {
            // With 34 messages an odd thread multiplies by 33, which modulo 34 is a step back by
            // one: thread 1 reads 5, 4, 3 and so on, thread 2 reads 10, 11, 12. Both factors share
            // no divisor with 34, so a round still visits each message once.
            const std::size_t i = (k * (t % 2 ? raws.size() - 1 : 1) + t * 5) % raws.size();
            // The index is stored with the result because the order differs from thread to thread.
            out.emplace_back(i, read(raws[i]));
          }
      });
    for (auto& t : threads) t.join();
  }
  for (unsigned t = 0; t < kThreads; ++t) {
    // Three rounds of 34 messages, 102 results per thread.
    ASSERT_EQ(got[t].size(), 3 * raws.size());
    // EXPECT_TRUE with == and a message of its own: a failure tells the thread and the message
    // instead of dumping two whole records.
    for (const auto& [i, r] : got[t]) EXPECT_TRUE(r == want[i]) << "thread " << t << ", message " << i;
  }
}

TEST(ParseBody, ReadsOnlyTheBytesGiven) {
  // Messages are read in place: bytes after the view (here a part and its closing boundary) must
  // count for nothing. The copy is exactly as long as the view, so a read past it is caught.
  const std::string whole = "From: a@b\nSubject: hi\nContent-Type: multipart/mixed; boundary=m\n\n--m\n"
                            "Content-Type: text/plain\n\nbody\n--m\nContent-Type: image/png\n\nPNG\n--m--\n";
  // The position of the boundary in front of the picture, so the view ends right after "body\n"
  // and the boundary and picture lie outside it.
  const std::size_t cut = whole.find("--m\nContent-Type: image");
  // A heap block of exactly this length and without a terminating NUL. A tool such as
  // AddressSanitizer then reports a read of even one byte beyond it; a view into the longer string
  // would hide that.
  const auto exact = std::make_unique<char[]>(cut);
  std::memcpy(exact.get(), whole.data(), cut);
  const std::string_view in(exact.get(), cut);
  const Body b = parse::parse_body(in);
  // The newline stays because no boundary follows it inside the view. Had the parser seen the
  // boundary behind the view, the text would be "body".
  EXPECT_EQ(b.text, "body\n");
  // The picture lies behind the end of the view and must not be found, here or by index below.
  EXPECT_TRUE(b.attachments.empty());
  EXPECT_EQ(parse::parse_headers(in).subject, "hi");
  EXPECT_FALSE(parse::attachment_part(in, 0));
}

// ------------------------------------------------------------------------------------ texts

TEST(ParseSubject, CleanAndReply) {
  struct Case {
    const char* subject;
    const char* clean;
    bool reply;
  };
  // Prefixes are stripped repeatedly and in any letter case, along with surrounding white space,
  // which includes U+3000 and U+00A0. Whether it is a reply depends on the first prefix alone:
  // "Re: Fwd:" counts, "Fwd: Re:" does not. "Re[2]:" and "AW:" are no prefixes and stay.
  const Case cases[] = {
      {"  Re: Fwd: RE: Hello  ", "Hello", true},
      {"Re: Fwd: ", "", true},
      {"Fwd:Re:x", "x", false},
      {"FW: Mixed Case Stays", "Mixed Case Stays", false},
      {"\u3000Re:\u00A0Full-width and no-break spaces", "Full-width and no-break spaces", true},
      {"Re[2]: numbered", "Re[2]: numbered", false},
      {"AW: Antwort", "AW: Antwort", false},
      {"Re no colon", "Re no colon", false},
      {"Re", "Re", false},
      {"re:", "", true},
      {"", "", false},
      {"Fwd: Re: x", "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(text::clean_subject(c.subject), c.clean);
    EXPECT_EQ(text::is_reply_subject(c.subject), c.reply);
  }
}

TEST(ParseText, WithoutTags) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A recognized tag is replaced by one space, so that "one<br/>two" does not run together. Only
  // the tag goes: the style rule between its tags is kept. Comments, doctypes, blockquote tags and
  // a tag without its ">" stay as they are.
  const Case cases[] = {
      {"a < b and c > d", "a < b and c > d"},
      {"<b>bold</b>", " bold "},
      {"one<br/>two</DIV>three", "one two three"},
      {"<a href=\"x\">link</a>", " link "},
      {"<!-- note --><!DOCTYPE html>", "<!-- note --><!DOCTYPE html>"},
      {"<blockquote>q</blockquote>", "<blockquote>q</blockquote>"},
      {"<style>p{}</style>kept", " p{} kept"},
      {"<p unclosed", "<p unclosed"},
      {"<//p>", " "},
      {"no tags at all", "no tags at all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parse::without_tags(c.in), c.out);
  }
}

TEST(ParseText, Snippet) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  std::string long_cyrillic;
  // Each of the 400 letters takes two bytes. The limit of 300 counts characters, so 600 bytes are
  // expected, and a cut by bytes would give only half of that.
  for (int i = 0; i < 400; ++i) long_cyrillic += "ж";
  // Lines starting with ">" are dropped first, then white space is reduced to single spaces. A
  // link goes only at the start of a word, brackets aside, and only with a lower-case scheme,
  // which is why both words of the "url:" row stay.
  const Case cases[] = {
      {"quoted reply keeps only new text", "Sounds good.\r\n\r\nOn Monday Ann wrote:\r\n> old text\r\n>> older\r\n",
       "Sounds good. On Monday Ann wrote:"},
      {"only quotes and blanks", "> a\n\n   \n>b\n", ""},
      {"links dropped, also in brackets", "see (https://x.example) [http://y.example] <https://z.example> now",
       "see now"},
      {"link inside a word stays", "url:https://x.example HTTP://upper.example", "url:https://x.example HTTP://upper.example"},
      {"tags and white space", "<p>Hello</p>\n<p>  big   world </p>", "Hello big world"},
      {"entities not decoded", "a &amp; b", "a &amp; b"},
      {"300 characters of multi-byte text", long_cyrillic, long_cyrillic.substr(0, 600)},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse::snippet(c.in), c.out);
  }
}

// A body without HTML: what looks like a tag is the sender's text, and the reader shows it so.
TEST(ParseText, PlainSnippetKeepsWhatLooksLikeTags) {
  const std::string text = "A body with <img src=x> in plain text\n> quoted <b>line</b>\nsee https://x.example";
  // Quoted lines and links are dropped here as in snippet; the difference is just that <img src=x>
  // stays.
  EXPECT_EQ(parse::plain_snippet(text), "A body with <img src=x> in plain text see");
  // The same text treated as if it could hold markup: the tag turns into white space that merges
  // with its neighbours, leaving "with in".
  EXPECT_EQ(parse::snippet(text), "A body with in plain text see");
}

TEST(ParseText, ValidUtf8) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // A sequence that begins correctly and then breaks off gives one U+FFFD for all its bytes: E2 82
  // before "z" is one. Bytes that cannot continue what came before count one by one: in ED A0 80
  // the A0 is not allowed after ED, so there are three.
  const Case cases[] = {
      {"valid stays", "a\u00e9\u4e2d\U0001F600", "a\u00e9\u4e2d\U0001F600"},
      {"stray continuation", "a\x80z", "a\uFFFDz"},
      {"truncated sequence before ascii", "\xE2\x82z", "\uFFFDz"},
      {"overlong", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut at the end", "ok\xF0\x9F\x98", "ok\uFFFD"},
      {"replacement char itself stays", "\uFFFD", "\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse::valid_utf8(c.in), c.out);
  }
}

TEST(ParseText, HtmlToText) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  std::string deep;
  // Runs to <= on purpose: kMaxHtmlDepth + 1 open elements, the first depth past the limit.
  for (std::size_t i = 0; i <= parse::kMaxHtmlDepth; ++i) deep += "<div>";
  deep += "deep &amp; inside";
  // Paragraphs are set apart by a blank line, div and br by a single newline. Elements that are
  // not shown are dropped with their whole content, and for plaintext that means up to the end of
  // the input. Past the depth limit the tags are merely removed, so &amp; stays undecoded in the
  // last row.
  const Case cases[] = {
      {"entities decoded", "<p>Fish &amp; chips &lt;3&nbsp;</p>", "Fish & chips <3"},
      {"pre keeps its lines", "<pre>a  b\n  c</pre>", "a  b\n  c"},
      {"hidden content dropped", "<head><title>T</title></head><script>x()</script><style>p{}</style>shown", "shown"},
      {"blocks start lines", "<div>one</div><div>two</div>three<br>four", "one\ntwo\nthree\nfour"},
      {"script wrapped in an iframe", "<p>Hello</p><iframe><script>track('id')</script></iframe><p>Bye</p>",
       "Hello\n\nBye"},
      {"noscript dropped", "shown<noscript><img src=x>Please enable <b>scripts</b></noscript>", "shown"},
      {"noframes dropped", "shown<noframes><script>x()</script>frames</noframes>", "shown"},
      {"xmp dropped", "shown<xmp><script>x()</script></xmp>", "shown"},
      {"plaintext dropped to the end", "shown<plaintext><script>x()</script></plaintext>more", "shown"},
      {"bad markup still reads", "<b>unclosed <i>tags", "unclosed tags"},
      {"too deep: tags dropped instead", deep, "deep &amp; inside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse::html_to_text(c.in), c.out);
  }
}

}  // namespace
}  // namespace velmio
