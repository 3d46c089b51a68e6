// Reading a typed question without a model: "what did Anna's team send last week?" becomes one
// `Question` (a time range, the people named, the kind of answer wanted, the words worth
// searching and a few flags) by fixed English cue phrases, word lists and rules about capital
// letters.
//
// Pure: the text and the clock are handed in, nothing fails, nothing is kept, and the people
// named are not looked up here (the Ask feature resolves them). Texts are UTF-8 (ill-formed bytes
// are read as U+FFFD) and are cut and counted in Unicode scalar values. Every function may be
// called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "question/zone.h"

namespace velmio::question {

// What an answer should be: some emails, one thing looked up, where conversations stand, or
// what to do.
enum class Kind { List, Fact, CatchUp, Plan };

// "list", "fact", "catch_up" or "plan".
std::string_view kind_word(Kind kind);

struct Question {
  std::optional<std::int64_t> after{};   // Unix seconds, inclusive; none when no time was named
  std::optional<std::int64_t> before{};  // Unix seconds, exclusive; none for an open end
  // The people or companies named, first met first, letters as typed, no repeats; "me" alone
  // stands for the user.
  std::vector<std::string> names{};
  // The search words: lower case, singular, no stop words and none of the names' words.
  std::vector<std::string> words{};
  // Groups of words, one a topic; never filled by the reader.
  std::vector<std::vector<std::string>> topics{};
  bool dated = false;          // the range is a calendar month or day the question named
  bool upcoming = false;       // the question looks ahead
  bool latest = false;         // the question asks for the newest mail
  bool waiting_on_me = false;  // the question asks what waits for the user's reply
  bool sure = false;           // the rules settled the question
  Kind kind = Kind::List;
  bool operator==(const Question&) const = default;
};

// The most search words a reading keeps.
inline constexpr std::size_t kMaxWords = 30;
// The most characters of a question that are read.
inline constexpr std::size_t kMaxChars = 1'000;

// Reads a question at the instant `now` in the user's zone (see the rules in question.cpp).
Question read_question(std::string_view text, std::int64_t now, const Zone& zone);

// The names of a text, letters as typed: after "from", "with" or "by" (or "me" for the user),
// after "did", "has" or "does", and capitalised possessives ("Anna's"). A name takes at most
// three capitalised words and ends after a word ending in , . : ; ? or !.
std::vector<std::string> read_names(std::string_view text);

// The word without surrounding punctuation: every character that is neither a letter nor a
// digit nor an apostrophe (' or ’) nor a hyphen is removed from both ends, then apostrophes and
// hyphens are. A view into `word`.
std::string_view clean(std::string_view word);

// The word without a plural "s": only for words of more than 3 bytes made only of ASCII letters
// that end in "s" but not in "ss", "us" or "is". A view into `word`.
std::string_view singular(std::string_view word);

// Lower case one character at a time (ICU's simple case mapping), so each character of the result
// stands where its original stood. Ill-formed bytes become U+FFFD.
std::string lower(std::string_view text);

// The word without trailing "'s", removed repeatedly, then without trailing "’s", removed
// repeatedly.
std::string_view without_possessive(std::string_view word);

}  // namespace velmio::question
