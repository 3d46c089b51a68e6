// Passages: the window around the question's words (lengths at and past the maximum, no word,
// a match near the end, case and accents, the earliest of several words, the tiny maxima, texts
// whose letters fold to other lengths), a message's passage of its new text, an event's passage
// (odd keys, the English time in Berlin whatever the process's locale and zone), and the order
// that puts the most important material at both ends.
#include "ask/passage.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>

#include "base/civil.h"
#include "base/text.h"
#include "base/utf8.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using Json = nlohmann::json;
using Strings = std::vector<std::string>;

// The zone is looked up once, on the first call, and the reference stays valid until the process
// ends, so rows and tests can share it freely.
const question::Zone& berlin() {
  static const question::Zone zone = *question::Zone::named("Europe/Berlin");
  return zone;
}

// Takes a UTC wall time with no range checks on its parts. utc(2026, 3, 3, 13, 5) is 1772543100,
// which Berlin, one hour ahead in winter, reads as 14:05.
constexpr std::int64_t utc(std::int64_t y, std::int64_t m, std::int64_t d, std::int64_t h, std::int64_t min) {
  return civil::days_from_civil(y, m, d) * 86'400 + h * 3'600 + min * 60;
}

// max counts characters, not bytes, and includes the marks that stand for cut text.
struct WindowRow {
  const char* name;
  const char* text;
  Strings words;
  std::size_t max;
  const char* expected;
};

TEST(PassageWindow, AroundTheEarliestWord) {
  constexpr const char* kGreek = "alpha beta gamma delta epsilon zeta eta theta iota kappa";
  constexpr const char* kMixed = "Die Stra\u00DFe f\u00FChrt zur \uFB01nalen \u0130nsel, die gro\u00DFe \uFB01rma "
                                 "\u0130zmir liegt weit weg";
  // A mark uses up one character of the maximum, and a cut never leaves part of a word when there
  // is white space to fall back to. "one two three!" has 14 characters: a maximum of 13 leaves 12
  // beside the mark, "one two thre", which goes back to "one two". At the other end, a maximum of
  // 12 leaves the last 11 characters, "ur five six", which moves forward to "five six".
  const WindowRow rows[] = {
      {"exactly the maximum: unchanged", "one two three", {"zzz"}, 13, "one two three"},
      {"one more character: cut, back to white space", "one two three!", {}, 13, "one two\u2026"},
      {"no word found: from the start", "alpha beta gamma delta", {"zeta"}, 12, "alpha beta\u2026"},
      {"a match near the end: the window ends there", "one two three four five six", {"six"}, 12,
       "\u2026five six"},
      {"case and accents are ignored",
       "Der alte Vertrag endete, die \u00DCbergabe der Wohnung war am Freitag um zehn Uhr.", {"ubergabe"}, 24,
       "\u2026die \u00DCbergabe der\u2026"},
      {"the earliest occurrence, not the first word", kGreek, {"kappa", "delta"}, 20, "\u2026gamma delta\u2026"},
      {"a word matches inside another", kGreek, {"kappa", "eta"}, 20, "\u2026beta gamma\u2026"},
      {"a word that folds to nothing matches at the start", "word ", {"", "word"}, 3, "\u2026"},
      {"a maximum of 2: the marks alone", "abcdef", {}, 2, "\u2026"},
      {"a maximum of 3: one character between the marks", "ab cd ef", {"d"}, 3, "\u2026d\u2026"},
      {"a maximum of 1 keeps one mark", "abc", {}, 1, "\u2026"},
      {"a maximum of 0 keeps nothing", "abc", {}, 0, ""},
      {"\u00DF, \uFB01 and \u0130 before the match", kMixed, {"insel"}, 24, "\u2026\uFB01nalen \u0130nsel, die\u2026"},
      {"\u00DF, \uFB01 and \u0130 around the match", kMixed, {"izmir"}, 20, "\u2026\uFB01rma \u0130zmir liegt\u2026"},
      {"\u00DF is not ss", kMixed, {"STRASSE", "\uFB01rma"}, 18, "\u2026\uFB01rma \u0130zmir\u2026"},
      // Each accent written apart folds away, so the match stands five characters early.
      {"a text that folds shorter",
       "Cafe\u0301 cafe\u0301 cafe\u0301 cafe\u0301 cafe\u0301 menu end of text here", {"menu"}, 16,
       "\u2026cafe\u0301 menu\u2026"},
  };
  for (const WindowRow& row : rows) {
    const std::string got = ask::passage_around(row.text, row.words, row.max);
    EXPECT_EQ(got, row.expected) << row.name;
    // Counted in characters because the mark is three bytes in UTF-8; a byte count would fail even
    // the row that keeps a lone mark.
    EXPECT_LE(text::char_count(got), row.max) << row.name;
  }
}

// Texts of letters whose folding changes their length or leaves them alone, marks, white space
// and ill-formed bytes, cut at every maximum: never longer than asked for, always well-formed
// when cut, and (under the address sanitizer) never read past their end.
TEST(PassageWindow, AnyTextAndMaximumStayInBounds) {
  // No piece begins with a continuation byte, so the two truncated sequences are never completed
  // by what follows them and stay ill-formed in the joined text.
  const std::string_view pieces[] = {"\u00DF", "\uFB01", "\u0130", "e\u0301", "\u0301", " ", "\t", "\u3000",
                                     "a",      "Z",      "\xC3",   "\xE2\x80", "\u2026", "anna", "\u00C5s"};
  // The seed is fixed and the standard defines this generator's output, so a failing round number
  // leads back to the same text on the next run.
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int n = static_cast<int>(random() % 60);
    for (int i = 0; i < n; ++i) text += pieces[random() % std::size(pieces)];
    // The first word may be white space, a lone accent or ill-formed bytes. The other two are
    // there to match often: "as" also finds the piece with the ring above its A, once folded.
    const Strings words = {std::string(pieces[random() % std::size(pieces)]), "anna", "as"};
    // Steps of 1 to 4 sample the maxima from 0 to 39 differently in each round, so the rounds
    // together cover values that a single one skips.
    for (std::size_t max = 0; max < 40; max += 1 + random() % 4) {
      const std::string got = ask::passage_around(text, words, max);
      // A text that fits comes back as it was, ill-formed bytes included, so only a cut result can
      // be held to being valid UTF-8.
      if (got == text) continue;
      EXPECT_TRUE(utf8::is_valid(got)) << round;
      EXPECT_LE(text::char_count(got), max) << round;
    }
  }
}

TEST(PassageOfMessage, TheNewTextAroundTheWords) {
  MessageDetail m;
  m.id = 41;
  m.account_id = 2;
  m.folder_id = 3;
  m.thread_id = "t-9";
  m.subject = "Lease";
  // The empty name makes the passage fall back to the address for its sender; further down the
  // name is filled in and wins.
  m.from = Addr{"", "anna@acme.test"};
  m.date = 1'700'000'000;
  // 300 times five characters is 1,500 on each side of the match, more than the whole passage may
  // hold, so both ends have to be cut and marked.
  std::string filler;
  for (int i = 0; i < 300; ++i) filler += "word ";
  m.body = Body{.text = filler + "the deposit is \u20AC900 " + filler + "\n\nOn Monday, Bob wrote:\n> deposit quoted"};

  const ask::Passage p = ask::passage_of(m, Strings{"Deposit"}, true);
  EXPECT_EQ(p.id, 41);
  EXPECT_EQ(p.account_id, 2);
  EXPECT_EQ(p.folder_id, 3);
  EXPECT_EQ(p.thread_id, "t-9");
  EXPECT_EQ(p.subject, "Lease");
  EXPECT_EQ(p.from, "anna@acme.test");
  EXPECT_EQ(p.date, 1'700'000'000);
  EXPECT_TRUE(p.related);
  EXPECT_LE(text::char_count(p.text), 1'200u);
  EXPECT_NE(p.text.find("the deposit is \u20AC900"), std::string::npos);
  EXPECT_TRUE(p.text.starts_with("\u2026") && p.text.ends_with("\u2026"));
  EXPECT_EQ(p.text.find("quoted"), std::string::npos);

  m.from.name = "Anna Berg";
  m.body = Body{.text = "Short and new.\n\nOn Monday, Bob wrote:\n> old"};
  const ask::Passage short_one = ask::passage_of(m, Strings{}, false);
  // This body is far below 1,200 characters, so it is the cut to the new text, not the window,
  // that removes the quoted reply. Nothing is cut from the new text itself, hence no marks.
  EXPECT_EQ(short_one.text, "Short and new.");
  EXPECT_EQ(short_one.from, "Anna Berg");
  EXPECT_FALSE(short_one.related);

  // The passage without text of list answers: the same fields, the address for an empty name.
  m.from.name.clear();
  EXPECT_EQ(ask::listed(m, true), (ask::Passage{41, 2, 3, "t-9", "Lease", "anna@acme.test", 1'700'000'000, "", true}));

  // A message without a body still gives a passage, with empty text instead of an error.
  m.body.reset();
  EXPECT_EQ(ask::passage_of(m, Strings{"x"}, false).text, "");
}

// The event is kept as JSON source and parsed in the loop, so that each number reaches the code
// with the type the parser gives it: signed, unsigned or floating.
struct EventRow {
  const char* name;
  const char* event;
  std::int64_t id;
  const char* text;
};

TEST(PassageOfEvent, LinesAlwaysThereAndOddKeysReadAsEmpty) {
  // The notes come to 301 characters in 303 bytes. A cut after 300 bytes would split the first
  // accented letter; the cut after 300 characters keeps it whole and drops the second.
  std::string notes(299, 'n');
  notes += "\u00E9\u00E9";  // the 300th character is a two-byte letter
  const Json full{{"event_id", 57},
                  {"title", "Viewing"},
                  {"organizer", "Anna Berg"},
                  {"location", " Hauptstr. 1 "},
                  {"notes", notes},
                  {"starts", utc(2026, 3, 3, 13, 5)},
                  {"attendees", Json::array({{{"name", "  Bob Ray "}, {"address", "bob@x.test"}},
                                             {{"name", ""}, {"address", "cy@y.test"}},
                                             Json::object(),
                                             "odd"})}};
  const ask::Passage p = ask::event_passage(full, berlin());
  // An event's passage carries its event_id negated, and the fields that belong to messages alone
  // stay at 0 or empty.
  EXPECT_EQ(p.id, -57);
  EXPECT_EQ(p.subject, "Viewing");
  EXPECT_EQ(p.from, "Anna Berg");
  EXPECT_EQ(p.date, utc(2026, 3, 3, 13, 5));
  EXPECT_EQ(p.account_id, 0);
  EXPECT_EQ(p.folder_id, 0);
  EXPECT_EQ(p.thread_id, "");
  EXPECT_FALSE(p.related);
  // Attendees' names are trimmed while the location keeps its spaces. The object without keys and
  // the bare string each still take a place in the list as an empty entry, which is where the
  // trailing ", , " comes from.
  EXPECT_EQ(p.text, "When: Tue 3 Mar 2026, 14:05\nWhere:  Hauptstr. 1 \nWith: Bob Ray, cy@y.test, , \n" +
                        std::string(299, 'n') + "\u00E9");

  // A start that is missing or of the wrong type counts as 0, so the line shows 01:00 on 1 January
  // 1970 in Berlin. A start outside the years that can be written leaves the line empty instead:
  // -62135610000 is 3 h 40 min before year 1 in UTC, and Berlin's 53 minutes don't make up for
  // that. An id that is no integer, or whose negation doesn't fit in 64 bits, becomes 0.
  const EventRow rows[] = {
      {"no attendees, summer time", R"({"event_id": 8, "starts": 1782907500})", -8,
       "When: Wed 1 Jul 2026, 14:05\nWhere: \nWith: \n"},
      {"no event_id, a start beyond the years", R"({"starts": 9223372036854775807, "attendees": {}})", 0,
       "When: \nWhere: \nWith: \n"},
      {"wrongly typed keys", R"({"event_id": "57", "title": 5, "starts": "today", "attendees": "Bob"})", 0,
       "When: Thu 1 Jan 1970, 01:00\nWhere: \nWith: \n"},
      {"a fractional id, the first day of year 1 in Berlin's local mean time",
       R"({"event_id": 57.5, "starts": -62135596800})", 0, "When: Mon 1 Jan 0001, 00:53\nWhere: \nWith: \n"},
      {"an id beyond 64 bits", R"({"event_id": 9223372036854775808, "starts": -62135610000})", 0,
       "When: \nWhere: \nWith: \n"},
      {"an id whose negation does not fit", R"({"event_id": -9223372036854775808})", 0,
       "When: Thu 1 Jan 1970, 01:00\nWhere: \nWith: \n"},
      {"a negative id", R"({"event_id": -4})", 4, "When: Thu 1 Jan 1970, 01:00\nWhere: \nWith: \n"},
      {"not an object", R"([1, 2])", 0, "When: Thu 1 Jan 1970, 01:00\nWhere: \nWith: \n"},
  };
  for (const EventRow& row : rows) {
    const ask::Passage e = ask::event_passage(Json::parse(row.event), berlin());
    EXPECT_EQ(e.id, row.id) << row.name;
    EXPECT_EQ(e.text, row.text) << row.name;
  }
}

// A German time locale built for the test (LC_TIME only), and another zone for the process: the
// passage is still written in English in the zone handed in.
TEST(PassageOfEvent, EnglishWhateverTheProcessLocaleAndZone) {
  testing::TempDir dir{"velmio-passage-locale"};
  {
    // The inner block closes the stream, so the definition is fully written before localedef reads
    // it.
    std::ofstream def(dir.path() / "de_time");
    // The weekdays start at Sunday, as tm_wday does. "Di" and "Mrz" differ from "Tue" and "Mar",
    // so the chosen date tells the two languages apart.
    def << "LC_TIME\n"
           "abday \"So\";\"Mo\";\"Di\";\"Mi\";\"Do\";\"Fr\";\"Sa\"\n"
           "day \"Sonntag\";\"Montag\";\"Dienstag\";\"Mittwoch\";\"Donnerstag\";\"Freitag\";\"Samstag\"\n"
           "abmon \"Jan\";\"Feb\";\"Mrz\";\"Apr\";\"Mai\";\"Jun\";\"Jul\";\"Aug\";\"Sep\";\"Okt\";\"Nov\";\"Dez\"\n"
           "mon \"Januar\";\"Februar\";\"Maerz\";\"April\";\"Mai\";\"Juni\";\"Juli\";\"August\";\"September\";"
           "\"Oktober\";\"November\";\"Dezember\"\n"
           "d_t_fmt \"%a %d %b %Y %T\"\nd_fmt \"%d.%m.%Y\"\nt_fmt \"%T\"\nam_pm \"\";\"\"\nt_fmt_ampm \"\"\n"
           "END LC_TIME\n";
  }
  const std::string build = "/usr/bin/localedef -c -i '" + (dir.path() / "de_time").string() + "' '" +
                            (dir.path() / "de").string() + "' >/dev/null 2>&1";
  // localedef reports the categories the file leaves out and still writes the one it has.
  const int built = std::system(build.c_str());
  // Copied into a string because a later setlocale call may overwrite the text the pointer refers
  // to.
  const std::string was_locale = std::setlocale(LC_TIME, nullptr);
  const char* was_tz = std::getenv("TZ");
  // The value is copied before setenv can invalidate the pointer; from then on was_tz only tells
  // whether the variable was set at all.
  const std::string old_tz = was_tz != nullptr ? was_tz : "";
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  // LOCPATH has to be set first, since that is where the C library looks for "de". Loading the
  // locale is the real check; localedef's exit status only goes into the message.
  ASSERT_NE(std::setlocale(LC_TIME, "de"), nullptr) << "localedef (the locales package) gave " << built;
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();

  const std::int64_t start = utc(2026, 3, 3, 13, 5);
  char german[64];
  const std::time_t t = static_cast<std::time_t>(start);
  std::tm local{};
  ::localtime_r(&t, &local);
  // The control for this test: strftime follows the process locale, so German output here proves
  // that the locale was in force when the passage was made.
  std::strftime(german, sizeof german, "%a %b", &local);
  const std::string passage = ask::event_passage(Json{{"starts", start}}, berlin()).text;

  // Locale and zone are put back before the results are compared, so a failed comparison can't
  // leave them changed for later tests.
  std::setlocale(LC_TIME, was_locale.c_str());
  ::unsetenv("LOCPATH");
  // An unset TZ must be unset again: an empty value would mean UTC rather than the system's zone.
  if (was_tz != nullptr) ::setenv("TZ", old_tz.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();

  EXPECT_STREQ(german, "Di Mrz");
  EXPECT_EQ(passage, "When: Tue 3 Mar 2026, 14:05\nWhere: \nWith: \n");
}

// The input is ordered from most to least important. Items go alternately to the front and the
// back, so 1 2 3 4 5 becomes 1 3 5 4 2, with the least important in the middle.
TEST(EndsFirst, MostImportantAtBothEnds) {
  using Ints = std::vector<int>;
  EXPECT_EQ(ask::ends_first(Ints{}), Ints{});
  EXPECT_EQ(ask::ends_first(Ints{1}), Ints{1});
  EXPECT_EQ(ask::ends_first(Ints{1, 2}), (Ints{1, 2}));
  EXPECT_EQ(ask::ends_first(Ints{1, 2, 3, 4, 5}), (Ints{1, 3, 5, 4, 2}));
  EXPECT_EQ(ask::ends_first(Ints{1, 2, 3, 4, 5, 6}), (Ints{1, 3, 5, 6, 4, 2}));
  // Items move; nothing needs copying.
  std::vector<std::unique_ptr<int>> owned;
  // unique_ptr can't be copied, so this part compiles only while ends_first moves its items.
  for (int i = 1; i <= 3; ++i) owned.push_back(std::make_unique<int>(i));
  const auto moved = ask::ends_first(std::move(owned));
  // The three values are read as digits, so 132 means the order 1, 3, 2.
  EXPECT_EQ(*moved[0] * 100 + *moved[1] * 10 + *moved[2], 132);
}

}  // namespace
}  // namespace velmio
