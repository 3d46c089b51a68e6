// The HTML tokenizer: the standard's tokens for each case of html_tokens.h, the same tokens
// however the input is cut into pieces, every named reference of the table, and a hostile tag.
#include "parse/html_tokenizer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "parse/html_tokens.h"

namespace velmio::parse {
namespace {

using testing::kTokenCases;
using testing::TokenWriter;

std::string tokens_of(std::string_view html) {
  TokenWriter w;
  tokenize_html(html, w);
  return w.joined();
}

std::string tokens_fed_in_pieces(std::string_view html, std::size_t piece) {
  TokenWriter w;
  HtmlTokenizer t(w);
  for (std::size_t at = 0; at < html.size(); at += piece) t.feed(html.substr(at, piece));
  t.finish();
  return w.joined();
}

TEST(HtmlTokenizer, CasesGiveTheStandardsTokens) {
  for (const auto& c : kTokenCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tokens_of(c.input), c.want);
  }
}

TEST(HtmlTokenizer, FeedingInPiecesGivesTheSameTokens) {
  for (const auto& c : kTokenCases) {
    SCOPED_TRACE(c.name);
    // Every cut into two pieces, and one byte at a time.
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      TokenWriter w;
      HtmlTokenizer t(w);
      t.feed(c.input.substr(0, cut));
      t.feed(c.input.substr(cut));
      t.finish();
      EXPECT_EQ(w.joined(), c.want) << "cut at " << cut;
    }
    EXPECT_EQ(tokens_fed_in_pieces(c.input, 1), c.want);
  }
  const auto files = testing::html_fixtures(VELMIO_TEST_DATA "/html");
  ASSERT_GE(files.size(), 10u);
  for (const auto& [name, html] : files) {
    SCOPED_TRACE(name);
    const std::string whole = tokens_of(html);
    EXPECT_EQ(tokens_fed_in_pieces(html, 1), whole);
    EXPECT_EQ(tokens_fed_in_pieces(html, 7), whole);
  }
}

TEST(HtmlTokenizer, DecodesEveryNamedReference) {
  // The header's table is checked against Python's by html_entities_current; here, that each of
  // its 2,231 names is found by the tokenizer's search, with and without the ";".
  std::ifstream in(VELMIO_SOURCE_DIR "/core/src/parse/html_entities_internal.h");
  std::string line;
  std::size_t names = 0, legacy = 0;
  while (std::getline(in, line)) {
    const auto open = line.find("{\"");
    if (open != 4 || line.find("\", \"") == std::string::npos) continue;
    const std::string name = line.substr(6, line.find('"', 6) - 6);
    std::string text;  // "\xHH" escapes
    for (std::size_t at = line.find("\", \"") + 4; line.compare(at, 2, "\\x") == 0; at += 4)
      text += static_cast<char>(std::stoi(line.substr(at + 2, 2), nullptr, 16));
    SCOPED_TRACE(name);
    ++names;
    if (name.back() != ';') ++legacy;
    // In text every name decodes, followed by a space; in an attribute a name without ";" before
    // a letter stays as written.
    EXPECT_EQ(tokens_of("&" + name + " "), testing::written(text + " "));
    if (name.back() != ';') {
      EXPECT_EQ(tokens_of("<a b=\"&" + name + "x\">"), "<a b=\"&" + name + "x\">");
    }
  }
  EXPECT_EQ(names, 2231u);
  EXPECT_EQ(legacy, 106u);
}

TEST(HtmlTokenizer, ReceiverChoosesTheTextState) {
  // The same text in each state the receiver can ask for.
  struct Switching final : HtmlTokenReceiver {
    AfterStartTag answer;
    std::string seen;
    AfterStartTag start_tag(const HtmlStartTag& tag) override {
      // Appended piece by piece: GCC 12 at -O3 misreads "<" + name as an overlapping copy
      // (-Wrestrict) once this is inlined.
      (seen += '<') += tag.name;
      seen += '>';
      return answer;
    }
    void end_tag(std::string_view name) override { ((seen += "</") += name) += '>'; }
    void characters(std::string_view text) override { ((seen += '[') += text) += ']'; }
  };
  const std::string_view html = "<x>&lt;<b>&amp;<!--c--></x><i>";
  const std::pair<AfterStartTag, std::string_view> cases[] = {
      {AfterStartTag::Continue, "<x>[<]<b>[&]</x><i>"},
      {AfterStartTag::Rcdata, "<x>[<<b>&<!--c-->]</x><i>"},
      {AfterStartTag::Rawtext, "<x>[&lt;<b>&amp;<!--c-->]</x><i>"},
      {AfterStartTag::ScriptData, "<x>[&lt;<b>&amp;<!--c-->]</x><i>"},
      {AfterStartTag::Plaintext, "<x>[&lt;<b>&amp;<!--c--></x><i>]"},
  };
  for (const auto& [answer, want] : cases) {
    SCOPED_TRACE(want);
    Switching r;
    r.answer = answer;
    tokenize_html(html, r);
    EXPECT_EQ(r.seen, want);
  }
}

TEST(HtmlTokenizer, ManyAttributesKeepTheFirstOfEachName) {
  // A repeated name among a hundred thousand attributes: checked by a set, not pair by pair.
  struct Attributes final : HtmlTokenReceiver {
    std::vector<HtmlAttribute> got;
    AfterStartTag start_tag(const HtmlStartTag& tag) override {
      got = tag.attributes;
      return AfterStartTag::Continue;
    }
    void end_tag(std::string_view) override {}
    void characters(std::string_view) override {}
  };
  std::string html = "<a";
  for (int i = 0; i < 100'000; ++i) html += " x" + std::to_string(i) + "=" + std::to_string(i);
  html += " x5=again X99999=again>";
  Attributes r;
  tokenize_html(html, r);
  ASSERT_EQ(r.got.size(), 100'000u);
  EXPECT_EQ(r.got[5], (HtmlAttribute{"x5", "5"}));
  EXPECT_EQ(r.got.back(), (HtmlAttribute{"x99999", "99999"}));
}

}  // namespace
}  // namespace velmio::parse
