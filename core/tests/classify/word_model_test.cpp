// The pure half of the spam word model (the words of a text, the combined chance) and the rule
// that turns a score and its reasons into a stored verdict.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "classify/verdict.h"
#include "classify/word_model.h"

namespace velmio {
namespace {

using Words = std::set<std::string>;
using Counts = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST(WordsOf, RunsOfLettersDigitsAndMarks) {
  struct Case {
    const char* name;
    std::string text;
    Words words;
  };
  const Case cases[] = {
      {"lower case, an inner apostrophe stays", "Don't DON'T don't", {"don't"}},
      {"apostrophes trimmed from the ends", "'quoted' ''tis''", {"quoted", "tis"}},
      {"two characters are no word", "ab cd abc", {"abc"}},
      {"24 characters are a word", "abcdefghijklmnopqrstuvwx", {"abcdefghijklmnopqrstuvwx"}},
      {"25 characters are no word", "abcdefghijklmnopqrstuvwxy", {}},
      {"marks are words", "!!! $$$ !! $$", {"!!!", "$$$"}},
      {"marks stick to letters", "free!!! $100", {"$100", "free!!!"}},
      {"other punctuation separates", "win-cash now.today", {"cash", "now", "today", "win"}},
      {"characters, not bytes", "\xC3\xA9t\xC3\xA9 \xC3\xA9t", {"\xC3\xA9t\xC3\xA9"}},  // été (3) kept, ét (2) not
      {"any script", "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x97 \xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97",
       {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB7", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97"}},  // ПРИЗ -> приз; 中文字
      {"typographic apostrophe separates", "don\xE2\x80\x99t", {"don"}},
      {"invalid bytes separate", "abc\xff" "def", {"abc", "def"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spam::words_of(c.text), c.words);
  }
}

TEST(WordsOf, StopsAtFiveHundredDistinctWordsInTextOrder) {
  std::string text;
  std::vector<std::string> order;
  for (int i = 0; i < 600; ++i) {
    // Each new word once, and the first ones again in between: repeats never count twice.
    order.push_back("w" + std::to_string(1000 + i));
    text += order.back() + " w1000 ";
  }
  const Words got = spam::words_of(text);
  EXPECT_EQ(got.size(), spam::kMostWords);
  EXPECT_EQ(got, Words(order.begin(), order.begin() + 500));
}

TEST(SpamProbability, TheCombinationStepByStep) {
  struct Case {
    const char* name;
    Counts counts;
    std::int64_t spam_total;
    std::int64_t good_total;
    double want;
  };
  // One word of p' = q gives q back; two give q1 q2 / (q1 q2 + (1 - q1)(1 - q2)).
  const double q = 0.875;
  const Case cases[] = {
      {"no known word", {}, 100, 100, 0.5},
      {"only unseen counts", {{0, 0}}, 100, 100, 0.5},
      {"three times in spam, never good", {{3, 0}}, 100, 100, 0.875},
      {"good only: 0.5 / (n + 1)", {{0, 4}}, 100, 100, 0.1},
      {"good only, never below 0.001", {{0, 1'000'000}}, 100, 100, 0.001},
      {"spam only, never above 0.999", {{1'000'000, 0}}, 100, 100, 0.999},
      {"good counts double", {{1, 1}}, 100, 100, (1.0 / 3.0 * 2 + 0.5) / 3},
      {"good capped at 1", {{50, 60}}, 100, 100, (50.0 / 100 / (0.5 + 1.0) * 110 + 0.5) / 111},
      {"totals below 1 count as 1", {{1, 0}}, 0, 0, 0.75},
      {"two words", {{3, 0}, {3, 0}}, 100, 100, q * q / (q * q + (1 - q) * (1 - q))},
      {"a negative count counts as 0", {{-5, 4}}, 100, 100, 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(spam::spam_probability(c.counts, c.spam_total, c.good_total), c.want, 1e-12);
  }
}

TEST(SpamProbability, OnlyTheFifteenMostTellingWordsCount) {
  const auto logistic = [](double sum) { return 1 / (1 + std::exp(-sum)); };
  // 15 good words at 0.1 and, after them, 10 spam words at 0.875: the good ones are farther from
  // 0.5 and fill the 15 places, so the spam words are left out.
  Counts counts(15, {0, 4});
  counts.insert(counts.end(), 10, {3, 0});
  EXPECT_NEAR(spam::spam_probability(counts, 100, 100), logistic(15 * std::log(1.0 / 9)), 1e-9);
  // 0.9 ({4, 0}) and 0.1 ({0, 4}) are both 0.4 away: equal distances keep their order, so the
  // first ten and five of the next decide, whichever side comes first.
  Counts spam_first(10, {4, 0});
  spam_first.insert(spam_first.end(), 10, {0, 4});
  EXPECT_NEAR(spam::spam_probability(spam_first, 100, 100), logistic(5 * std::log(9.0)), 1e-9);
  Counts good_first(10, {0, 4});
  good_first.insert(good_first.end(), 10, {4, 0});
  EXPECT_NEAR(spam::spam_probability(good_first, 100, 100), logistic(-5 * std::log(9.0)), 1e-9);
}

TEST(Verdict, RiskAndKeptReasons) {
  const spam::Reason scam{"The address a.test is made to look like b.test, but it isn't.", true};
  const spam::Reason plain{"It uses wording common in spam.", false};
  struct Case {
    const char* name;
    std::int64_t score;
    bool correspondent;
    std::vector<spam::Reason> reasons;
    spam::Verdict want;
  };
  const Case cases[] = {
      {"a stranger at exactly 70 is spam with every reason", 70, false, {plain, scam}, {70, 2, {plain, scam}}},
      {"a stranger at 69 with a scam reason is warned", 69, false, {plain, scam}, {69, 1, {scam}}},
      {"a stranger at 69 without one is safe", 69, false, {plain}, {69, 0, {}}},
      {"a stranger's score stops at 99", 150, false, {plain}, {99, 2, {plain}}},
      {"a correspondent is never spam", 120, true, {plain, scam}, {34, 1, {scam}}},
      {"a correspondent without scam reasons", 120, true, {plain}, {34, 0, {}}},
      {"a negative score stops at 0", -15, false, {}, {0, 0, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spam::settle(c.score, c.correspondent, c.reasons), c.want);
  }
}

}  // namespace
}  // namespace velmio
