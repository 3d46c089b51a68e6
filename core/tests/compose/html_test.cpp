// The sanitiser keeps what mail formatting needs and nothing that runs, leaks or links out to a
// page the sender wrote; the escaper never escapes twice.
#include <gtest/gtest.h>

#include <string>

#include "compose/html.h"

namespace velmio::compose {
namespace {

// Which addresses pass depends on the attribute: a data address is kept as an image source when
// its type is an image, but not when it is HTML, and not as a link. A refused address costs the
// element that attribute alone; the link text or the image's alt stays.
TEST(CleanHtml, KeepsFormattingAndDropsWhatRuns) {
  struct Case {
    const char* why;
    std::string in;
    std::string want;
  };
  // Removal takes one of two forms. Script, style, svg and button go with their contents, while
  // form and unknown tags are unwrapped and leave their text, which is how the form case ends as
  // "t". Entities are decoded before the scheme is judged, so "java&#9;script:" is caught. A tbody
  // appears in the table because an HTML parser inserts it.
  const Case cases[] = {
      {"script gone, text around kept", "<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
      {"style element and comment gone", "<style>p{}</style><!-- x --><b>bold</b>", "<b>bold</b>"},
      {"event attributes gone", "<div onclick=\"x()\" onmouseover=x>hi</div>", "<div>hi</div>"},
      {"link gets rel, its own rel replaced", "<a href=\"https://e.org/?a=1&b=2\" rel=\"opener\">x</a>",
       "<a href=\"https://e.org/?a=1&amp;b=2\" rel=\"noopener noreferrer\">x</a>"},
      {"javascript link loses its href", "<a href=\"javascript:alert(1)\">x</a>",
       "<a rel=\"noopener noreferrer\">x</a>"},
      {"scheme hidden by a tab still caught", "<a href=\"java&#9;script:alert(1)\">x</a>",
       "<a rel=\"noopener noreferrer\">x</a>"},
      {"data link dropped", "<a href=\"data:text/html;base64,PHNjcmlwdD4=\">x</a>",
       "<a rel=\"noopener noreferrer\">x</a>"},
      {"data PNG image kept", "<img src=\"data:image/png;base64,iVBORw0KGgo=\">",
       "<img src=\"data:image/png;base64,iVBORw0KGgo=\">"},
      {"data SVG image kept", "<img src=\"data:image/svg+xml;base64,PHN2Zz4=\">",
       "<img src=\"data:image/svg+xml;base64,PHN2Zz4=\">"},
      {"data HTML as an image dropped", "<img src=\"data:text/html,x\" alt=\"a\">", "<img alt=\"a\">"},
      {"cid image kept", "<img src=\"cid:logo@x\" width=\"10\">", "<img src=\"cid:logo@x\" width=\"10\">"},
      {"mailto and tel and relative links kept",
       "<a href=\"mailto:a@b.c\">m</a><a href=\"tel:+1\">t</a><a href=\"/p\">r</a>",
       "<a href=\"mailto:a@b.c\" rel=\"noopener noreferrer\">m</a><a href=\"tel:+1\" rel=\"noopener "
       "noreferrer\">t</a><a href=\"/p\" rel=\"noopener noreferrer\">r</a>"},
      {"classes filtered", "<div class=\"x gmail_quote y\"><span class=\"gmail_quote\">s</span></div>",
       "<div class=\"gmail_quote\"><span>s</span></div>"},
      {"class without the kept word dropped", "<blockquote class=\"q\">s</blockquote>", "<blockquote>s</blockquote>"},
      {"extra tags and attributes on every tag",
       "<center><font face=\"Arial\" color=\"red\" size=\"2\">f</font></center>"
       "<table border=\"1\" cellpadding=\"2\"><tr><td colspan=\"2\" bgcolor=\"#fff\">c</td></tr></table>",
       "<center><font face=\"Arial\" color=\"red\" size=\"2\">f</font></center>"
       "<table border=\"1\" cellpadding=\"2\"><tbody><tr><td colspan=\"2\" bgcolor=\"#fff\">c</td></tr></tbody></table>"},
      {"style attribute kept", "<p style=\"color:red\">r</p>", "<p style=\"color:red\">r</p>"},
      {"forms, frames, objects and embeds never pass",
       "<form action=\"https://e.org\"><input name=a>t<button>b</button></form><iframe src=x></iframe>"
       "<object data=x></object><embed src=x>",
       "t"},
      {"svg dropped whole", "<svg><script>x</script><a href=\"https://e.org\">s</a></svg>ok", "ok"},
      {"text escaped again on the way out", "<p>1 &lt; 2 &amp; &quot;q&quot;</p>", "<p>1 &lt; 2 &amp; &quot;q&quot;</p>"},
      {"unknown tags unwrapped", "<custom-tag>in</custom-tag>", "in"},
  };
  // Output is compared character for character, so attribute order counts: the added rel comes
  // after href. A bare & in a link comes back as &amp;.
  for (const Case& c : cases) EXPECT_EQ(clean_html(c.in), c.want) << c.why;
}

TEST(CleanHtml, HostileNestingKeepsItsTextWithoutParsing) {
  std::string deep;
  // None of the 5000 div elements is closed, so a parsed tree would be 5000 levels deep, and code
  // walking it by recursion could exhaust the stack.
  for (int i = 0; i < 5000; ++i) deep += "<div>";
  deep += "x<script>y</script>";
  const std::string out = clean_html(deep);
  // No tag at all survives, not even a harmless div, so this input takes the path that gives up
  // formatting and keeps the text. A failure prints the first 80 characters, as the whole result
  // could be very long.
  EXPECT_EQ(out.find('<'), std::string::npos) << out.substr(0, 80);
  EXPECT_NE(out.find('x'), std::string::npos);
}

TEST(EscapeHtml, EscapesInOrderWithoutDoubleEscaping) {
  // The ampersand has to be replaced before the rest: done last, it would turn the new "&lt;" into
  // "&amp;lt;". Apostrophes are left alone.
  EXPECT_EQ(escape_html("a & b < c \"d\" > e 'f'"), "a &amp; b &lt; c &quot;d&quot; &gt; e 'f'");
  // Input is taken as plain text, so something that already looks like an entity has its & escaped
  // and is shown to the reader as typed.
  EXPECT_EQ(escape_html("&lt;"), "&amp;lt;");
  EXPECT_EQ(escape_html(""), "");
}

TEST(FollowUpHtml, ParagraphsAtBlankLinesTrimmedAndEscaped) {
  struct Case {
    const char* why;
    std::string in;
    std::string want;
  };
  // The text is split at each pair of line feeds from left to right, and then each piece is
  // trimmed. "a\n\n\nb" splits into "a" and "\nb", and trimming removes the spare break. With four
  // breaks the pieces are "a", "" and "b", so an empty paragraph stays between. A break inside a
  // piece becomes <br>, which has to be added after escaping or it would show as text.
  const Case cases[] = {
      {"one line", "Hi Anna,", "<p>Hi Anna,</p>"},
      {"two paragraphs, a line break inside", "Hi Anna,\n\nAny news?\nThanks", "<p>Hi Anna,</p><p>Any news?<br>Thanks</p>"},
      {"pieces trimmed", "  Hi \n\n\tthere \n", "<p>Hi</p><p>there</p>"},
      {"escaped", "<b>\"x\" & y</b>", "<p>&lt;b&gt;&quot;x&quot; &amp; y&lt;/b&gt;</p>"},
      {"empty text is one empty paragraph", "", "<p></p>"},
      {"a trailing blank line keeps its empty paragraph", "a\n\n", "<p>a</p><p></p>"},
      {"three breaks: the third stays in the next piece, trimmed", "a\n\n\nb", "<p>a</p><p>b</p>"},
      {"four breaks: an empty piece between", "a\n\n\n\nb", "<p>a</p><p></p><p>b</p>"},
  };
  for (const Case& c : cases) EXPECT_EQ(sequences::text_to_html(c.in), c.want) << c.why;
}

}  // namespace
}  // namespace velmio::compose
