// The pure half of the learned spam word model: the words a text is judged by, and the chance
// that a message is spam from the counts of its words. The counts live in the store; training and
// asking the model are the new-mail pipeline's (newmail/word_model.h).
//
// Pure: no store, no failure; any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace velmio::spam {

// A message adds at most this many words to the model, and is judged by at most as many: enough
// for any real message, and one store read per word bounds the cost of an opinion.
inline constexpr std::size_t kMostWords = 500;
// Only the words farthest from a neutral 0.5 decide: a long message's many everyday words would
// otherwise drown the few that tell.
inline constexpr std::size_t kTellingWords = 15;

// The words of a text: lower-cased runs of letters and digits (Unicode alphabetic or numeric),
// "!", "$" and "'", with apostrophes trimmed from both ends, kept when 3 to 24 characters long, in
// a set ordered by bytes. Reading stops once the set holds kMostWords words.
std::set<std::string> words_of(std::string_view text);

// The chance (0 to 1) that a message is spam, from the (spam, good) counts of its known words in
// word order and the numbers of spam and good messages trained. Rare words lean to 0.5, good mail
// counts double, and the kTellingWords words farthest from 0.5 are combined; 0.5 when no word
// was ever seen.
double spam_probability(std::span<const std::pair<std::int64_t, std::int64_t>> counts, std::int64_t spam_total,
                        std::int64_t good_total);

}  // namespace velmio::spam
