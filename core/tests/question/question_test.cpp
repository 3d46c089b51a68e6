// The question reader at a pinned instant: the kind cues and their order, the cut, names and
// possessives, the search words and their limit, the flags; the cut carried over by character
// where lower-casing changes byte lengths; the word helpers.
#include "question/question.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/civil.h"
#include "base/utf8.h"

namespace velmio::question {
namespace {

using Strings = std::vector<std::string>;

// Wednesday 13 March 2024, 12:00 UTC.
constexpr std::int64_t kNow = 1'710'331'200;

// Midnight in UTC, which matches the bounds the reader gives for the default Zone{} that read()
// passes.
constexpr std::int64_t day(std::int64_t y, std::int64_t m, std::int64_t d) {
  return civil::days_from_civil(y, m, d) * 86'400;
}

Question read(std::string_view text) { return read_question(text, kNow, Zone{}); }

std::string describe(const Question& q) {
  std::string out = std::string(kind_word(q.kind)) + (q.sure ? " sure" : " unsure");
  auto list = [&](const char* label, const Strings& items) {
    out += std::string(" ") + label + "[";
    for (const auto& s : items) out += s + "|";
    out += "]";
  };
  list("names", q.names);
  list("words", q.words);
  if (q.after) out += " after " + std::to_string(*q.after);
  if (q.before) out += " before " + std::to_string(*q.before);
  if (q.dated) out += " dated";
  if (q.upcoming) out += " upcoming";
  if (q.latest) out += " latest";
  if (q.waiting_on_me) out += " waiting";
  return out;
}

// The whole Question is compared, so a field left out of `want` must keep its default: a row
// without names also states that none may be found.
struct ReadCase {
  const char* name;
  std::string text;
  Question want;
};

TEST(ReadQuestion, Table) {
  std::string thirty_one;
  Strings thirty;
  // Builds k1 to k31 as the question and k1 to k30 as the expected words, so exactly one word is
  // over the limit.
  for (int i = 1; i <= 31; ++i) {
    thirty_one += "k" + std::to_string(i) + " ";
    if (i <= 30) thirty.push_back("k" + std::to_string(i));
  }
  const ReadCase cases[] = {
      {"empty", "", {.sure = false, .kind = Kind::List}},
      {"white space only", " \t\n ", {.sure = false, .kind = Kind::List}},
      {"the cut ends the question; find opens a list",
       "find invoices from Anna and draft a reply",
       {.names = {"Anna"}, .words = {"invoice"}, .sure = true, .kind = Kind::List}},
      {"a question opener; the name after did, stopped by a small letter",
       "What did Anna Berg say about the lease?",
       {.names = {"Anna Berg"}, .words = {"lease"}, .sure = true, .kind = Kind::Fact}},
      {"a possessive must start with a capital",
       "anna's budget",
       {.words = {"anna", "budget"}, .sure = false, .kind = Kind::List}},
      {"from me", "emails from me", {.names = {"me"}, .sure = true, .kind = Kind::List}},
      {"from Me, please", "emails from Me, please", {.names = {"me"}, .sure = true, .kind = Kind::List}},
      {"a name ends after a comma; the others follow no cue",
       "emails from Anna, Bob and Carl",
       {.names = {"Anna"}, .words = {"bob", "carl"}, .sure = true, .kind = Kind::List}},
      {"waiting: no names at all",
       "who's waiting on Bob",
       {.words = {"bob"}, .waiting_on_me = true, .sure = true, .kind = Kind::List}},
      {"prepare is a plan", "prepare", {.sure = true, .kind = Kind::Plan}},
      {"plan phrases come before question openers", "what should I prepare", {.sure = true, .kind = Kind::Plan}},
      {"waiting comes before plan",
       "haven't replied to my priorities",
       {.waiting_on_me = true, .sure = true, .kind = Kind::List}},
      {"catch-up", "status of the Q3 report", {.words = {"q3", "report"}, .sure = true, .kind = Kind::CatchUp}},
      {"plan my", "plan my week", {.words = {"week"}, .sure = true, .kind = Kind::Plan}},
      {"a list phrase anywhere",
       "old emails about the lease",
       {.words = {"old", "lease"}, .sure = true, .kind = Kind::List}},
      {"latest", "show me the latest invoices", {.words = {"invoice"}, .latest = true, .sure = true, .kind = Kind::List}},
      {"the date phrase leaves with its possessive, so no latest",
       "last week's invoices",
       {.after = day(2024, 3, 4), .before = day(2024, 3, 11), .words = {"invoice"}, .sure = true, .kind = Kind::List}},
      {"today's emails leave no words",
       "today's emails",
       {.after = day(2024, 3, 13), .before = day(2024, 3, 14), .sure = true, .kind = Kind::List}},
      {"a calendar month is dated",
       "invoices in march",
       {.after = day(2024, 3, 1), .before = day(2024, 4, 1), .words = {"invoice"}, .dated = true, .sure = true,
        .kind = Kind::List}},
      {"no cue with a question mark", "the quarterly numbers?", {.words = {"quarterly", "number"}, .sure = false, .kind = Kind::Fact}},
      {"the full-width question mark", "quarterly numbers\uFF1F", {.words = {"quarterly", "number"}, .sure = false, .kind = Kind::Fact}},
      {"no cue and no mark", "the quarterly numbers", {.words = {"quarterly", "number"}, .sure = false, .kind = Kind::List}},
      {"a typographic apostrophe is no opener",
       "what\u2019s new from Acme",
       {.names = {"Acme"}, .words = {"new"}, .sure = true, .kind = Kind::List}},
      {"an ahead phrase", "when is my dentist visit", {.words = {"dentist", "visit"}, .upcoming = true, .sure = true, .kind = Kind::Fact}},
      {"an ahead phrase that is the date phrase",
       "meetings tomorrow",
       {.after = day(2024, 3, 14), .before = day(2024, 3, 15), .words = {"meeting"}, .upcoming = true, .sure = true,
        .kind = Kind::List}},
      {"only the first 30 distinct words", thirty_one, {.words = thirty, .sure = false, .kind = Kind::List}},
      {"the duplicate test is on the singular", "invoices invoice Invoices", {.words = {"invoice"}, .sure = false, .kind = Kind::List}},
      {"possessives removed repeatedly, the typographic one too",
       "Bob\u2019s boss's's notes",
       {.names = {"Bob"}, .words = {"boss", "note"}, .sure = true, .kind = Kind::List}},
      {"words that are never names", "It's Anna's Monday's turn", {.names = {"Anna"}, .words = {"monday", "turn"}, .sure = true, .kind = Kind::List}},
      {"an all-capitals possessive", "ANNA'S report", {.names = {"ANNA"}, .words = {"report"}, .sure = true, .kind = Kind::List}},
      {"a name takes three words at most",
       "emails from Anna Maria Berg Schmidt",
       {.names = {"Anna Maria Berg"}, .words = {"schmidt"}, .sure = true, .kind = Kind::List}},
      {"has, with and by",
       "has Carl met with Dana Fox. or by Eve",
       {.names = {"Carl", "Dana Fox", "Eve"}, .words = {"met"}, .sure = true, .kind = Kind::Fact}},
      {"a month word after from is no name; the month is the date",
       "mail from June",
       {.after = day(2023, 6, 1), .before = day(2023, 7, 1), .dated = true, .sure = true, .kind = Kind::List}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Question got = read(c.text);
    // describe only words the message and does not write `topics`, so a difference in that field
    // alone fails with two descriptions that look the same.
    EXPECT_EQ(got, c.want) << describe(got) << "\nwanted " << describe(c.want);
  }
}

// Lower-casing "İ" takes one byte fewer, so a cut found in the lower-cased text must be carried to
// the typed text by character: at the byte offset it would cut "İSTANBUL" to "İSTANBU".
TEST(ReadQuestion, TheCutFallsOnTheSameCharacter) {
  struct Case {
    const char* name;
    std::string text;
    Strings names;
    Strings words;
  };
  // Take the Kelvin sign: it has three bytes and its small letter one, so "from kim" ends at byte
  // 8 of the lower-cased text, while byte 8 of the typed text falls right after the sign, before
  // "IM". Counted in characters the end is 8 in both. The Greek letters keep their byte length;
  // that row is about a possessive and a cut written in capitals.
  const Case cases[] = {
      {"a character that shrinks", "from İSTANBUL AND DRAFT a note", {"İSTANBUL"}, {}},
      {"several before the cut", "from İİ İSTANBUL AND DRAFT", {"İİ İSTANBUL"}, {}},
      {"a Greek possessive", "ΣΟΦΙΑ'S REPORT AND REPLY", {"ΣΟΦΙΑ"}, {"report"}},
      {"the Kelvin sign lowers to ASCII", "from \u212AIM AND SEND it", {"\u212AIM"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Question q = read(c.text);
    EXPECT_EQ(q.names, c.names);
    EXPECT_EQ(q.words, c.words);
    // A cut inside a multi-byte character would leave ill-formed UTF-8, which is checked apart
    // from the text itself.
    for (const auto& n : q.names) EXPECT_TRUE(utf8::is_valid(n)) << n;
  }
}

TEST(ReadQuestion, ReadsTheFirstThousandCharactersAsCharacters) {
  std::string head;
  // The 990 letters and the ten characters of " from Anna" reach the limit of 1,000 exactly; a
  // limit in bytes would end before the name.
  for (int i = 0; i < 990; ++i) head += "é";
  EXPECT_EQ(read(head + " from Anna").names, Strings{"Anna"}) << "1,000 characters, 1,990 bytes";
  // One character more pushes the last letter past the limit: the text is cut there, even inside a
  // word.
  EXPECT_EQ(read(head + "é from Anna").names, Strings{"Ann"});

  // Ill-formed bytes read as U+FFFD; what comes back is well-formed.
  const Question q = read("from \xC3 Anna \xFF\xFE and \xE2\x82 notes");
  for (const auto& w : q.words) EXPECT_TRUE(utf8::is_valid(w)) << w;
  // The word after "from" is the replacement character, which is no capital, so no name starts
  // there, and "Anna" follows no cue of its own.
  EXPECT_TRUE(q.names.empty());
}

TEST(ReadNames, Rules) {
  struct Case {
    const char* name;
    const char* text;
    Strings want;
  };
  // A name starts with a capital, after a cue word or as a possessive, and runs on until a
  // small-letter word, an end mark or a word that is never a name, so "from Ann: Lee" gives "Ann"
  // alone. "me" is the exception and needs no capital. Duplicates go by exact text: "Anna" comes
  // up three times and is listed once, and "anna" adds nothing. U+01C5 is a titlecase letter and
  // does not count as a capital.
  const Case cases[] = {
      {"no next word", "emails from", {}},
      {"from a small letter", "from anna", {}},
      {"from me with a possessive", "by me's", {"me"}},
      {"exact de-duplication", "from Anna with Anna and Anna's with anna", {"Anna"}},
      {"a name stops before a never-a-name word", "from Anna Today", {"Anna"}},
      {"a name starting with a never-a-name word is dropped", "with Here", {}},
      {"each end mark ends a name", "from Ann: Lee; with Bo! Park", {"Ann", "Bo"}},
      {"an accented capital", "from Émile Zola", {"Émile Zola"}},
      {"a capital below U+00C0 is no capital", "from \u01C5ra", {}},
      {"the name is cleaned and loses its possessive", "did (Zoë's) team", {"Zoë"}},
      {"possessive of a weekday", "Monday's meeting", {}},
      {"a typographic possessive", "Carl\u2019s notes", {"Carl"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // read_names gets the text as typed, since the capitals decide; no cut or date phrase is taken
    // out first here.
    EXPECT_EQ(read_names(c.text), c.want);
  }
}

TEST(WordHelpers, CleanAndSingular) {
  // clean strips marks from both ends and leaves the middle alone, so "don't" and "x-y" keep
  // theirs. An ill-formed byte at the start goes as well. Its literal is written in two parts
  // because the hexadecimal escape would otherwise take the "a" as one more digit.
  const std::pair<const char*, const char*> cleaned[] = {
      {"(Anna's),", "Anna's"}, {"'quoted'", "quoted"}, {"-", ""},       {"--x-y--", "x-y"},
      {"\u2019tis\u2019", "tis"}, {"«Zoë»", "Zoë"},  {"...?", ""},      {"q3?", "q3"},
      {"'-'", ""},               {"don't", "don't"}, {"\xFF" "a", "a"},
  };
  for (const auto& [in, out] : cleaned) EXPECT_EQ(clean(in), out) << in;
  // A final small s is dropped by its neighbours and the word's length, not by meaning, so "news"
  // becomes "new". Words in "ss", "us" and "is" stay, as does the three-character "q3s", while
  // "abcs" with four loses its s. "cafés", with a letter beyond ASCII before the s, and "NOTES",
  // with a capital S, stay too.
  const std::pair<const char*, const char*> singulars[] = {
      {"invoices", "invoice"}, {"news", "new"},   {"address", "address"}, {"status", "status"},
      {"analysis", "analysis"}, {"bus", "bus"},   {"cafés", "cafés"},     {"Notes", "Note"},
      {"q3s", "q3s"},          {"NOTES", "NOTES"}, {"abcs", "abc"},       {"", ""},
  };
  for (const auto& [in, out] : singulars) EXPECT_EQ(singular(in), out) << in;
}

}  // namespace
}  // namespace velmio::question
