// The fixed word lists of the question reader, all lower case with the ASCII apostrophe, and the
// character tests the reader and the date reading share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>

namespace velmio::question::cues {

// Phrases that end the question part of a typed command ("find Bob's invoice and draft a reply").
inline constexpr std::string_view kCut[] = {
    " and draft", " and reply", " and forward", " and send", " and archive",
    " and write", " and delete", " and check",  ". check",
};
static_assert(std::size(kCut) == 9);

// In the order tested.
inline constexpr std::string_view kWaiting[] = {
    "who's waiting",    "who is waiting",   "waiting on a reply", "waiting for a reply", "waiting on me",
    "needs my reply",   "need my reply",    "waiting on my",      "waiting for my",      "awaiting my",
    "awaiting a reply", "haven't replied",  "havent replied",     "have not replied",    "haven't answered",
    "not replied",      "unanswered",       "need a reply",       "needs a reply",
};
static_assert(std::size(kWaiting) == 19);

inline constexpr std::string_view kPlan[] = {
    "priorities", "prioritise", "prioritize", "prepare", "plan my", "my day",
};
static_assert(std::size(kPlan) == 6);

inline constexpr std::string_view kCatchUp[] = {
    "catch me up",     "catch up",         "latest on",    "summarize", "summarise",         "summary",   "what's blocking",
    "what is blocking", "action items",    "brief me",     "what did we agree", "status of", "update on", "where are we",
};
static_assert(std::size(kCatchUp) == 14);

inline constexpr std::string_view kListOpeners[] = {"find", "show", "list", "mail", "messages", "search", "emails"};
static_assert(std::size(kListOpeners) == 7);

inline constexpr std::string_view kListPhrases[] = {"emails from", "mail from", "messages from", "emails about"};
static_assert(std::size(kListPhrases) == 4);

inline constexpr std::string_view kQuestionOpeners[] = {
    "when", "what", "what's", "how", "where", "which", "who",    "did",    "does",  "do",     "is",     "are",    "was",
    "were", "has",  "have",   "can", "any",   "anything", "why", "will", "should", "could", "when's", "where's", "how's",
};
static_assert(std::size(kQuestionOpeners) == 26);

inline constexpr std::string_view kAhead[] = {"next", "upcoming", "coming up", "when is my", "when's my", "tomorrow"};
static_assert(std::size(kAhead) == 6);

inline constexpr std::string_view kRecent[] = {"latest", "recent", "newest", "last"};
static_assert(std::size(kRecent) == 4);

inline constexpr std::string_view kStopWords[] = {
    "a",        "an",         "the",        "is",       "are",       "was",       "were",      "be",
    "been",     "my",         "me",         "i",        "i'm",       "we",        "us",        "our",
    "you",      "your",       "it",         "its",      "this",      "that",      "these",     "those",
    "there",    "to",         "from",       "for",      "of",        "on",        "in",        "at",
    "about",    "and",        "or",         "with",     "by",        "any",       "all",       "some",
    "what",     "what's",     "when",       "when's",   "where",     "which",     "who",       "who's",
    "whose",    "how",        "much",       "many",     "do",        "does",      "did",       "done",
    "have",     "has",        "had",        "can",      "could",     "will",      "would",     "should",
    "please",   "email",      "emails",     "mail",     "mails",     "message",   "messages",  "thread",
    "threads",  "conversation", "sent",     "send",     "find",      "show",      "list",      "search",
    "get",      "give",       "tell",       "say",      "said",      "mention",   "cover",     "covered",
    "mean",     "need",       "needs",      "know",     "last",      "latest",    "recent",    "newest",
    "next",     "upcoming",   "coming",     "catch",    "up",        "summarize", "summarise", "summary",
    "blocking", "action",     "items",      "brief",    "agree",     "agreed",    "promise",   "promised",
    "before",   "after",      "priorities", "prioritise", "prioritize", "prepare", "plan",     "today",
    "tonight",  "yesterday",  "tomorrow",   "waiting",  "wait",      "happened",  "happen",    "wrong",
    "happening", "inbox",     "reply",      "replies",  "replied",   "answer",    "answered",  "unanswered",
    "awaiting", "haven't",    "havent",     "status",   "update",    "current",   "still",     "open",
    "ask",      "commit",     "committed",  "into",     "so",        "far",       "now",       "just",
    "want",     "wants",      "wanted",     "they",     "them",      "their",     "theirs",    "not",
    "only",     "but",        "also",       "instead",  "more",      "one",       "two",       "three",
    "four",     "five",
};
static_assert(std::size(kStopWords) == 170);

// The full weekday names, Monday first (index 0).
inline constexpr std::string_view kWeekdays[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

// Every word of the month table with its month.
struct MonthWord {
  std::string_view word;
  int month;
};
inline constexpr MonthWord kMonths[] = {
    {"jan", 1},  {"january", 1},  {"feb", 2},  {"february", 2}, {"mar", 3},       {"march", 3},
    {"apr", 4},  {"april", 4},    {"may", 5},  {"jun", 6},      {"june", 6},      {"jul", 7},
    {"july", 7}, {"aug", 8},      {"august", 8}, {"sep", 9},    {"sept", 9},      {"september", 9},
    {"oct", 10}, {"october", 10}, {"nov", 11}, {"november", 11}, {"dec", 12},     {"december", 12},
};
static_assert(std::size(kMonths) == 24);

// Words that are never a name besides the weekdays and the month words.
inline constexpr std::string_view kNeverNames[] = {
    "it", "who", "let", "how", "what", "that", "this", "here", "there", "today", "where",
};

inline bool is_one_of(std::string_view word, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Where the phrase first occurs in the text, or npos. The C library's substring search, since the
// reader looks for some seventy phrases in every question, most of them starting with a common
// letter.
inline std::size_t find(std::string_view text, std::string_view phrase) {
  if (phrase.empty()) return 0;
  const void* at = ::memmem(text.data(), text.size(), phrase.data(), phrase.size());
  return at == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

inline bool occurs_any(std::string_view text, std::span<const std::string_view> phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) { return find(text, p) != text.npos; });
}

// A letter or a decimal digit (Unicode general category L or Nd).
bool is_alphanumeric(char32_t c);

}  // namespace velmio::question::cues
