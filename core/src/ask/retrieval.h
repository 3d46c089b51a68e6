// The general retrieval of a question about the user's mail: the plan's searches over the store,
// ranked and cut, with the shortcuts some plans take instead (what waits for the user's answer,
// the brief before a call, today's agenda), the calendar events a plan question asks about and,
// when the words found almost nothing, the messages closest in meaning.
//
// Everything is local and rule-based, no model is asked and nothing is written. Every store
// search is bounded (60 rows a word group, 20 or 60 due messages, 20 or 200 waiting
// conversations) and only the kept candidates get a passage cut. Only mail the AI may read, in
// the scope's account when one is given, ever becomes a passage: rows pass the thread test, and
// every message is fetched through assist::source_for_ai, which skips what it will not hand out.
// Any error of the store, the calendar, a finder or the meaning search is returned unchanged.
//
// Runs on the calling thread and keeps nothing between calls; any thread, several at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ask/finders.h"
#include "base/error.h"
#include "model/people.h"
#include "question/plan.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::ask {

// The bounds of one word-group search, of the cut and of the agenda.
inline constexpr std::int64_t kGroupRows = 60;
inline constexpr std::size_t kListCut = 200;
inline constexpr std::size_t kPassageCut = 20;
inline constexpr std::size_t kWaitingList = 200;
inline constexpr std::size_t kAgendaItems = 20;
inline constexpr std::int64_t kAgendaDue = 20;
inline constexpr std::int64_t kDueRows = 60;
// The window a question without words, people or dates looks back over, and the one a plan
// question's events are looked for in: 30 days.
inline constexpr std::int64_t kDefaultWindow = 2'592'000;

// How many word groups a message must be found by to count as a partial match: the groups less
// half of them rounded down, at least 2.
std::size_t partial_threshold(std::size_t groups);

// Whether a sender's address matches a named entry (an address or a domain, lower case): equal to
// it, or ending in "@" or "." and the entry. The address is lower-cased here.
bool names_sender(std::string_view address, std::span<const std::string> entries);

// The sources of a plan in rank order and how many of them matched directly, at the services'
// clock and local zone. `people` are the plan's resolved names, `scope` the one account searched
// (none: all), `around` what the caller knows of the conversation asked about or of the typed
// filters' matches.
[[nodiscard]] Result<Found> ask_find(const Services& services, const Plan& plan,
                                     std::span<const people::Resolved> people, std::optional<std::int64_t> scope,
                                     const std::optional<Around>& around);

}  // namespace velmio::ask
