// The search plan of one question: what to look for in the user's mail to answer it (the people,
// the topics with the other words such mail would use, a time range, the kind of answer and a few
// flags). A plan comes from the fast model's answer (checked field by field here, its names
// resolved by the Ask feature), from the filters the user typed, or from the question's own words
// when no model can be used. In a chat, the front end keeps each plan's carried form and sends it
// back with the next question, so a follow-up ("and last month?") starts from it.
//
// Pure: the clock and the zone are handed in, nothing fails, nothing is kept. Texts are UTF-8
// (ill-formed bytes are read as U+FFFD) and characters are Unicode scalar values. Every function
// may be called from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/people.h"
#include "question/question.h"
#include "question/zone.h"
#include "search/search.h"

namespace velmio {

// A plan is a `Question` (its eleven fields mean here: `names` the people as the model wrote
// them; `words` the first word of each topic, then of each name that resolved to nothing; `topics`
// one group of words per separate idea; `dated` set exactly when a bound is; `sure` false only for
// a plan of the words alone) and what only a plan has.
struct Plan : question::Question {
  // The model's names resolved, one per name in the same order; empty without names.
  std::vector<people::Resolved> people{};
  // The plan in its carried form, for the next question of a chat.
  std::optional<nlohmann::json> carried{};
  // The question asks about the assistant itself: how it or its search works, what it was told.
  bool about_itself = false;
  // The question asks how many (`kind` is then List).
  bool count = false;
  bool operator==(const Plan&) const = default;

  // The plan of a search the user typed: the words of the question text (not of the filters), the
  // filters' range and nothing else of them; sure, and asking for a fact.
  static Plan from_search(std::string_view question, const SearchFilters& filters);
};

namespace plan {

// The most names, topics and words of a topic taken from the model.
inline constexpr std::size_t kMaxNames = 4;
inline constexpr std::size_t kMaxTopics = 6;
inline constexpr std::size_t kMaxTopicWords = 8;
// The longest carried form, as compact JSON text in bytes.
inline constexpr std::size_t kMaxCarriedBytes = 1'000;

// The text trimmed and lower-cased, when it holds a letter or digit (in the Unicode sense); else
// none. Inner spaces stay ("money back").
std::optional<std::string> word(std::string_view text);

// The plan of the words alone: the text split at every character that is neither a letter nor a
// digit, each piece a `word` of at least 2 characters, each once (no stop words are removed);
// one topic per word; no names, no range, nothing sure; kind List.
question::Question as_typed(std::string_view text);

// What `checked` reads out of a model's answer. The names are `question.names`.
struct Reading {
  question::Question question;
  bool about_itself = false;
  bool count = false;
  bool operator==(const Reading&) const = default;
};

// The model's answer checked field by field at the instant `now` in the zone `local`: the first
// 4 non-blank string names, trimmed; at most 6 topics of at most 8 distinct words; the range of
// "when" when it reads as a date phrase, else of "after" and "before" as YYYY-MM-DD local days;
// an empty or inverted range dropped; flags only from JSON true; "answer" mapped exactly ("count"
// gives List and `count`, "list", "summary" CatchUp, "plan", anything else Fact). Sure.
Reading checked(const nlohmann::json& answer, std::int64_t now, const question::Zone& local);

// The carried form of a model's answer: those of "answer", "names", "topics", "when",
// "waiting_on_me", "upcoming" and "latest" it has (null included), as given. None when it has
// none of them, or when their compact JSON text is longer than 1,000 bytes.
std::optional<nlohmann::json> carried(const nlohmann::json& answer);

// The instruction to the fast model, with today's date text ("Monday 2026-03-16") in its place.
std::string system(std::string_view today);

// The JSON Schema of the model's answer. Built anew on each call; every call gives an equal value.
nlohmann::json schema();

}  // namespace plan
}  // namespace velmio
