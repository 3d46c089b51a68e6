// The IMAP criteria of a search on the mail servers, as the text the server receives.
#include "search/server_query.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmio {
namespace {

// Goes through the real search language, so these rows also depend on how parse_plain splits the
// text.
SearchFilters parsed(const char* text) { return search::parse_plain(text); }

TEST(ServerQuery, CriteriaOfFilters) {
  SearchFilters after;
  after.after = 1'700'000'000;  // 14 Nov 2023
  SearchFilters both = parsed("budget from:ann to:bob is:unread is:starred");
  // The "-" has nothing to search for and is dropped. Two terms remain, which need a single OR.
  both.similar = {"car", "-", "auto"};
  // The first second of 2 January 1970, so the expected date is the second and not the first.
  both.before = 86'400;
  SearchFilters senders;
  senders.from = {"a", "b", "c"};
  SearchFilters japanese = parsed("東京");
  SearchFilters c1;
  // Set directly, because parse_plain would split the first word at its line break. A line break
  // sent inside a quoted string would end the IMAP command line there.
  c1.words = {"line\r\nbreak", "next\xC2\x85line"};

  struct Case {
    const char* name;
    SearchFilters filters;
    std::optional<std::string> want;
  };
  // OR in IMAP takes exactly two keys, so three senders need two ORs: the inner one joins a and b,
  // the outer adds c. The literal's length counts bytes, so Über is {5}. Filters with only a flag,
  // an attachment or a folder give no query.
  const Case cases[] = {
      {"unread alone", parsed("is:unread"), std::nullopt},
      {"attachment alone", parsed("has:file"), std::nullopt},
      {"folder alone", parsed("in:sent"), std::nullopt},
      {"punctuation only", parsed("- !"), std::nullopt},
      {"after alone", after, "SINCE 14-Nov-2023"},
      {"every part in order", both,
       R"(TEXT "budget" OR TEXT "car" TEXT "auto" FROM "ann" TO "bob" BEFORE 2-Jan-1970 UNSEEN FLAGGED)"},
      {"senders nest to the left", senders, R"(OR OR FROM "a" FROM "b" FROM "c")"},
      {"quote and backslash", parsed(R"(from:"a\b" say)"), R"(TEXT "say" FROM "a\\b")"},
      {"controls dropped", c1, R"(TEXT "linebreak" TEXT "nextline")"},
      {"non-ASCII word", parsed("Über"), "CHARSET UTF-8 TEXT {5}\r\n\xC3\x9C" "ber"},
  };
  for (const auto& c : cases) {
    auto got = search::server_query(c.filters);
    // Comparing presence first keeps the lines below from reading an empty optional.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->text(), *c.want) << c.name;
    }
  }
  auto jp = search::server_query(japanese);
  ASSERT_TRUE(jp);
  EXPECT_EQ(jp->text().rfind("CHARSET UTF-8 TEXT {", 0), 0u) << jp->text();
}

TEST(ServerQuery, QuotedStrings) {
  EXPECT_EQ(search::imap_string(R"(say "hi" \o/)"), R"("say \"hi\" \\o/")");
  // C0, DEL and C1 controls go as code points; other non-ASCII text stays.
  EXPECT_EQ(search::imap_string("a\tb\x7F" "c\xC2\x85" "d\xC2\x9F" "e\xC2\xA0" "f\xC3\x9C"),
            "\"abcde\xC2\xA0" "f\xC3\x9C\"");
  EXPECT_EQ(search::imap_string(""), "\"\"");
}

TEST(ServerQuery, Dates) {
  // Days change at midnight UTC, before 1970 as well. Second -1 belongs to 31 December 1969; a
  // division that rounds towards zero would put it on 1 January 1970.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1-Jan-1970"},         {-1, "31-Dec-1969"},        {86'399, "1-Jan-1970"},
      {-86'400, "31-Dec-1969"},  {-86'401, "30-Dec-1969"},   {951'782'400, "29-Feb-2000"},
      {1'735'689'599, "31-Dec-2024"}, {-2'208'988'800, "1-Jan-1900"},
  };
  for (const auto& [at, want] : cases) EXPECT_EQ(search::imap_date(at), want) << at;
}

TEST(ServerQuery, AnyOfValues) {
  // No values give no criterion, rather than an OR with nothing to join.
  EXPECT_FALSE(search::imap_any("FROM", {}));
  EXPECT_EQ(search::imap_any("TO", {"x"})->text(), R"(TO "x")");
  EXPECT_EQ(search::imap_any("TO", {"x", "y"})->text(), R"(OR TO "x" TO "y")");
}

}  // namespace
}  // namespace velmio
