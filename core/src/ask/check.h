// The check of a model's answer against its sources. A model told to answer from numbered sources
// only may still write a number, amount, date, time, reference code or address that no source
// holds, or a fact its source does not say; before anything reaches the user, what the sources do
// not bear out is taken out (sentences, points, suggestions) and listed, and an answer left with
// nothing is marked as not found. Also the small text rules the Ask finders and the chat share.
//
// Pure: no store, no model, no failure. Texts are UTF-8 (ill-formed bytes are read as U+FFFD).
// Every function may be called from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/model.h"

namespace velmio::ask {

// One source the model was given: its passage id and its text.
using Source = std::pair<std::int64_t, std::string>;

// What is left of a model's answer once checked.
struct Checked {
  struct Point {
    std::string text;               // trimmed
    std::vector<std::int64_t> ids;  // those of its ids that name a given source, as given
    bool operator==(const Point&) const = default;
  };
  std::string answer;                    // the surviving sentences joined by one space
  std::vector<Point> points;             // the surviving points
  std::vector<std::string> removed;      // what no source bears out, each plain form once
  std::vector<std::string> suggestions;  // the first three surviving suggestions, as written
  bool not_found = false;                // the model said so, or nothing survived
  bool operator==(const Checked&) const = default;
};

// The most suggestions an answer keeps.
inline constexpr std::size_t kMaxSuggestions = 3;

// Checks the model's reply ({"answer", "facts": [{"text", "source"}], "points": [{"text", "ids"}],
// "suggestions", "not_found"}; other keys ignored, odd values skipped) against the sources (a
// repeated id: the later text counts):
//   - a fact is supported when its source names a given one whose plain text holds the fact's
//     plain text; the unsupported ones are removed, and so is everything that mentions them;
//   - a number (digit groups compared, in order; a date of three groups with a four-digit year in
//     any order) or a code or address (compared folded) that no source holds drops the sentence
//     of the answer, the point (checked against its own sources, or all when it names none) or
//     the suggestion it is in.
Checked check_answer(const nlohmann::json& reply, std::span<const Source> sources);

// A JSON integer within the signed 64-bit range; none for anything else (fractions included).
std::optional<std::int64_t> integer_of(const nlohmann::json& value);

// The plain form every comparison uses: folded (search::fold), runs of Unicode white space made
// one space, trimmed.
std::string plainly(std::string_view text);

// The number tokens of a text, each once, in order: ASCII digits with the separators , - . / :
// inside (never first, trailing ones dropped), a currency sign ($ £ ¥ ৳ € ₹) only in front (one
// after digits ends the token), at least two digits.
std::vector<std::string> numbers_in(std::string_view text);

// The maximal runs of ASCII digits of a token, each without leading zeros ("0" for zeros only).
std::vector<std::string> digit_groups(std::string_view token);

// The codes and addresses of a text, in order, repeats kept: pieces between white space, '"',
// parentheses, commas and semicolons, with ! ' . : ? and ’ trimmed from both ends, that are 5 to 8
// ASCII capitals and digits with at least one capital, or hold an "@" with a "." after the last.
std::vector<std::string> codes_in(std::string_view text);

// Whether the answer is only a yes or no ("yes", "no", "yeah", "nope", "sure", punctuation and
// case aside) to a request (a question beginning "can you ", "could you ", "will you ",
// "would you " or "please ", case aside).
bool bare_yes_or_no(std::string_view question, std::string_view answer);

// Whether the message's sender or one of its To or Cc addresses, lower-cased, is one of the
// addresses (compared exactly, so only lower-case addresses can match).
bool talks_with(const MessageDetail& message, std::span<const std::string> addresses);

// The message ids behind single-message thread ids: "msg:" and a signed decimal 64-bit integer
// (an optional sign, then digits only); other thread ids give nothing.
std::vector<std::int64_t> message_ids(std::span<const ThreadSummary> threads);

}  // namespace velmio::ask
