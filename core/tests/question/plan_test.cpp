// Search plans without a model call: plan words, the plan of the words alone and of typed filters,
// a model's answer checked field by field at a pinned instant in Berlin (limits, cleaning, the
// range from "when" or from the two days, the answer kinds, the flags), the carried form and its
// size limit, and the instruction and schema against their golden files.
#include "question/plan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/civil.h"

namespace velmio {
namespace {

using Json = nlohmann::json;
using Strings = std::vector<std::string>;
using Groups = std::vector<Strings>;
using question::Kind;

// Sunday 15 March 2026, 23:30 UTC: already Monday 16 March in Berlin.
constexpr std::int64_t kNow = civil::days_from_civil(2026, 3, 15) * 86'400 + 23 * 3'600 + 1'800;

const question::Zone& berlin() {
  static const question::Zone zone = *question::Zone::named("Europe/Berlin");
  return zone;
}

std::int64_t midnight(std::int64_t y, std::int64_t m, std::int64_t d) {
  return berlin().start_of_day(civil::days_from_civil(y, m, d));
}

// Binary mode keeps newlines as they are, since golden text is compared byte for byte. The check
// is an EXPECT because ASSERT cannot be used in a function that returns a value; a missing file is
// reported and then reads as empty text.
std::string read_file(const std::string& name) {
  std::ifstream file(std::string(VELMIO_TEST_DATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Writes a reading as one line for failure messages: names and words are shown even when empty,
// bounds and flags only when set. The bar after each item shows where it ends, as in
// names[Anna|Bob|].
std::string describe(const plan::Reading& r) {
  const question::Question& q = r.question;
  std::string out = std::string(question::kind_word(q.kind));
  const auto list = [&](const char* label, const Strings& items) {
    out += std::string(" ") + label + "[";
    for (const auto& s : items) out += s + "|";
    out += "]";
  };
  list("names", q.names);
  list("words", q.words);
  for (const Strings& g : q.topics) list("topic", g);
  if (q.after) out += " after " + std::to_string(*q.after);
  if (q.before) out += " before " + std::to_string(*q.before);
  for (const auto& [flag, label] : {std::pair{q.dated, "dated"}, {q.upcoming, "upcoming"}, {q.latest, "latest"},
                                    {q.waiting_on_me, "waiting"}, {q.sure, "sure"}, {r.count, "count"},
                                    {r.about_itself, "about_itself"}}) {
    if (flag) out += std::string(" ") + label;
  }
  return out;
}

TEST(PlanWords, WordsAndThePlanOfTheWordsAlone) {
  // Only the ends are trimmed, so an entry may hold a space and a phrase of two words counts as
  // one word.
  EXPECT_EQ(plan::word("  Money Back \t"), std::optional<std::string>("money back"));
  EXPECT_EQ(plan::word("\u00C41"), std::optional<std::string>("\u00E41"));
  EXPECT_EQ(plan::word("- !! -"), std::nullopt);
  EXPECT_EQ(plan::word(" "), std::nullopt);

  // Each word becomes a topic of its own, small ones such as "the" included. The capital of "Anna"
  // gives no name here, and the plan is not marked `sure`.
  const question::Question q = plan::as_typed("What did Anna say about the lease?");
  EXPECT_EQ(q.words, (Strings{"what", "did", "anna", "say", "about", "the", "lease"}));
  EXPECT_EQ(q.topics, (Groups{{"what"}, {"did"}, {"anna"}, {"say"}, {"about"}, {"the"}, {"lease"}}));
  EXPECT_TRUE(q.names.empty());
  EXPECT_FALSE(q.after || q.before || q.dated || q.sure || q.upcoming || q.latest || q.waiting_on_me);
  EXPECT_EQ(q.kind, Kind::List);

  // Split at every non-alphanumeric character, one-character pieces dropped, repeats dropped by
  // exact comparison after lower-casing; letters beyond ASCII count as word characters.
  EXPECT_EQ(plan::as_typed("a I x7 to-do: E-mail e-mail Stra\u00DFe's \u00DF \u00C4\u00D6").words,
            (Strings{"x7", "to", "do", "mail", "stra\u00DFe", "\u00E4\u00F6"}));
  EXPECT_TRUE(plan::as_typed("?! -").words.empty());
}

TEST(PlanWords, APlanOfTypedFiltersTakesTheQuestionsWordsAndTheFiltersRangeOnly) {
  SearchFilters filters;
  filters.words = {"ignored"};
  filters.from = {"anna@acme.test"};
  filters.after = 100;
  // Neither the filters' word nor their sender reaches the plan. A bound makes it dated, while
  // `sure` is set with or without one, as the second plan below shows.
  const Plan p = Plan::from_search("Invoices from Anna?", filters);
  EXPECT_EQ(p.words, (Strings{"invoices", "from", "anna"}));
  EXPECT_EQ(p.topics.size(), 3u);
  EXPECT_EQ(p.after, std::optional<std::int64_t>(100));
  EXPECT_EQ(p.before, std::nullopt);
  EXPECT_TRUE(p.dated && p.sure);
  EXPECT_EQ(p.kind, Kind::Fact);
  EXPECT_TRUE(p.people.empty() && p.names.empty());
  EXPECT_FALSE(p.carried || p.about_itself || p.count);

  const Plan open = Plan::from_search("invoices", SearchFilters{});
  EXPECT_FALSE(open.dated);
  EXPECT_TRUE(open.sure);
}

struct CheckedRow {
  const char* name;
  const char* answer;
  plan::Reading expected;
};

// Each row expects `sure`, even for an empty answer, so it is set here. The parameters put `count`
// first while Reading takes `about_itself` first; both are bool, so a swap on the return line
// would compile unnoticed.
plan::Reading reading(question::Question q, bool count = false, bool about_itself = false) {
  q.sure = true;
  return plan::Reading{std::move(q), about_itself, count};
}

TEST(PlanChecked, TheModelsAnswerFieldByField) {
  using question::Question;
  const auto range = [](std::optional<std::int64_t> after, std::optional<std::int64_t> before) {
    return Question{.after = after, .before = before, .dated = after || before, .kind = Kind::Fact};
  };
  // `words` holds the first word of each kept topic, so "refund" stands there twice when two
  // topics start with it. Blanks are dropped before limits apply: of nine topics two have no
  // usable word, seven remain and the seventh, "g7", is cut. kNow is already 16 March in Berlin,
  // so "last month" runs from 1 February to 1 March. A range needs its start before its end; 2
  // March to 2 March gives none. A wrong type or unknown value raises no error and counts as
  // missing, which for `answer` means Fact.
  const CheckedRow rows[] = {
      {"nine topics keep the first six that have a word",
       R"({"topics": [{"words": ["a1"]}, {"words": []}, {"words": ["b2"]}, {"words": ["c3"]},
                      {"words": ["  ", "!!", 7]}, {"words": ["d4"]}, {"words": ["e5"]}, {"words": ["f6"]},
                      {"words": ["g7"]}]})",
       reading({.words = {"a1", "b2", "c3", "d4", "e5", "f6"},
                .topics = {{"a1"}, {"b2"}, {"c3"}, {"d4"}, {"e5"}, {"f6"}},
                .kind = Kind::Fact})},
      {"topics that are no objects or have no word list give nothing",
       R"({"topics": ["x", 5, {"word": ["y"]}, {"words": "z"}, {"words": [" Money Back "]}]})",
       reading({.words = {"money back"}, .topics = {{"money back"}}, .kind = Kind::Fact})},
      {"twelve words keep eight",
       R"({"topics": [{"words": ["w1","w2","w3","w4","w5","w6","w7","w8","w9","w10","w11","w12"]}]})",
       reading({.words = {"w1"}, .topics = {{"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8"}}, .kind = Kind::Fact})},
      {"a word twice in a topic is kept once, in two topics in both",
       R"({"topics": [{"words": ["refund", "Refund", " refund "]}, {"words": ["refund", "chargeback"]}]})",
       reading({.words = {"refund", "refund"}, .topics = {{"refund"}, {"refund", "chargeback"}}, .kind = Kind::Fact})},
      {"six names keep four, a blank one not counted, no other cleaning",
       R"({"names": ["Anna", "   ", " Bob ", 7, "Anna", "Cy", "Dee", "Eve"]})",
       reading({.names = {"Anna", "Bob", "Anna", "Cy"}, .kind = Kind::Fact})},
      {"a \"when\" that reads wins over the two days",
       R"({"when": "last month", "after": "2026-03-02", "before": "2026-03-09"})",
       reading(range(midnight(2026, 2, 1), midnight(2026, 3, 1)))},
      {"no \"when\": the two days as local midnights",
       R"({"when": "", "after": "2026-03-02", "before": "2026-03-09"})",
       reading(range(midnight(2026, 3, 2), midnight(2026, 3, 9)))},
      {"a \"when\" that does not read: a trimmed day alone", R"({"when": "sometime", "after": " 2026-03-02 "})",
       reading(range(midnight(2026, 3, 2), std::nullopt))},
      {"equal days give no range", R"({"after": "2026-03-02", "before": "2026-03-02"})",
       reading(range(std::nullopt, std::nullopt))},
      {"an inverted range is dropped whole", R"({"after": "2026-03-09", "before": "2026-03-02"})",
       reading(range(std::nullopt, std::nullopt))},
      {"days that are no days", R"({"after": "2026-02-30", "before": "2026-3-9", "when": 5})",
       reading(range(std::nullopt, std::nullopt))},
      {"count is a list that counts", R"({"answer": "count"})", reading({.kind = Kind::List}, true)},
      {"list", R"({"answer": "list"})", reading({.kind = Kind::List})},
      {"summary is a catch-up", R"({"answer": "summary"})", reading({.kind = Kind::CatchUp})},
      {"plan", R"({"answer": "plan"})", reading({.kind = Kind::Plan})},
      {"answer is a fact", R"({"answer": "answer"})", reading({.kind = Kind::Fact})},
      {"a capital letter is another value", R"({"answer": "Summary"})", reading({.kind = Kind::Fact})},
      {"a missing answer is a fact", R"({})", reading({.kind = Kind::Fact})},
      {"flags only from true",
       R"({"upcoming": "true", "latest": 1, "waiting_on_me": null, "about_itself": "yes"})",
       reading({.kind = Kind::Fact})},
      {"every flag set",
       R"({"upcoming": true, "latest": true, "waiting_on_me": true, "about_itself": true})",
       reading({.upcoming = true, .latest = true, .waiting_on_me = true, .kind = Kind::Fact}, false, true)},
  };
  for (const CheckedRow& row : rows) {
    const plan::Reading got = plan::checked(Json::parse(row.answer), kNow, berlin());
    // The text comparison gives a readable difference; the next line compares the values
    // themselves and so also covers any field describe does not write.
    EXPECT_EQ(describe(got), describe(row.expected)) << row.name;
    EXPECT_EQ(got, row.expected) << row.name;
  }
}

TEST(PlanCarried, TheSevenKeysAsGivenAndNothingElse) {
  // Keys are picked by name and their values are not checked: null stays, and so does "odd" under
  // a flag. The two days drop out with `about_itself` and the unknown key, so a date is carried
  // only as the phrase in `when`.
  const Json answer = Json::parse(R"({"answer": "list", "names": ["Acme"], "topics": [{"words": ["invoice"]}],
      "when": null, "waiting_on_me": false, "upcoming": "odd", "latest": false,
      "after": "2026-03-02", "before": "2026-03-09", "about_itself": false, "extra": 1})");
  EXPECT_EQ(plan::carried(answer),
            std::optional<Json>(Json::parse(R"({"answer": "list", "names": ["Acme"], "topics": [{"words": ["invoice"]}],
                "when": null, "waiting_on_me": false, "upcoming": "odd", "latest": false})")));
  EXPECT_EQ(plan::carried(Json::parse(R"({"when": null})")), std::optional<Json>(Json::parse(R"({"when": null})")));
  // None of the seven keys is here, so the result is an empty optional and not an empty object.
  EXPECT_EQ(plan::carried(Json::parse(R"({"after": "2026-03-02", "about_itself": true})")), std::nullopt);
  EXPECT_EQ(plan::carried(Json::array({"answer"})), std::nullopt);
  EXPECT_EQ(plan::carried(Json()), std::nullopt);

  // {"when":"…"} is 11 bytes around its text: 989 characters make exactly 1,000 bytes.
  const Json at_limit{{"when", std::string(989, 'x')}};
  // Stops the test if the sum of 11 and 989 is off, as the next two checks would then no longer
  // sit on either side of the limit.
  ASSERT_EQ(at_limit.dump().size(), 1'000u);
  EXPECT_EQ(plan::carried(at_limit), std::optional<Json>(at_limit));
  // One byte more, 1,001, and the object is refused whole; the text is not shortened to fit.
  EXPECT_EQ(plan::carried(Json{{"when", std::string(990, 'x')}}), std::nullopt);
  // Bytes, not characters: 495 two-byte letters are 990 bytes.
  EXPECT_EQ(plan::carried(Json{{"when", [] {
                                  std::string s;
                                  // With the 11 bytes around them these letters make 1,001 bytes
                                  // but only 506 characters. By default dump writes letters beyond
                                  // ASCII as UTF-8 and not as escapes, so each counts as two
                                  // bytes.
                                  for (int i = 0; i < 495; ++i) s += "\u00E4";
                                  return s;
                                }()}}),
            std::nullopt);
}

TEST(PlanPrompt, TheInstructionAndTheSchemaAreTheGoldenOnes) {
  EXPECT_EQ(plan::system("Monday 2026-03-16"), read_file("question/plan_system.txt"));
  // A second date shows that the day is put into the text on each call.
  EXPECT_NE(plan::system("Friday 2026-03-20").find("Today is Friday 2026-03-20. Questions"), std::string::npos);

  const Json schema = plan::schema();
  EXPECT_EQ(schema, plan::schema());
  EXPECT_EQ(schema, Json::parse(read_file("question/plan_schema.json"))) << schema.dump(2);
  // Arrays keep their order: the required keys and the answer values in the given order.
  EXPECT_EQ(schema["required"].dump(),
            R"(["answer","names","topics","when","after","before","waiting_on_me","upcoming","latest","about_itself"])");
  // plan::checked turns these five values into four kinds, as "count" and "list" both give List. A
  // value added here needs a case there too, or it reads as Fact.
  EXPECT_EQ(schema["properties"]["answer"]["enum"].dump(), R"(["count","list","answer","summary","plan"])");
  // One description in all, and no limits.
  const std::string text = schema.dump();
  std::size_t descriptions = 0;
  // Searching the written-out schema finds a description at any depth; starting again one
  // character on moves the loop past each hit.
  for (std::size_t at = text.find("\"description\""); at != std::string::npos; at = text.find("\"description\"", at + 1))
    ++descriptions;
  EXPECT_EQ(descriptions, 1u);
  // The limits are kept by plan::checked instead: six topics, eight words in a topic and four
  // names. The quotes in the search make each entry match a whole key and not part of a longer
  // one.
  for (const char* limit : {"format", "minItems", "maxItems", "minLength", "maxLength", "maximum", "minimum"}) {
    EXPECT_EQ(text.find(std::string("\"") + limit + "\""), std::string::npos) << limit;
  }
}

}  // namespace
}  // namespace velmio
