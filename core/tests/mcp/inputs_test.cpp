// What AI apps hand in and how the log words it, without a store: their recipient lists, the
// quoted part of a draft, the names they are logged under, recipients in words, and the kind
// and outcome of a call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "mcp/activity.h"
#include "mcp/seen.h"

namespace velmio {
namespace {

using Json = nlohmann::json;

// Checks the functions that take an AI app's raw JSON, HTML and self-given name, and those that
// word a call for the log, mostly as tables of inputs with exact results. The tests share no
// state, so they can run in any order. `bad` spells the refusal that names the offending element
// as it stands after trimming. The address table compares whole errors with it, so a change in
// wording or trimming shows up there.
std::string bad(const std::string& trimmed) { return "\"" + trimmed + "\" isn't an email address."; }

TEST(Addresses, EachElementIsOneBareAddressOrTheCallIsRefused) {
  struct Case {
    const char* name;
    Json given;
    std::string refused;  // "" when it passes
  };
  // Expected refusals show the element trimmed but otherwise unchanged, control and invisible
  // characters included. The NUL row gives its length of 6 explicitly, because a string built from
  // the bare literal would stop before the NUL and pass as a plain address.
  const Case cases[] = {
      {"plain", Json::array({"a@b.c"}), ""},
      {"trimmed", Json::array({" \t a@b.c\u00a0"}), ""},
      {"several @, split at the last", Json::array({"x@y@z.org"}), ""},
      {"nothing after the @", Json::array({"a@"}), bad("a@")},
      {"nothing before the @", Json::array({"@b.c"}), bad("@b.c")},
      {"no @", Json::array({"ab.c"}), bad("ab.c")},
      {"space inside", Json::array({"a b@c.d"}), bad("a b@c.d")},
      {"no-break space inside", Json::array({"a\u00a0b@c.d"}), bad("a\u00a0b@c.d")},
      {"NUL", Json::array({std::string("a@b.c\0", 6)}), bad(std::string("a@b.c\0", 6))},
      {"line feed inside", Json::array({"a@b.c\nBcc: e@f.g"}), bad("a@b.c\nBcc: e@f.g")},
      {"DEL", Json::array({"a@b.c\x7f"}), bad("a@b.c\x7f")},
      {"right-to-left override", Json::array({"a@b\u202e.c"}), bad("a@b\u202e.c")},
      {"zero-width space", Json::array({"a@b\u200b.c"}), bad("a@b\u200b.c")},
      {"angle brackets", Json::array({"<a@b.c>"}), bad("<a@b.c>")},
      {"comma", Json::array({"a,b@c.d"}), bad("a,b@c.d")},
      {"semicolon", Json::array({"a@b.c;d@e.f"}), bad("a@b.c;d@e.f")},
      {"quote", Json::array({"\"a\"@b.c"}), bad("\"a\"@b.c")},
      {"comment", Json::array({"a(x)@b.c"}), bad("a(x)@b.c")},
      {"literal brackets", Json::array({"a@[1.2.3.4]"}), bad("a@[1.2.3.4]")},
      {"backslash", Json::array({"a\\b@c.d"}), bad("a\\b@c.d")},
      {"not a string", Json::array({7}), bad("")},
      {"the first bad one decides", Json::array({"ok@b.c", "one", "two"}), bad("one")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = mcp::addresses(c.given);
    // The passing rows each hold one string, which is why a single result is expected and reading
    // element 0 as a string can't throw. The number 7 stays in the other branch.
    if (c.refused.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      ASSERT_EQ(got->size(), 1u);
      EXPECT_EQ((*got)[0].name, "");
      // The result must match what text::trim gives, so a no-break space at the end is cut, while
      // the same character inside an address gets it refused.
      EXPECT_EQ((*got)[0].address, std::string(text::trim(c.given[0].get<std::string>())));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), CoreError::invalid(c.refused));
    }
  }
  // Anything but an array counts as no recipients and isn't an error, even a string holding a good
  // address. A wrong type inside an array is refused instead, with empty quotes in the text.
  for (const Json& not_a_list : {Json("a@b.c"), Json(), Json::object(), Json(3)}) {
    auto got = mcp::addresses(not_a_list);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty()) << not_a_list.dump();
  }
}

TEST(QuotedText, WhatFollowsTheFirstParagraphAsVisibleText) {
  EXPECT_EQ(mcp::quoted_text("<div>no paragraph end</div>"), "");
  EXPECT_EQ(mcp::quoted_text("<p>Hi Ann,</p>"), "");
  // The reply paragraph is dropped, the blank paragraph and trailing spaces leave nothing, <br>
  // becomes a line feed, and the style rules vanish along with their tag.
  EXPECT_EQ(mcp::quoted_text("<p>Sure, see you then.</p><p>\n</p><blockquote>On Monday Ann wrote:<br>"
                             "<b>Lunch</b> at noon?<style>p{color:red}</style></blockquote>  "),
            "On Monday Ann wrote:\nLunch at noon?");
}

TEST(ActivityWords, AppNamesKindsOutcomesAndRecipients) {
  struct Name {
    std::string given, logged;
  };
  const std::string long_name(300, 'x');
  // Known apps are matched by part of the name in any case, and the order of the matches matters:
  // "claude-code-cli" also contains "claude", and "Claude Code via vscode" also contains "vscode".
  // Other names are trimmed and cut to 200 characters, not bytes: 199 e's and one é make 201 bytes
  // and still fit, and only the € goes.
  for (const Name& n : {Name{"claude-code-cli", "Claude Code"}, Name{"Claude Code via vscode", "Claude Code"},
                        Name{"claude-ai", "Claude"}, Name{"Codex CLI", "Codex"}, Name{"CURSOR", "Cursor"},
                        Name{"windsurf", "Windsurf"}, Name{"Visual Studio Code", "VS Code"},
                        Name{"vscode-insiders", "VS Code"}, Name{"", "An AI app"}, Name{" \n ", "An AI app"},
                        Name{"  My <b>Agent</b>  ", "My <b>Agent</b>"}, Name{long_name, long_name.substr(0, 200)},
                        Name{std::string(199, 'e') + "é€", std::string(199, 'e') + "é"}}) {
    EXPECT_EQ(mcp::app_name(n.given), n.logged) << n.given;
  }

  // Tool names match exactly, so the capital R alone leaves "Read_conversation" without a kind.
  for (const char* tool : {"mark_all_read", "send_status", "Read_conversation", "nope", ""}) {
    EXPECT_FALSE(mcp::kind_of(tool)) << tool;
  }
  EXPECT_EQ(mcp::kind_of("read_conversation"), "reading");
  EXPECT_EQ(mcp::kind_of("delete_forever"), "organizing");
  EXPECT_EQ(mcp::kind_of("send_email"), "sending");

  EXPECT_EQ(mcp::outcome_of(std::nullopt), "done");
  EXPECT_EQ(mcp::outcome_of("This isn't allowed. The person can change that in Settings › MCP."), "refused");
  EXPECT_EQ(mcp::outcome_of("Letting AI apps use your email is turned off in Settings › MCP."), "refused");
  // A locked app counts as failed, unlike the two settings refusals above.
  EXPECT_EQ(mcp::outcome_of("Velmio is locked. Unlock it with your password."), "failed");
  // Success is the absence of a problem, not an empty one.
  EXPECT_EQ(mcp::outcome_of(""), "failed");

  EXPECT_EQ(mcp::people_in_words({}), "");
  EXPECT_EQ(mcp::people_in_words(std::vector<std::string>{"a@b.c", "d@e.f"}), "a@b.c, d@e.f");
  // Thirty addresses of 100 characters: 19 fit with their separators counted as the text grows
  // (19 x 100 + 18 x 2 = 1,936; the 20th would pass 2,000), then the rest in words.
  const std::vector<std::string> thirty(30, std::string(94, 'p') + "@x.org");
  const std::string words = mcp::people_in_words(thirty);
  EXPECT_TRUE(words.ends_with(thirty[0] + " and 11 more")) << words.substr(words.size() - 40);
  EXPECT_EQ(words.size(), 19 * 100 + 18 * 2 + std::string(" and 11 more").size());
  // The first address alone is over 2,000 characters, so none is listed and both are counted, with
  // no space before "and".
  EXPECT_EQ(mcp::people_in_words(std::vector<std::string>{std::string(2'001, 'q'), "a@b.c"}), "and 2 more");
  // Characters, not bytes: 2,000 two-byte letters still fit.
  std::string letters;
  for (int i = 0; i < 2'000; ++i) letters += "é";
  EXPECT_EQ(mcp::people_in_words(std::vector<std::string>{letters}), letters);
}

}  // namespace
}  // namespace velmio
