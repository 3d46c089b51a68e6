// Questions with their people found, and search sentences understood; see understand.h.
#include "ask/understand.h"

#include <algorithm>

#include "ask/wall_internal.h"
#include "base/checked.h"
#include "base/civil.h"
#include "base/text.h"
#include "people/people.h"

namespace velmio::ask {

namespace {

constexpr std::int64_t kMinutesPerDay = 1'440;

// Dropped from the kept words of every understood sentence (compared folded).
constexpr std::string_view kStopWords[] = {
    "a",    "an",   "by",   "to",   "in",   "on",    "of",    "me",     "my",    "the",    "and",      "mail",
    "from", "with", "sent", "find", "show", "email", "mails", "about", "emails", "message", "messages",
};
// The count is pinned, so adding or removing a word also means changing this number.
static_assert(std::size(kStopWords) == 23);

// Dropped too when the sentence named a time: its range already stands for them.
constexpr std::string_view kDateWords[] = {
    "today",     "yesterday", "tomorrow", "tonight", "morning",  "this",     "last",   "next",     "past",
    "week",      "month",     "since",    "day",     "days",     "monday",   "tuesday", "wednesday", "thursday",
    "friday",    "saturday",  "sunday",   "january", "jan",      "february", "feb",    "march",    "mar",
    "april",     "apr",       "may",      "june",    "jun",      "july",     "jul",    "august",   "aug",
    "september", "sept",      "sep",      "october", "oct",      "november", "nov",    "december", "dec",
};
static_assert(std::size(kDateWords) == 45);

template <std::size_t N>
bool is_in(std::string_view word, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// An empty word counts as digits too, because all_of holds for an empty range.
bool digits_only(std::string_view w) {
  return std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_found(const people::Resolved& r) { return !r.addresses.empty() || !r.domains.empty(); }

SearchUnderstanding typed_answer(SearchFilters typed) { return SearchUnderstanding{false, std::move(typed), std::nullopt}; }

// The offset of the caller's minutes, checked before it is multiplied: only offsets within a day
// are places' offsets, and outside input may hold any 64-bit number.
std::int64_t offset_seconds(std::int64_t minutes) {
  // Both ends are excluded: 1439 minutes gives 86340 seconds, while 1440 falls back to 0, which is
  // UTC.
  if (minutes <= -kMinutesPerDay || minutes >= kMinutesPerDay) return 0;
  return minutes * 60;
}

// The end bound is exclusive, so one second is taken off before its day is named. Midnight 2 Mar
// to midnight 9 Mar reads "2 Mar – 8 Mar", and midnight 2 Mar to midnight 3 Mar collapses to "2
// Mar".
std::string date_part(std::int64_t after, std::int64_t before, std::int64_t offset) {
  const std::string first = day_text(after, offset);
  const auto last_second = checked::sub(before, 1);
  const std::string last = last_second ? day_text(*last_second, offset) : std::string{};
  if (first == last) return first;
  return first + " \u2013 " + last;
}

}  // namespace

std::string day_text(std::int64_t instant, std::int64_t offset_seconds) {
  const auto wall = checked::add(instant, offset_seconds);
  if (!wall) return {};
  const civil::Date d = civil::civil_from_days(civil::days_of(*wall));
  // Months count from 1 and the array from 0, so March (3) reads index 2.
  return std::to_string(d.day) + " " + std::string(kMonthAbbreviations[d.month - 1]);
}

Result<Understood> understand(const Store& store, std::string_view text, std::int64_t now, const question::Zone& zone) {
  Understood out{question::read_question(text, now, zone), {}};
  auto resolved = people::resolve_names(store, out.question.names);
  if (!resolved) return fail(resolved.error());
  out.people = std::move(*resolved);
  std::vector<std::string>& words = out.question.words;
  for (const people::Resolved& r : out.people) {
    if (is_found(r)) continue;
    for (std::string_view piece : text::split_white_space(r.name)) {
      std::string word = question::lower(piece);
      // The check covers the reader's own words and the pieces added so far, so two unfound names
      // sharing a piece add it once.
      if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(std::move(word));
    }
  }
  return out;
}

Result<SearchUnderstanding> search_understand(const Store& store, std::string_view text,
                                              std::int64_t utc_offset_minutes, std::int64_t now) {
  // Parsed first because it serves twice: as the whole answer on both early returns, and as the
  // base the understood filters are built on.
  SearchFilters typed = search::parse_plain(text);
  if (text.find_first_of(":\"") != std::string_view::npos) return typed_answer(std::move(typed));

  const std::int64_t offset = offset_seconds(utc_offset_minutes);
  auto understood = understand(store, text, now, question::Zone::fixed(offset));
  if (!understood) return fail(understood.error());
  const question::Question& q = understood->question;

  // These point into understood->people, so that vector must stay unchanged until the function
  // ends.
  std::vector<const people::Resolved*> found;
  for (const people::Resolved& r : understood->people) {
    if (is_found(r)) found.push_back(&r);
  }
  // One bound is enough to count as a time range.
  const bool ranged = q.after || q.before;
  if (!ranged && found.empty()) return typed_answer(std::move(typed));

  std::vector<std::string> name_pieces;
  for (const people::Resolved* r : found) {
    for (std::string_view piece : text::split_white_space(r->name)) name_pieces.push_back(search::fold(piece));
  }
  std::vector<std::string> kept;
  // With Anna found and a range read, "Anna's invoices from last week" keeps only "invoices":
  // "Anna's" matches a name piece, "from" is a stop word, and "last" and "week" are date words.
  // Matching uses the folded form, but the word is kept as typed.
  for (const std::string& word : typed.words) {
    const std::string folded = search::fold(word);
    const std::string_view form = question::without_possessive(folded);
    if (std::find(name_pieces.begin(), name_pieces.end(), form) != name_pieces.end()) continue;
    if (is_in(form, kStopWords)) continue;
    // Without a range these words stay searchable, so "may" or "2024" is not lost when no time was
    // understood.
    if (ranged && (is_in(form, kDateWords) || digits_only(form))) continue;
    kept.push_back(word);
  }

  std::vector<std::string> parts;
  for (const people::Resolved* r : found) parts.push_back("From " + r->name);
  // A range with a single bound adds nothing to the summary, though the filters below still carry
  // it.
  if (q.after && q.before) parts.push_back(date_part(*q.after, *q.before, offset));
  for (const std::string& word : kept) parts.push_back("'" + word + "'");
  std::string summary;
  for (std::size_t i = 0; i < parts.size(); ++i) summary += (i == 0 ? "" : " \u00B7 ") + parts[i];

  // The moves come last: typed.words was read by the loop above, and kept was quoted into the
  // summary. Fields not overwritten below carry over from the typed parse.
  SearchFilters filters = std::move(typed);
  filters.words = std::move(kept);
  filters.from.clear();
  for (const people::Resolved* r : found) {
    filters.from.insert(filters.from.end(), r->addresses.begin(), r->addresses.end());
    filters.from.insert(filters.from.end(), r->domains.begin(), r->domains.end());
  }
  filters.after = q.after;
  filters.before = q.before;
  return SearchUnderstanding{false, std::move(filters), std::move(summary)};
}

}  // namespace velmio::ask
