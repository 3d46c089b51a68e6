// Words and the combined spam chance of the learned word model; see word_model.h.
//
// The combination is a naive Bayes over the most telling words: each word's chance is pulled
// towards 0.5 by how seldom it was seen, kept off 0 and 1 so one word never decides alone, and
// the chances are added as log-odds.
#include "classify/word_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"

namespace velmio::spam {
namespace {

constexpr std::size_t kShortestWord = 3;
constexpr std::size_t kLongestWord = 24;

bool word_char(char32_t c) { return c == U'!' || c == U'$' || c == U'\'' || text::is_alphabetic_or_numeric(c); }

}  // namespace

std::set<std::string> words_of(std::string_view text) {
  const std::string lowered = text::lower(text);
  const std::string_view all = lowered;
  std::set<std::string> words;
  std::size_t at = 0;
  while (at < all.size() && words.size() < kMostWords) {
    // Skip to the start of a run, then take the run.
    std::size_t start = at;
    if (!word_char(utf8::next_char(all, at))) continue;
    std::size_t end = at;
    while (end < all.size()) {
      std::size_t next = end;
      if (!word_char(utf8::next_char(all, next))) break;
      end = next;
    }
    at = end;
    while (start < end && all[start] == '\'') ++start;
    while (end > start && all[end - 1] == '\'') --end;
    const std::string_view run = all.substr(start, end - start);
    const std::size_t chars = text::char_count(run);
    if (chars >= kShortestWord && chars <= kLongestWord) words.emplace(run);
  }
  return words;
}

double spam_probability(std::span<const std::pair<std::int64_t, std::int64_t>> counts, std::int64_t spam_total,
                        std::int64_t good_total) {
  const double spam_messages = static_cast<double>(std::max<std::int64_t>(spam_total, 1));
  const double good_messages = static_cast<double>(std::max<std::int64_t>(good_total, 1));
  std::vector<double> chances;
  for (const auto& [spam, good] : counts) {
    // Counts arrive from other devices too (merged shared settings), where nothing keeps them
    // at 0 or more or small: a negative one counts as 0, and the sum is taken in floating point.
    const double s = static_cast<double>(std::max<std::int64_t>(spam, 0));
    const double g = static_cast<double>(std::max<std::int64_t>(good, 0));
    if (s + g <= 0.0) continue;
    const double in_spam = s / spam_messages;
    const double in_good = std::min(2.0 * g / good_messages, 1.0);
    const double p = in_spam / (in_spam + in_good);
    const double n = s + g;
    chances.push_back(std::clamp((p * n + 0.5) / (n + 1.0), 0.001, 0.999));
  }
  std::stable_sort(chances.begin(), chances.end(),
                   [](double a, double b) { return std::abs(a - 0.5) > std::abs(b - 0.5); });
  double sum = 0.0;
  for (std::size_t i = 0; i < std::min(chances.size(), kTellingWords); ++i) sum += std::log(chances[i] / (1.0 - chances[i]));
  return 1.0 / (1.0 + std::exp(-sum));
}

}  // namespace velmio::spam
