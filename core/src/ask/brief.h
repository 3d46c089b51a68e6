// The brief before a call: for a catch-up question about an appointment, meeting or call ("get me
// ready for my call with Anna"), the coming event it is about and, as its sources, the event itself
// and the latest mail exchanged with each of the event's people. At most one event and five
// people, four messages each: never more than 21 passages, whatever the size of the mailbox.
//
// Reads the calendar (only events the AI may read, ask/events.h), the address book and the stored
// mail; asks no model and writes nothing. Every error is returned unchanged. Runs on the calling
// thread; any thread, several at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ask/finders.h"
#include "ask/thread_test.h"
#include "base/error.h"
#include "question/plan.h"
#include "question/zone.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::ask {

// How far ahead the brief looks for its event: seven days.
inline constexpr std::int64_t kBriefAhead = 604'800;
// The most people of the event whose mail is read, and how much of it.
inline constexpr std::size_t kBriefPeople = 5;
inline constexpr std::int64_t kBriefReceived = 3;
inline constexpr std::int64_t kBriefSent = 1;

// Whether the word is "appointment", "meeting", "call" or "meet" (exactly: "meetings" is not).
bool is_call_word(std::string_view word);

// The words of a plan that pick the event: those of every topic holding no call word (of the
// plan's words when it has no topics), call words left out, folded (search::fold).
std::vector<std::string> brief_words(const Plan& plan);

// The brief at `now` in `local`: the first event of the next seven days whose folded title holds
// one of the brief's words (the first event when there are none); its attendees' addresses
// lower-cased without the user's own (repeats kept), or else the people its capitalised title
// words name (not "re", "and", "the", "call", "with", "sync", "intro", "daily", "weekly",
// "meeting", "catch-up"), resolved through the address book. The event's passage comes first, then
// for each of the first five people the newest three messages from them and the newest one sent
// to them that pass the test and that the AI may read, each once, cut from the start. None when
// there is no such event.
[[nodiscard]] Result<std::optional<Found>> brief_before_a_call(const Store& store, const Plan& plan,
                                                               const ThreadTest& test, std::int64_t now,
                                                               const question::Zone& local);

}  // namespace velmio::ask
