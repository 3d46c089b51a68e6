// The body of outgoing mail: the text rules (spacing, style, the plain text, pasted pictures,
// content types) and the body tree read back with GMime.
#include "compose/body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/base64.h"
#include "support/mime_reader.h"

namespace velmio::compose {
namespace {

using testing::read_message;

// Checks the pieces of an outgoing mail body, first the text rules against exact strings, then the
// whole. For the whole, body_tree builds the MIME parts, parse::written turns them into bytes, and
// read_message reads those back, so structure and decoded content can be compared. Content ids are
// generated, so this helper checks their form: 24 lower-case hex digits, "@" and the domain, which
// makes 25 + 11 = 36 characters for example.com. The length is tested first, which keeps the
// indexing after it in range.
bool is_content_id(std::string_view id, std::string_view domain) {
  return id.size() == 25 + domain.size() && id.substr(0, 24).find_first_not_of("0123456789abcdef") == std::string::npos &&
         id[24] == '@' && id.substr(25) == domain;
}

TEST(MessageBody, EmailSpacing) {
  struct Case {
    const char* name;
    const char* html;
    const char* spaced;
  };
  // Only a bare <p> and a paragraph whose style is text-align get the zero margin; other styles
  // and tags pass through untouched. An empty paragraph also gets a <br>, because with no margin
  // and no content it would have no height and the blank line would vanish.
  const Case cases[] = {
      {"empty paragraph", "<p></p>", "<p style=\"margin:0\"><br></p>"},
      {"paragraph", "<p>Hi</p><p>there</p>", "<p style=\"margin:0\">Hi</p><p style=\"margin:0\">there</p>"},
      {"aligned paragraph", "<p style=\"text-align:center\">Hi</p>", "<p style=\"margin:0;text-align:center\">Hi</p>"},
      {"other styles alone", "<p style=\"color:red\">Hi</p><div>x</div>", "<p style=\"color:red\">Hi</p><div>x</div>"},
      {"all three", "<p>a</p><p></p><p style=\"text-align:right\">b</p>",
       "<p style=\"margin:0\">a</p><p style=\"margin:0\"><br></p><p style=\"margin:0;text-align:right\">b</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(email_spacing(c.html), c.spaced);
  }
}

TEST(MessageBody, BodyStyleFontTable) {
  const std::string rest = ";font-size:14px;line-height:1.5;color:#18181b";
  const std::string system = "-apple-system,BlinkMacSystemFont,'Segoe UI',Helvetica,Arial,sans-serif";
  EXPECT_EQ(body_style("system", "14"), "font-family:" + system + rest);
  EXPECT_EQ(body_style("courier", "14"), "font-family:'Courier New',Courier,monospace" + rest);
  EXPECT_EQ(body_style("georgia", "14"), "font-family:Georgia,'Times New Roman',serif" + rest);
  EXPECT_EQ(body_style("arial", "14"), "font-family:Arial,Helvetica,sans-serif" + rest);
  EXPECT_EQ(body_style("times", "14"), "font-family:'Times New Roman',Times,serif" + rest);
  // A name that is not in the table falls back to the system fonts.
  EXPECT_EQ(body_style("Courier", "14"), "font-family:" + system + rest) << "compared exactly";
  EXPECT_EQ(body_style("arial", "18"), "font-family:Arial,Helvetica,sans-serif;font-size:18px;line-height:1.5;color:#18181b");
  // Body and quote share the one styled div, with nothing put between them.
  EXPECT_EQ(html_document("S", "<p>B</p>", "<q>Q</q>"),
            "<!doctype html><html><body><div style=\"S\"><p>B</p><q>Q</q></div></body></html>");
}

TEST(MessageBody, PlainText) {
  EXPECT_EQ(body_text("Hello\n\n  \t\n", ""), "Hello");
  // Space at the end is cut and space at the start is kept. The quote follows after one blank
  // line, and the two line feeds are there even when the text is empty, as the next case shows.
  EXPECT_EQ(body_text("  Hello  \n", "On Monday, Ann wrote:\n> Hi"), "  Hello\n\nOn Monday, Ann wrote:\n> Hi");
  EXPECT_EQ(body_text("", "> Hi"), "\n\n> Hi");
  // The domain starts after the last "@"; without any, the whole text is used.
  EXPECT_EQ(mail_domain("me@sub@example.com"), "example.com");
  EXPECT_EQ(mail_domain("localuser"), "localuser");
}

TEST(MessageBody, PastedPicturesBecomeInlineParts) {
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
  const std::string gif = "GIF89a";
  const std::string html = "<p>a<img src=\"data:image/png;base64," + base64::encode(png) + "\" alt=\"x\">b" +
                           "<img src=\"data:image/gif;base64," + base64::encode(gif) + "\"></p>";
  const ExtractedImages got = extract_inline_images(html, "example.com");
  ASSERT_EQ(got.images.size(), 2u);
  EXPECT_TRUE(is_content_id(got.images[0].content_id, "example.com")) << got.images[0].content_id;
  // Each picture gets its own id, since the id is what links an <img> to its part.
  EXPECT_NE(got.images[0].content_id, got.images[1].content_id);
  EXPECT_EQ(got.images[0].mime, "image/png");
  EXPECT_EQ(got.images[0].bytes, png);
  EXPECT_EQ(got.images[1].mime, "image/gif");
  EXPECT_EQ(got.images[1].bytes, gif);
  // Only the value of src changes; the alt text and the markup around it stay as they were.
  EXPECT_EQ(got.html, "<p>a<img src=\"cid:" + got.images[0].content_id + "\" alt=\"x\">b<img src=\"cid:" +
                          got.images[1].content_id + "\"></p>");
}

TEST(MessageBody, DataLinksLeftAsTheyAre) {
  const std::string b64 = base64::encode("picture");
  struct Case {
    const char* name;
    std::string html;
  };
  // The match is exact: an img tag with src in double quotes, a lower-case subtype and strict
  // base64. "picture" has 7 bytes and encodes to 12 characters ending in "==", so the 10-character
  // form without padding is refused. Whatever is refused must come back byte for byte.
  const Case cases[] = {
      {"no closing quote", "<img src=\"data:image/png;base64," + b64},
      {"bad base64", "<img src=\"data:image/png;base64,cGljd%%%\">"},
      {"base64 without padding", "<img src=\"data:image/png;base64,cGljdHVyZQ\">"},
      {"upper-case subtype", "<img src=\"data:image/PNG;base64," + b64 + "\">"},
      {"svg", "<img src=\"data:image/svg+xml;base64," + base64::encode("<svg/>") + "\">"},
      {"single quotes", "<img src='data:image/png;base64," + b64 + "'>"},
      {"not base64", "<img src=\"data:image/png,raw\">"},
      {"another type", "<a href=\"data:image/png;base64," + b64 + "\">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExtractedImages got = extract_inline_images(c.html, "example.com");
    EXPECT_EQ(got.html, c.html);
    EXPECT_TRUE(got.images.empty());
  }
  // A refused link does not stop the scan: the good one after it is taken.
  const std::string mixed = "<img src=\"data:image/svg+xml;base64,PHN2Zy8+\"><img src=\"data:image/webp;base64," + b64 + "\">";
  const ExtractedImages got = extract_inline_images(mixed, "example.com");
  ASSERT_EQ(got.images.size(), 1u);
  EXPECT_EQ(got.images[0].mime, "image/webp");
  EXPECT_EQ(got.html, "<img src=\"data:image/svg+xml;base64,PHN2Zy8+\"><img src=\"cid:" + got.images[0].content_id + "\">");
}

TEST(MessageBody, ContentTypes) {
  struct Case {
    const char* text;
    const char* type;
  };
  // The result is either the trimmed text with its letter case kept, or application/octet-stream;
  // nothing is repaired. A line break has to be refused, because the rest would become a header
  // line of its own. Bytes beyond ASCII are refused even inside a quoted parameter.
  const Case cases[] = {
      {"image/png", "image/png"},
      {" application/pdf ", "application/pdf"},
      {"text/plain; charset=utf-8", "text/plain; charset=utf-8"},
      {"Application/Vnd.Example+JSON", "Application/Vnd.Example+JSON"},
      {"", "application/octet-stream"},
      {"image", "application/octet-stream"},
      {"image/", "application/octet-stream"},
      {"/png", "application/octet-stream"},
      {"a b/c", "application/octet-stream"},
      {"x/y z", "application/octet-stream"},
      {"image/png\r\nBcc: eve@example.com", "application/octet-stream"},
      {"text/plain; name=\"r\xc3\xa9sum\xc3\xa9\"", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(content_type(c.text), c.type);
  }
}

TEST(MessageBody, AlternativeOfTextAndHtml) {
  // Mostly letters beyond ASCII: GMime would pick base64, which would keep the bare line feed.
  const std::string raw =
      parse::written(body_tree({"\xc3\xa9\xc3\xa9\xc3\xa9\nsecond\rline", "<p>Hello</p>", {}, {}}).get());
  EXPECT_TRUE(testing::all_lines_crlf(raw));
  const auto m = read_message(raw);
  EXPECT_EQ(m.outline, "multipart/alternative(text/plain,text/html)");
  ASSERT_EQ(m.leaves.size(), 2u);
  EXPECT_EQ(m.leaves[0].charset, "utf-8");
  // Both a lone line feed and a lone carriage return in the text come back as CRLF.
  EXPECT_EQ(m.leaves[0].bytes, "\xc3\xa9\xc3\xa9\xc3\xa9\r\nsecond\r\nline");
  EXPECT_EQ(m.leaves[1].charset, "utf-8");
  EXPECT_EQ(m.leaves[1].bytes, "<p>Hello</p>");
}

TEST(MessageBody, PicturesAndFilesKeepTheirBytes) {
  // The length is given because the data holds a zero byte, at which a plain literal would end.
  // The lone CRs and LFs after it would show any line-end conversion.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\r\r\n\n", 13);
  const std::string pdf = std::string("%PDF\n\0binary\r", 13);
  // Mail lines may hold at most 998 characters besides the CRLF, so this one survives only if the
  // HTML part is encoded in a way that breaks lines.
  const std::string long_line(2000, 'x');
  BodyParts parts{"text", "<p>" + long_line + "<img src=\"cid:abc@example.com\"></p>",
                  {{"abc@example.com", "image/png", png}},
                  {{"Report.pdf", "application/pdf", pdf}, {"notes", "not a type", "lines\nonly\n"}}};
  const std::string raw = parse::written(body_tree(parts).get());
  EXPECT_TRUE(testing::all_lines_crlf(raw));
  std::size_t longest = 0;
  // Walks the raw message from one CRLF to the next; end - at is the length without the CRLF, and
  // adding 2 steps over it.
  for (std::size_t at = 0, end; (end = raw.find("\r\n", at)) != std::string::npos; at = end + 2) {
    longest = std::max(longest, end - at);
  }
  EXPECT_LE(longest, 998u);

  const auto m = read_message(raw);
  // multipart/related sits inside the alternative, so the picture belongs to the HTML that names
  // it by cid, while files hang off the outer mixed part. "not a type" has become
  // application/octet-stream. The leaves count from left to right: text, HTML, picture, then the
  // two files.
  EXPECT_EQ(m.outline,
            "multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,image/png)),"
            "application/pdf,application/octet-stream)");
  ASSERT_EQ(m.leaves.size(), 5u);
  EXPECT_EQ(m.leaves[1].bytes, parts.html);
  const auto& picture = m.leaves[2];
  EXPECT_EQ(picture.content_id, "abc@example.com");
  EXPECT_EQ(picture.disposition, "inline");
  EXPECT_EQ(picture.bytes, png);
  // Looked up in the raw message, because the reader gives the id back without its angle brackets.
  EXPECT_NE(raw.find("Content-Id: <abc@example.com>\r\n"), std::string::npos);
  EXPECT_EQ(m.leaves[3].disposition, "attachment");
  EXPECT_EQ(m.leaves[3].filename, "Report.pdf");
  EXPECT_EQ(m.leaves[3].bytes, pdf);
  EXPECT_EQ(m.leaves[4].filename, "notes");
  EXPECT_EQ(m.leaves[4].bytes, "lines\nonly\n") << "a file's line ends stay as they were";
}

}  // namespace
}  // namespace velmio::compose
