// The visible text of HTML: one row per edge case of what a reader sees, the style and colour
// readers as tables, the newsletters and hostile snippets against their golden text, and hostile
// bodies that must return.
#include "classify/visible.h"

#include <gtest/gtest.h>

#include "parse/html_tokens.h"
#include "support/golden.h"

namespace velmio::visible {
namespace {

using namespace std::string_view_literals;

// The text is gathered in document order, and a style sheet acts only on elements after it, which
// is why "before" stays visible. An end tag closes its nearest open element together with all
// opened inside it: in the row with the unclosed span, the end of the div ends the hiding too, so
// y shows. An end tag with no open partner is ignored.
TEST(VisibleText, ShowsWhatAReaderSees) {
  struct Case {
    // These are views and not C strings because one row has a NUL in the middle; its literal
    // carries the sv suffix, without which the text would end after "a".
    std::string_view name, html, want;
  };
  // In the selector row, span.a hides an i element, since only the class name is kept, and b.c.d
  // hides class d alone. A bare element, an id with a class and a pseudo-class hide nothing, so 4,
  // 5 and 6 remain. In the background rows the value is split at spaces and the first word that
  // reads as a colour wins: url(x.png) is passed over for #000, while "rgb(255," is no colour at
  // all.
  const Case cases[] = {
      {"two paragraphs", "<p>Hello</p><p>World</p>", "Hello\nWorld"},
      {"a div with a, a br and b", "<div>a<br>b</div>", "a\nb"},
      {"hidden by name",
       "<head><title>T</title><style>s{}</style></head>x<script>js</script><noscript>ns</noscript><template>tp</template>"
       "<object>ob</object><svg><text>sv</text></svg>y",
       "xy"},
      {"textarea and iframe show", "<textarea>a &amp; b</textarea> <iframe>if <b>x</b></iframe>", "a & b if <b>x</b>"},
      {"display none important hides its subtree", "<span style=\"display:none !important\">a<b>b</b></span>c", "c"},
      {"hidden attribute", "<div hidden>a</div>b<span hidden=\"false\">c</span>", "b"},
      {"zero font size", "a<span style=\"font-size:0px\">x</span>b", "ab"},
      {"zero opacity", "a<span style=\"opacity:0\">x</span>b", "ab"},
      {"faint opacity shows", "a<span style=\"opacity:0.01\">x</span>b", "axb"},
      {"far left hides", "a<div style=\"position:absolute;left:-9999px\">x</div>b", "a\nb"},
      {"a little left shows", "<div style=\"position:relative;left:-100px\">x</div>", "x"},
      {"zero height with overflow hidden", "a<span style=\"height:0;overflow:hidden\">x</span>b", "ab"},
      {"zero height alone shows", "a<span style=\"height:0\">x</span>b", "axb"},
      {"white font on a white body", "<body bgcolor=\"#FFFFFF\">a<font color=\"white\">x</font>b</body>", "ab"},
      {"white on white cell", "<table><tr><td style=\"background-color:#fff;color:rgb(255,255,255)\">x</td><td>y</td></tr></table>",
       "y"},
      {"background with spaces gives no colour",
       "<td style=\"background:rgb(255, 255, 255);color:rgb(255, 255, 255)\">shown</td>", "shown"},
      {"red inherits the white text colour",
       "<div style=\"color:white\">a<span style=\"background:white;color:red\">x</span></div>", "a"},
      {"first colour word of a background", "<p style=\"background:url(x.png) #000 no-repeat;color:black\">x</p>y", "y"},
      {"style sheet hides later elements of a class",
       "<p class=\"x\">before</p><style>.x{display:none}</style><p class=\"y x\">after</p><p class=\"x2 X\">other</p>",
       "before\nother"},
      {"descendant and id selectors hide nothing",
       "<style>div .x{display:none} #x{display:none}</style><div><span class=\"x\" id=\"x\">shown</span></div>", "shown"},
      {"element, chained and universal class selectors",
       "<style>span.a, b.c.d, *.e, f, #g.h, .i:hover, .j{display:none}</style>"
       "<i class=a>1</i><i class=d>2</i><i class=e>3</i><i class=f>4</i><i class=h>5</i><i class=i>6</i><i class=j>7</i>",
       "456"},
      {"class names gather across style sheets",
       "<style>.a{visibility:hidden}</style><style>.b{opacity:0}</style><i class=a>1</i><i class=b>2</i><i>3</i>", "3"},
      {"line breaks kept, spaces and tabs collapsed", "<p>a  \t b\nc\n\n\n\nd</p>", "a b\nc\n\nd"},
      {"carriage returns end lines", "a\r\nb\rc", "a\nb\nc"},
      {"stray end tag changes nothing", "<div>a</span>b</div>", "ab"},
      {"outer end tag closes the inner ones", "<div style=\"display:none\"><span>x</div>y", "y"},
      {"nbsp collapses", "a&nbsp; &nbsp;b\u3000c", "a b c"},
      {"references decode", "&amp;&lt;&#65;&#x42;&eacute;", "&<AB\u00E9"},
      {"no empty line at the start", "<p></p><p> </p>\n\nx", "x"},
      {"comments, doctypes and NUL dropped", "<!DOCTYPE html><!--c-->a\0b"sv, "ab"},
      {"a hidden line-break element still breaks the line", "a<div style=\"display:none\">x</div>b", "a\nb"},
      {"inside a hidden parent nothing breaks", "a<span style=\"display:none\"><p>x</p></span>b", "ab"},
      {"self-closing tags open nothing", "<style/>a<p/>b<div/>c", "a\nb\nc"},
      {"void elements are not pushed", "<img style=\"display:none\">a<br style=\"display:none\">b", "a\nb"},
      {"transparent and invisible", "<i style=\"color:transparent\">x</i><i style=\"visibility:hidden\">y</i>z", "z"},
      {"upper-case style", "<span STYLE=\"DISPLAY: NONE\">x</span>y", "y"},
      {"ill-formed UTF-8", "a\xFF\xC3" "b", "a\uFFFD\uFFFDb"},
      {"unclosed script", "<p>a</p><script>b</p>", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected texts show the spacing rules: no line break at either end, runs of spaces, tabs
    // and nbsp become one space, and four line breaks in a row shrink to two, which leaves one
    // empty line.
    EXPECT_EQ(visible_text(c.html), c.want);
  }
}

// hides judges one style text by itself. White text on white can't be decided here, because the
// colours may come from elements further out; visible_text handles that, and only "transparent"
// hides by colour alone.
TEST(VisibleText, Hides) {
  struct Case {
    std::string_view style;
    bool hidden;
  };
  // Sizes are read from the leading digits and dots, whatever the unit. "0.0em" is zero, but "px"
  // has no number and "0.0.0px" has none that reads, so neither hides. The limit for moving text
  // away is -500 inclusive: -499.9 still shows. Zero height needs overflow:hidden beside it,
  // because without it the text spills out and can be read.
  const Case cases[] = {
      {"display:none", true},
      {" display : none ; color:red", true},
      {"display:block", false},
      {"display:none;display:block", true},  // the first declaration counts
      {"display:block;display:none", false},
      {"display:none!important !important", true},
      {"visibility:hidden", true},
      {"visibility:visible", false},
      {"font-size:0", true},
      {"font-size:0.0em", true},
      {"font-size:.0px", true},
      {"font-size:1px", false},
      {"font-size:px", false},
      {"font-size:0.0.0px", false},  // no number reads
      {"opacity:0", true},
      {"opacity:0.01", false},
      {"opacity:-0", false},  // no prefix of digits
      {"color:transparent", true},
      {"max-height:0;overflow:hidden", true},
      {"height:0px;overflow:hidden", true},
      {"max-height:5px;height:0;overflow:hidden", true},
      {"height:0", false},
      {"height:0;overflow:auto", false},
      {"left:-500px", true},
      {"left:-499.9px", false},
      {"left:-100px", false},
      {"left:500px", false},
      {"left: -9999px", true},
      {"top:-9999px", true},
      {"text-indent:-999em", true},
      {"margin-left:-600px", true},
      {"margin-left:--600px", false},
      {"left:-99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999px",
       true},  // too large for a double: still far off
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    EXPECT_EQ(hides(c.style), c.hidden);
  }
}

// The style is cut at semicolons and each declaration at its first colon, so "a:b:c" keeps "b:c"
// as its value. The property must match as a whole: neither background-color nor x-color answers
// for color.
TEST(VisibleText, Declared) {
  struct Case {
    std::string_view style, property;
    // Absent and empty are different answers: "color:!important" declares an empty value, while
    // "color" with no colon declares nothing.
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"color:red", "color", "red"},
      {" color : red ; color: blue", "color", "red"},
      {"background-color:#fff", "color", std::nullopt},
      {"x-color:red;color :  blue !important ", "color", "blue"},
      {"color:red!important!important", "color", "red"},
      {"color:!important", "color", ""},
      {"color", "color", std::nullopt},
      {"a:b:c", "a", "b:c"},
      {"", "color", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    EXPECT_EQ(declared(c.style, c.property), c.want);
  }
}

// Every colour that can be read ends in the same form, a "#" and six lower-case digits. Text and
// background can then be compared as strings, so that white, #fff and rgb(255,255,255) are all
// equal.
TEST(VisibleText, Colour) {
  struct Case {
    std::string_view text;
    // nullopt means that no colour was read. For a text colour, visible_text then goes on with the
    // inherited one, as its row with red inside a white parent shows.
    std::optional<std::string> want;
  };
  // Three digits are doubled, so #abc becomes #aabbcc; four or eight digits are refused. Parts of
  // rgb must be whole numbers from 0 to 255: 256 is refused and not cut down to 255. A plus sign
  // and long runs of leading zeros are fine, and the fourth part of rgba is ignored.
  const Case cases[] = {
      {"white", "#ffffff"},
      {" WHITE ", "#ffffff"},
      {"black", "#000000"},
      {"red", std::nullopt},
      {"#abc", "#aabbcc"},
      {"#ABCDEF", "#abcdef"},
      {"#abcd", std::nullopt},
      {"#abcdef12", std::nullopt},
      {"#", std::nullopt},
      {"#fffg", "#ffffff"},  // the hexadecimal digits that follow the "#"
      {"rgb(255,255,255)", "#ffffff"},
      {"RGB( 1 , +2 , 3 ))", "#010203"},
      {"rgba(0,0,0,0.5)", "#000000"},
      {"rgb(256,0,0)", std::nullopt},
      {"rgb(50%,0,0)", std::nullopt},
      {"rgb(-1,0,0)", std::nullopt},
      {"rgb(1.5,0,0)", std::nullopt},
      {"rgb(1,2)", std::nullopt},
      {"rgb(0000000000000000000001,2,3)", "#010203"},
      {"rgb(255,", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(colour(c.text), c.want);
  }
}

// HTML keeps the first of two attributes with the same name, so taking the last would judge a
// style that no reader's program applies.
TEST(VisibleText, AttrTakesTheFirstOfExactlyThatName) {
  const std::vector<parse::HtmlAttribute> attributes = {{"style", "a"}, {"class", "b"}, {"style", "c"}};
  EXPECT_EQ(attr(attributes, "style"), "a");
  EXPECT_EQ(attr(attributes, "class"), "b");
  // Names are compared byte for byte, so a caller has to look up the lower-case name in attributes
  // whose names are lower-cased already.
  EXPECT_EQ(attr(attributes, "Class"), std::nullopt);
}

TEST(VisibleText, NewslettersAndSnippetsGiveTheirGoldenText) {
  for (const auto& [path, html] : testing::html_fixtures(VELMIO_TEST_DATA "/html")) {
    SCOPED_TRACE(path);
    // The last five characters, ".html", are cut without a check, so a fixture with another ending
    // would get a wrong golden name; a.html is compared with a.txt. The added line break ends the
    // golden file, since visible_text leaves none at the end.
    golden::expect_file("classify/visible/" + path.substr(0, path.size() - 5) + ".txt", visible_text(html) + "\n");
  }
}

// No time is measured: recursion per element would show as a crash, and work that grows with the
// square of the input as a test that doesn't finish.
TEST(VisibleText, HostileBodiesReturn) {
  // 5 MB of nested divs: the stack grows to a million entries and every end tag of the stray
  // tail below must find its element without walking it.
  std::string deep;
  while (deep.size() < (5u << 20)) deep += "<div>";
  deep += "x";
  // The x lies beneath 1,048,576 open divs, so finding it shows that no depth limit drops the
  // text.
  EXPECT_EQ(visible_text(deep), "x");
  // Half of the 5 MB is 2,621,440 bytes, exactly 524,288 whole tags of five bytes, so the cut
  // splits no tag and leaves out the x.
  std::string stray = deep.substr(0, 5u << 19);
  while (stray.size() < (5u << 20)) stray += "</b>";
  // The tail holds 655,360 end tags for an element that was never opened. Searching the whole
  // stack for each would take over 300 billion steps.
  EXPECT_EQ(visible_text(stray), "");

  // An unclosed script reads to the end as its text, which no one sees.
  std::string script = "<p>before</p><script>";
  while (script.size() < (5u << 20)) script += "var a = '<!--<script>'; if (a<b) {}\n";
  // Neither the inner "<script>" nor "a<b" may end the script or open an element; otherwise its
  // code would appear as text.
  EXPECT_EQ(visible_text(script), "before");

  // A style sheet hiding fifty thousand classes, then as many elements naming them all.
  std::string classes = "<style>";
  // Checking each element against a plain list of these names could take 50,000 x 50,000
  // comparisons, so the look-up must not slow down with the number of hidden classes.
  for (int i = 0; i < 50'000; ++i) classes += ".c" + std::to_string(i) + "{display:none}";
  classes += "</style>";
  // The class z is hidden by no sheet and comes first, so an element is hidden only if all its
  // class names are looked up.
  for (int i = 0; i < 50'000; ++i) classes += "<b class=\"z c" + std::to_string(i) + "\">x</b>";
  // The y follows every hidden element. Without it, an empty result could also mean that the whole
  // body was lost.
  EXPECT_EQ(visible_text(classes + "y"), "y");
}

}  // namespace
}  // namespace velmio::visible
