// The check of a model's answer against its sources: numbers by their digit groups (dates in any
// order), codes and addresses folded, facts in their named source, what goes with an unsupported
// item (sentences, points, suggestions), sentence ends, the removed list, not_found; the token
// readers; and the small rules the finders and the chat share.
#include "ask/check.h"

#include <gtest/gtest.h>

namespace velmio {
namespace {

using Json = nlohmann::json;
using Strings = std::vector<std::string>;
using Ids = std::vector<std::int64_t>;
using Sources = std::vector<ask::Source>;
using Point = ask::Checked::Point;

// Json::parse throws on malformed text, so a slip in a reply literal surfaces as an exception in
// the test, not as a checked answer.
ask::Checked check(const char* reply, const Sources& sources) {
  return ask::check_answer(Json::parse(reply), sources);
}

struct AnswerRow {
  const char* name;
  const char* answer;
  Sources sources;
  const char* kept;  // the surviving answer
  Strings removed;
};

TEST(CheckAnswer, NumbersCodesAndAddressesOfTheAnswer) {
  // Input and expected answer in one, for the rows where nothing may be lost. Where only 10:40
  // fails, B12 goes with its sentence but is not listed as removed.
  constexpr const char* kFlight = "Your flight leaves at 10:40 from gate B12. Have a good trip!";
  // Numbers match by their groups with leading zeros dropped: 45.00 and 45,00 both give 45 and 0.
  // 1,250 gives 1 and 250, which begin the 1, 250, 0 of 1.250,00, while 1250 is a single group and
  // matches neither. 03/12/2024 gives 3, 12, 2024, the same three as 2024-12-03, and the
  // four-digit year is what allows the other order.
  const AnswerRow rows[] = {
      {"no sources: every sentence with a number, code or address goes",
       "Your flight leaves at 10:40. Have a good trip! Write to anna@acme.com or quote XK7P2Q.", {},
       "Have a good trip!", {"10:40", "anna@acme.com", "XK7P2Q"}},
      {"10:40 and the 12 of B12 found by their digit groups", kFlight, {{1, "Departure 10:40, gate B12"}}, kFlight, {}},
      {"10:40 against 11:40", kFlight, {{1, "Departure 11:40, gate B12"}}, "Have a good trip!", {"10:40"}},
      {"the later text of a repeated id counts", kFlight, {{1, "Departure 10:40, gate B12"}, {1, "Departure 11:40, gate B12"}},
       "Have a good trip!", {"10:40"}},
      {"a code in another case", "Your booking code is XK7P2Q.", {{1, "booking ref: xk7p2q"}},
       "Your booking code is XK7P2Q.", {}},
      {"a nine-character run is no code", "Quote XK7P2QABC please.", {{1, "nothing"}}, "Quote XK7P2QABC please.", {}},
      {"an amount and a day-first date against other separators and a year-first date",
       "Paid \u20AC45.00 on 03/12/2024.", {{1, "EUR 45,00 - 2024-12-03"}}, "Paid \u20AC45.00 on 03/12/2024.", {}},
      {"separators play no part", "It costs 1,250.", {{1, "Preis 1.250,00"}}, "It costs 1,250.", {}},
      {"but one group is not two", "It costs 1250.", {{1, "Total 1,250"}}, "", {"1250"}},
      {"any order only for a date of three groups with a four-digit one", "Due 03/12/24.", {{1, "24-12-03"}}, "",
       {"03/12/24"}},
      {"and never for two groups", "At 12:03.", {{1, "3:12"}}, "", {"12:03"}},
      {"a decimal ends no sentence, e.g. followed by a space does", "It grew 3.5 percent, e.g. 12 units. Then it fell.",
       {{1, "it grew 3.5 percent"}}, "It grew 3.5 percent, e.g. Then it fell.", {"12"}},
      {"the full-width enders always end a sentence", "\u5408\u8A0899\u5186\u3002\u4E88\u7D04\u6E08\u307F\uFF01OK\uFF1F\u7D42\u308F\u308A",
       {{1, "x"}}, "\u4E88\u7D04\u6E08\u307F\uFF01 OK\uFF1F \u7D42\u308F\u308A", {"99"}},
      {"a removed item is listed once by its plain form", "Call 10:40. Or 10:40 again. Mail ANNA@ACME.COM or anna@acme.com.",
       {{1, "x"}}, "", {"10:40", "ANNA@ACME.COM"}},
  };
  for (const AnswerRow& row : rows) {
    // The double braces matter: one inner pair led by a string makes a JSON object, while single
    // braces would make an array of two strings.
    const ask::Checked c = ask::check_answer(Json{{"answer", row.answer}}, row.sources);
    // The exact comparison also fixes the joining: surviving sentences get one space between them,
    // even in the full-width row, whose input has none.
    EXPECT_EQ(c.answer, row.kept) << row.name;
    EXPECT_EQ(c.removed, row.removed) << row.name;
    // These replies carry no not_found and no points, so an answer that lost its last sentence
    // must set the flag.
    EXPECT_EQ(c.not_found, std::string_view(row.kept).empty()) << row.name;
  }
}

TEST(CheckAnswer, AnUnsupportedFactTakesEverythingThatMentionsIt) {
  const Sources sources = {{1, "The deposit is due on Friday."}, {2, "The lease starts in May 2026."}};
  // A fact must stand in the source it names. "the deposit is due" is in source 1 but names 2; 99
  // is no given source; 9223372036854775808 is one past the largest signed 64-bit id; and 1.0 is
  // not an integer, so it does not count as source 1. Entries with blank or missing text, or that
  // are no object, are passed over without being listed.
  const ask::Checked c = check(R"({
      "answer": "Anna paid the deposit. The lease starts in May. Ask Anna.",
      "facts": [{"text": " Anna paid the deposit ", "source": 1},
                {"text": "anna  PAID the deposit", "source": 1},
                {"text": "The lease starts in May", "source": 2},
                {"text": "the deposit is due", "source": 2},
                {"text": "Ask Anna", "source": 99},
                {"text": "May 2026", "source": 9223372036854775808},
                {"text": "The deposit", "source": 1.0},
                {"text": "  "}, {"source": 1}, "odd"],
      "points": [{"text": "Anna paid the deposit on time", "ids": [1]},
                 {"text": "  The lease starts in May  ", "ids": [2, 99, "x", 2]},
                 {"text": "When to ask", "ids": [1]}],
      "suggestions": ["Did ANNA paid the   deposit?", "When does the lease start?"],
      "not_found": false})",
                                   sources);
  // The lease sentence stays although "May 2026" is forbidden, because it holds only "May" and a
  // fact must be mentioned whole.
  EXPECT_EQ(c.answer, "The lease starts in May.");
  // The second spelling of the first fact folds to the same text, so it is listed once, trimmed
  // and in the first spelling.
  EXPECT_EQ(c.removed, (Strings{"Anna paid the deposit", "the deposit is due", "Ask Anna", "May 2026", "The deposit"}));
  // "When to ask" mentions no forbidden fact ("Ask Anna" is not in it).
  EXPECT_EQ(c.points, (std::vector<Point>{{"The lease starts in May", {2, 2}}, {"When to ask", {1}}}));
  // Case and runs of spaces are folded before the search, so "ANNA paid the   deposit" still
  // mentions the forbidden fact.
  EXPECT_EQ(c.suggestions, (Strings{"When does the lease start?"}));
  EXPECT_FALSE(c.not_found);
}

TEST(CheckAnswer, PointsSuggestionsAndNotFound) {
  const Sources sources = {{1, "Total 45 EUR"}, {2, "Total 50 EUR, ref QX81TZ"}};
  const ask::Checked c = check(R"({
      "answer": "",
      "points": [{"text": "Total 50", "ids": [1]},
                 {"text": "Total 50 and QX81TZ", "ids": [42]},
                 {"text": "Total 45 or 50", "ids": [1, 2]},
                 {"text": "   ", "ids": [1]},
                 {"ids": [1]},
                 {"text": 5},
                 {"text": "Gate ZZXYZQ"}],
      "suggestions": [" Pay the 45? ", 7, "Pay 70?", "Pay 50?", "And QX81TZ?", "Pay 45 again?"]})",
                               sources);
  EXPECT_EQ(c.answer, "");
  // A point is checked against its own sources, or all of them when it names none given.
  EXPECT_EQ(c.points, (std::vector<Point>{{"Total 50 and QX81TZ", {}}, {"Total 45 or 50", {1, 2}}}));
  // 50 is listed although source 2 holds it, because that point names only source 1. The points
  // with blank, missing or non-string text add nothing here.
  EXPECT_EQ(c.removed, (Strings{"50", "ZZXYZQ"}));
  // Three suggestions as written; one with an unsupported number is skipped and not listed.
  EXPECT_EQ(c.suggestions, (Strings{" Pay the 45? ", "Pay 50?", "And QX81TZ?"}));
  // The answer is empty, but two points survived, and that is enough to count as found.
  EXPECT_FALSE(c.not_found);

  // 10:40 is in neither source, so nothing is left and the reply's own false is overruled.
  EXPECT_TRUE(check(R"({"answer": "At 10:40.", "not_found": false})", sources).not_found);
  // The reply's own true stands even though 45 is supported.
  EXPECT_TRUE(check(R"({"answer": "Total 45.", "not_found": true})", sources).not_found);
  // Only a JSON boolean counts; the string "true" is ignored.
  EXPECT_FALSE(check(R"({"answer": "Total 45.", "not_found": "true"})", sources).not_found);
  // A reply that is valid JSON but no object gives an empty, not-found result instead of an error.
  const ask::Checked nothing = check(R"([1, 2])", sources);
  EXPECT_TRUE(nothing.not_found && nothing.answer.empty() && nothing.removed.empty());
}

TEST(CheckTokens, NumbersDigitGroupsCodesAndPlainForms) {
  EXPECT_EQ(ask::numbers_in("Total $1,250.00 due 3/4."), (Strings{"$1,250.00", "3/4"}));
  // A lone digit is no number token, though 3/4 above is one.
  EXPECT_EQ(ask::numbers_in("5 x 7"), Strings{});
  // Separators never start a token; a currency sign after digits ends it and is dropped.
  EXPECT_EQ(ask::numbers_in("-12 12- 1.2.3... \u00A35 \u20B910 \u09F399 \u00A5$12 12$34 45\u20AC 45"),
            (Strings{"12", "1.2.3", "\u20B910", "\u09F399", "34", "45"}));
  EXPECT_EQ(ask::digit_groups("$1,250.00"), (Strings{"1", "250", "0"}));
  EXPECT_EQ(ask::digit_groups("03/12/2024"), (Strings{"3", "12", "2024"}));
  // Each group loses its leading zeros but keeps at least one digit: 000 becomes 0 and 007 becomes
  // 7.
  EXPECT_EQ(ask::digit_groups("000-007"), (Strings{"0", "7"}));

  EXPECT_EQ(ask::codes_in("Ref \"XK7P2Q\", (AB123); mail anna@acme.com. Code: ABCDE! again ABCDE\u2019 'QWERTY1' "
                          "abcdef ABCD ABCDEFGHI 12345 a@b c@d.e \u2019?AB12C!."),
            (Strings{"XK7P2Q", "AB123", "anna@acme.com", "ABCDE", "ABCDE", "QWERTY1", "c@d.e", "AB12C"}));

  EXPECT_EQ(ask::plainly("  Caf\u00E9\t\n  AU  lait\u3000 "), "cafe au lait");
  EXPECT_EQ(ask::plainly(""), "");
}

TEST(CheckRules, BareYesOrNo) {
  struct Row {
    const char* question;
    const char* answer;
    bool bare;
  };
  // Both sides must fit: the question asks for something to be done, and the answer is a lone yes
  // or no word. "Did Anna reply?" can rightly be answered "Yes.", and "will you?" names nothing to
  // do, so neither is bare.
  const Row rows[] = {
      {"Can you send it to Anna?", "Yes.", true},
      {"Did Anna reply?", "Yes.", false},
      {"Can you send it to Anna?", "Yes, done", false},
      {"  PLEASE archive it", "  \u00ABSure!\u00BB ", true},
      {"Would you mind?", "NOPE", true},
      {"will you do it?", "yeah", true},
      {"will you?", "yeah", false},
      {"Could you", "no", false},
      {"Can you do it?", "...", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ask::bare_yes_or_no(row.question, row.answer), row.bare) << row.question << " / " << row.answer;
  }
}

TEST(CheckRules, TalksWithAndMessageIds) {
  MessageDetail m;
  m.from = Addr{"Anna", "Anna@Acme.com"};
  m.to = {Addr{"", "bob@x.com"}};
  m.cc = {Addr{"", "Cy@Y.com"}};
  m.bcc = {Addr{"", "dee@z.com"}};
  m.reply_to = {Addr{"", "eve@w.com"}};
  // One matching address is enough; the unknown one beside it does no harm.
  EXPECT_TRUE(ask::talks_with(m, Strings{"nobody@x", "anna@acme.com"}));
  EXPECT_TRUE(ask::talks_with(m, Strings{"bob@x.com"}));
  EXPECT_TRUE(ask::talks_with(m, Strings{"cy@y.com"}));
  // Bcc and reply-to addresses do not make someone a party to the message.
  EXPECT_FALSE(ask::talks_with(m, Strings{"dee@z.com", "eve@w.com"}));
  // Only the message's side is folded, so callers must pass addresses already in lower case.
  EXPECT_FALSE(ask::talks_with(m, Strings{"Anna@Acme.com"}));
  EXPECT_FALSE(ask::talks_with(m, Strings{}));

  std::vector<ThreadSummary> threads;
  for (const char* id : {"msg:42", "msg:-7", "msg:", "t:42", "msg:4x", "msg:+5", "msg:+-5", "msg:-", "msg: 1",
                         "msg:9223372036854775808", "MSG:3", "msg:-9223372036854775808"}) {
    ThreadSummary t;
    t.thread_id = id;
    threads.push_back(t);
  }
  // The prefix is case-sensitive and everything after it must be one whole number, so "4x" and "
  // 1" are out. A single plus is accepted, but "+-5" is not. The value past the 64-bit maximum is
  // dropped rather than clamped, while the minimum still fits.
  EXPECT_EQ(ask::message_ids(threads), (Ids{42, -7, 5, INT64_MIN}));
}

}  // namespace
}  // namespace velmio
