// The HTML tokenizer's cases, shared by its unit test (which checks our tokens against the
// expected ones) and by html_token_dump (whose output the parse5 comparison reads), and a
// receiver that writes tokens as short text.
//
// A token is written: <name a="v"> for a start tag (<name/> when self-closing), </name>, "text"
// for characters, <!--data--> for a comment, <!DOCTYPE name "public" "system"> with ? for a
// missing field and " quirks" when it forces quirks. In quoted text \" \\ \0 \n \t are escaped.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parse/html_tokenizer.h"

namespace velmio::testing {

using namespace std::string_view_literals;

// The text state a tree builder switches to after each start tag (scripting on), which the case
// table's receiver asks for.
inline parse::AfterStartTag builder_switch(std::string_view name) {
  using parse::AfterStartTag;
  // The comparisons are exact, which works because the tokenizer hands over names in lower case:
  // <TITLE> arrives here as title. In RCDATA references still decode but tags do not, so
  // <title>a<b>&amp;</title> gives the single text a<b>&.
  if (name == "title" || name == "textarea") return AfterStartTag::Rcdata;
  // RAWTEXT decodes nothing: the &amp; in a style element stays five characters. noscript is in
  // the list because scripting counts as on; with scripting off its content would be ordinary
  // markup.
  for (std::string_view raw : {"style"sv, "xmp"sv, "iframe"sv, "noembed"sv, "noframes"sv, "noscript"sv}) {
    if (name == raw) return AfterStartTag::Rawtext;
  }
  // Script needs a state of its own because <!-- inside it changes which </script> ends the
  // element: in <script><!--<script>x</script>y</script>z the first end tag is still text.
  if (name == "script") return AfterStartTag::ScriptData;
  // No end tag leaves this state, so whatever follows, </plaintext> included, arrives as
  // characters until the input ends.
  if (name == "plaintext") return AfterStartTag::Plaintext;
  // For any other name the tokenizer goes on reading tags, text and references as before.
  return AfterStartTag::Continue;
}

// Works byte by byte. UTF-8 passes through intact because no byte of a multi-byte character equals
// one of the ASCII characters escaped here. A carriage return is not escaped either, so the row
// for &#13; expects a raw one between the quotes.
inline std::string written(std::string_view s) {  // quoted, with the escapes above
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      // Writes a backslash and the digit 0, two characters, so an expected text can show a NUL in
      // a plain raw string, as the row "NUL in text" does.
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// Writes every token as text, answering start tags with builder_switch.
class TokenWriter final : public parse::HtmlTokenReceiver {
 public:
  // Records the tag before answering, and the answer decides how the tokenizer reads what comes
  // next. The expected tokens of the text-state rows therefore depend on builder_switch as much as
  // on the tokenizer.
  parse::AfterStartTag start_tag(const parse::HtmlStartTag& tag) override {
    std::string s = "<" + tag.name;
    // Attributes appear in the order the tag holds them. One without a value is written with an
    // empty one: <a / b/c> becomes <a b="" c="">. Names are not escaped, only values are.
    for (const auto& a : tag.attributes) s += " " + a.name + "=" + written(a.value);
    tokens.push_back(s + (tag.self_closing ? "/>" : ">"));
    // Only the name counts, so a self-closing tag gets the same answer as an open one.
    return builder_switch(tag.name);
  }
  void end_tag(std::string_view name) override { tokens.push_back("</" + std::string(name) + ">"); }
  // Each call becomes one quoted token, so the number of calls shows in the result: a</>b must
  // give "ab", and text delivered in two calls would read "a" "b" and fail. The tokenizer has to
  // join text before it reports it, also when it is fed in pieces.
  void characters(std::string_view text) override { tokens.push_back(written(text)); }
  // The data goes in unescaped, so an empty comment reads <!----> and data ending in a dash reads
  // <!--a--->.
  void comment(std::string_view data) override { tokens.push_back("<!--" + std::string(data) + "-->"); }
  void doctype(const parse::HtmlDoctype& d) override {
    // Keeps a missing identifier apart from an empty one: missing gives a bare ?, empty gives a
    // pair of quotes. The explicit std::string gives both branches of the conditional the same
    // type.
    const auto field = [](const std::optional<std::string>& f) { return f ? written(*f) : std::string("?"); };
    // The name is written without quotes and the identifiers with them, so <!DOCTYPE html> reads
    // <!DOCTYPE html ? ?>.
    tokens.push_back("<!DOCTYPE " + (d.name ? *d.name : "?") + " " + field(d.public_id) + " " + field(d.system_id) +
                     (d.force_quirks ? " quirks>" : ">"));
  }

  std::string joined() const {
    std::string out;
    // No token is ever the empty string, so out is empty only before the first one and single
    // spaces end up between tokens. Without tokens the result is "", which rows such as "tag open
    // at the end" expect.
    for (const auto& t : tokens) out += (out.empty() ? "" : " ") + t;
    return out;
  }

  // In order of arrival. Nothing clears it, so each run needs a new writer.
  std::vector<std::string> tokens;
};

// The HTML files under `folder` (the newsletters and hostile snippets of the test data), each as
// (path below the folder, bytes), in path order.
inline std::vector<std::pair<std::string, std::string>> html_fixtures(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  // Throws std::filesystem::filesystem_error when the folder cannot be opened; html_token_dump
  // turns that into its error message and exit code 1.
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    // Skips directories and other special entries. File extensions are not looked at, so any
    // regular file put below the folder becomes a fixture.
    if (!e.is_regular_file()) continue;
    // Binary mode keeps carriage returns as they are on disk; the tokenizer's own handling of them
    // is part of what is compared.
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // The relative path keeps the names independent of where the test data lies. It is computed
    // from the text of the two paths alone.
    files.emplace_back(e.path().lexically_relative(folder).string(), bytes.str());
  }
  // Directory iteration comes in no specified order; sorting makes the output the same on every
  // run. The paths differ, so the contents never decide the order.
  std::sort(files.begin(), files.end());
  return files;
}

// The views own nothing and point at string literals, which live as long as the program. An input
// holding a NUL needs the sv suffix: without it the length would be taken up to the first NUL, and
// "a\0b" would shrink to "a".
struct TokenCase {
  std::string_view name, input, want;
};

// Each row is also run through parse5 by the comparison test; inputs stay valid UTF-8.
inline const TokenCase kTokenCases[] = {
    // character references
    {"amp", "a &amp; b", R"("a & b")"},
    {"nbsp", "a&nbsp;b", "\"a\u00A0b\""},
    {"astral hexadecimal", "&#x1F600;", "\"\U0001F600\""},
    {"upper-case X", "&#X41;&#66;", R"("AB")"},
    {"zero", "&#0;", "\"\uFFFD\""},
    {"0x80 is the euro sign", "&#x80;&#150;", "\"\u20AC\u2013\""},
    {"0x81 has no replacement", "&#x81;", "\"\u0081\""},
    {"surrogate", "&#xD800;", "\"\uFFFD\""},
    {"above U+10FFFF", "&#x110000;&#99999999999999999999;", "\"\uFFFD\uFFFD\""},
    {"carriage return reference", "a&#13;b", "\"a\rb\""},
    {"no digits", "&#; &#x; &#", R"("&#; &#x; &#")"},
    {"numeric without semicolon", "&#65x&#x42", R"("AxB")"},
    {"notit takes the longest name", "&notit;", "\"\u00ACit;\""},
    {"notin", "&notin; &notin", "\"\u2209 \u00ACin\""},
    {"unknown name", "&zzz; &z", R"("&zzz; &z")"},
    {"two code points", "&NotEqualTilde;", "\"\u2242\u0338\""},
    {"name without semicolon at the end of input", "x &copy", "\"x \u00A9\""},
    {"name without semicolon before a letter", "&copyx &amp1", "\"\u00A9x &1\""},
    {"ampersand alone", "a & b &; &#", R"("a & b &; &#")"},
    {"amp= in an attribute stays", R"(<a href="?x=1&amp=2&ampy&amp;z&amp">)", R"(<a href="?x=1&amp=2&ampy&z&">)"},
    {"references in unquoted and single-quoted values", "<a b=x&lt;y c='&gt'>", R"(<a b="x<y" c=">">)"},
    {"not without semicolon before = in an attribute", R"(<a b="&not=1" c="&not;=1">)", "<a b=\"&not=1\" c=\"\u00AC=1\">"},

    // comments, doctypes, bogus comments
    {"abrupt empty comment", "<!-->x", R"(<!----> "x")"},
    {"abrupt comment with a dash", "<!--->x", R"(<!----> "x")"},
    {"unclosed comment", "<!--x", "<!--x-->"},
    {"comment closed with a bang", "<!--a--!>b", R"(<!--a--> "b")"},
    {"comment ending in dashes", "<!--a---><!--b--!-->", "<!--a---> <!--b--!-->"},
    {"nested comment opener", "<!--a<!--b-->", "<!--a<!--b-->"},
    {"less-than bang dash in a comment", "<!--<!-x--><!--<<!--->", "<!--<!-x--> <!--<<!--->"},
    {"CDATA is a bogus comment", "<![CDATA[x]]>y", R"(<!--[CDATA[x]]--> "y")"},
    {"processing instruction", "<?xml version=\"1.0\"?>", R"(<!--?xml version="1.0"?-->)"},
    {"bang without dashes", "<!x>", "<!--x-->"},
    {"doctype", "<!DOCTYPE html>", "<!DOCTYPE html ? ?>"},
    {"doctype with identifiers",
     R"(<!doctype HTML PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" 'http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd'>)",
     R"(<!DOCTYPE html "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">)"},
    {"doctype without name", "<!DOCTYPE>", "<!DOCTYPE ? ? ? quirks>"},
    {"doctype with junk", "<!DOCTYPE html junk>x", R"(<!DOCTYPE html ? ? quirks> "x")"},
    {"doctype system only", R"(<!DOCTYPE html SYSTEM "about:legacy-compat">)", R"(<!DOCTYPE html ? "about:legacy-compat">)"},
    {"doctype junk after system id", R"(<!DOCTYPE a SYSTEM "s" x>)", R"(<!DOCTYPE a ? "s">)"},
    {"doctype at the end of input", "<!DOCTYPE a PUBLIC \"p", R"(<!DOCTYPE a "p" ? quirks>)"},

    // tags
    {"empty end tag", "a</>b", R"("ab")"},
    {"end tag opened by a space", "</ x>", "<!-- x-->"},
    {"repeated attribute keeps the first", "<a b='1' b='2' B=3 c>", R"(<a b="1" c="">)"},
    {"upper-case names", "<DIV CLASS=X>t</DIV>", R"(<div class="X"> "t" </div>)"},
    {"self-closing", "<br/><img src=x />", R"(<br/> <img src="x"/>)"},
    {"slash not at the end", "<a / b/c>", R"(<a b="" c="">)"},
    {"less-than and space is text", "a < b <3 <", R"("a < b <3 <")"},
    {"less-than slash at the end", "a</", R"("a</")"},
    {"attributes without space between", R"(<a b="1"c='2'd>)", R"(<a b="1" c="2" d="">)"},
    {"equals starts a name", "<a =b>", R"(<a =b="">)"},
    {"odd characters in names and values", "<a<b c\"d=e`f g='h\"'>", R"(<a<b c"d="e`f" g="h\"">)"},
    {"end tag attributes are dropped", "<p></p x=1 />", "<p> </p>"},
    {"tag cut off by the end", "x<a b=\"c", R"("x")"},
    {"attribute value without quotes at the end", "<a b=c", ""},
    {"tag open at the end", "<a", ""},
    {"NUL in text", "a\0b"sv, R"("a\0b")"},
    {"NUL in a tag name", "<a\0b>"sv, "<a\uFFFDb>"},
    {"NUL in attribute names and values", "<a b\0=\"x\0\" c='\0' d=\0>"sv,
     "<a b\uFFFD=\"x\uFFFD\" c=\"\uFFFD\" d=\"\uFFFD\">"},
    {"NUL in a comment and a doctype", "<!--\0--><!DOCTYPE \0>"sv, "<!--\uFFFD--> <!DOCTYPE \uFFFD ? ?>"},
    {"byte-order mark at the start", "\uFEFF<p>x", R"(<p> "x")"},
    {"byte-order mark later stays", "x\uFEFF", "\"x\uFEFF\""},
    {"carriage returns", "a\r\nb\rc\r\n\r\nd<a b=\"1\r2\">", R"("a\nb\nc\n\nd" <a b="1\n2">)"},

    // text states the receiver switches to
    {"title is RCDATA", "<title>a<b>&amp;</titlex></title>x", R"(<title> "a<b>&</titlex>" </title> "x")"},
    {"textarea end tag in any case", "<textarea></textare></TEXTAREA >", R"(<textarea> "</textare>" </textarea>)"},
    {"style is RAWTEXT", "<style>p>a{x:\"</p>\"}&amp;</style>", R"(<style> "p>a{x:\"</p>\"}&amp;" </style>)"},
    {"RAWTEXT end tag with attributes", "<style>a</style x=1>b", R"(<style> "a" </style> "b")"},
    {"RAWTEXT less-than", "<xmp>a<b</<c</xmp>", R"(<xmp> "a<b</<c" </xmp>)"},
    {"RAWTEXT NUL", "<style>\0</style>"sv, "<style> \"\uFFFD\" </style>"},
    {"script with less-than signs", R"(<script>if (a<b) x="</scr"+"ipt>";</script>)",
     R"(<script> "if (a<b) x=\"</scr\"+\"ipt>\";" </script>)"},
    {"script escaped and double escaped", "<script><!--<script>x</script>y</script>z",
     R"(<script> "<!--<script>x</script>y" </script> "z")"},
    {"script escape closed", "<script><!--x--></script>", R"(<script> "<!--x-->" </script>)"},
    {"script escape dashes", "<script><!-- a - b -- c ---><!-></script>", R"(<script> "<!-- a - b -- c ---><!->" </script>)"},
    {"script double escape dashes", "<script><!--<script>-a--b-<c</script>--></script>",
     R"(<script> "<!--<script>-a--b-<c</script>-->" </script>)"},
    {"script double escape left by dashes", "<script><!--<script>--></script>--></script>",
     R"(<script> "<!--<script>-->" </script> "-->" </script>)"},
    {"script double escape not script", "<script><!--<scripts></script>x", R"(<script> "<!--<scripts>" </script> "x")"},
    {"script NUL in escapes", "<script><!--\0-\0--\0<script>\0-\0--\0</script></script>"sv,
     "<script> \"<!--\uFFFD-\uFFFD--\uFFFD<script>\uFFFD-\uFFFD--\uFFFD</script>\" </script>"},
    {"script at the end of input", "<script><!--<script>", R"(<script> "<!--<script>")"},
    {"plaintext never ends", "<plaintext></plaintext><b>", R"(<plaintext> "</plaintext><b>")"},
    {"unclosed title", "<title>abc", R"(<title> "abc")"},
};

}  // namespace velmio::testing
