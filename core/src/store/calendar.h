// The calendars, their events and the record of which occurrences have had their reminder.
//
// Every function runs its statements on the writer connection under its lock, one operation at a
// time; none opens a transaction, so a change of several rows (`remove_events_not_in`) stops
// part-way on its first failure. Unknown ids are CoreError::NotFound "calendar" or "event".
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "model/calendar.h"
#include "model/read.h"
#include "store/store.h"

namespace velmio {

// Where a calendar lives: its account (none for the local calendar), its kind and its service
// address (empty when it has none).
struct CalendarUrl {
  std::optional<std::int64_t> account_id;
  std::string kind;
  std::string url;
  bool operator==(const CalendarUrl&) const = default;
};

// A connected calendar to sync.
struct CalendarToSync {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string kind;
  std::string url;
  bool operator==(const CalendarToSync&) const = default;
};

// A stored event that can happen in a window, with its calendar's hue.
struct TouchingEvent {
  SavedEvent saved;
  std::int64_t hue = 230;
};

namespace store {

// Every calendar, by id.
[[nodiscard]] Result<std::vector<Calendar>> calendars(const Store& store);
// The local calendar's id; the first call creates it as "My calendar" with hue 230.
[[nodiscard]] Result<std::int64_t> own_calendar(const Store& store);
// Adds a connected calendar once per (account, kind, url): a second call keeps the first name and
// hue. Answers the calendar's id.
[[nodiscard]] Result<std::int64_t> add_calendar(const Store& store, std::int64_t account_id, std::string_view kind,
                                                std::string_view url, std::string_view name, std::int64_t hue);
[[nodiscard]] Result<CalendarUrl> calendar_url(const Store& store, std::int64_t id);
// The connected calendars with an account, by id.
[[nodiscard]] Result<std::vector<CalendarToSync>> calendar_rows_to_sync(const Store& store);
// Sets the calendar's problem; none clears it.
[[nodiscard]] Result<void> note_calendar_problem(const Store& store, std::int64_t id,
                                                 const std::optional<std::string>& problem);

// Inserts the event, or updates the row of the same calendar and uid (keeping its id, its inbox
// and, where the new value is none, its href, etag and raw text). Answers the row's id.
[[nodiscard]] Result<std::int64_t> save_event(const Store& store, std::int64_t calendar_id,
                                              const std::optional<std::string>& href,
                                              const std::optional<std::string>& etag,
                                              const std::optional<std::string>& raw, bool is_override,
                                              const ics::IcsEvent& event, std::string_view my_status);
[[nodiscard]] Result<SavedEvent> event(const Store& store, std::int64_t id);
// The event stored under that uid, a connected calendar's before the local one's, then the
// lowest id.
[[nodiscard]] Result<std::optional<SavedEvent>> event_with_uid(const Store& store, std::string_view uid);
// Every event that can have an occurrence in [from, to): it starts before `to` and ends after
// `from` or repeats; connected calendars' rows first.
[[nodiscard]] Result<std::vector<TouchingEvent>> events_touching(const Store& store, std::int64_t from,
                                                                 std::int64_t to);
// Records the account whose inbox brought the event.
[[nodiscard]] Result<void> set_event_inbox(const Store& store, std::int64_t id, std::int64_t account_id);
// The account whose inbox brought the event; none when no invitation did (or no such row).
[[nodiscard]] Result<std::optional<std::int64_t>> event_inbox(const Store& store, std::int64_t id);
// Deletes the row with its reminder records.
[[nodiscard]] Result<void> delete_event_row(const Store& store, std::int64_t id);
// Adds a skipped start to the event's list; nothing is written when it is listed already.
[[nodiscard]] Result<void> add_exdate(const Store& store, std::int64_t id, std::int64_t start);
// Deletes the changed-occurrence rows ("uid#start") of one repeating event on one calendar.
[[nodiscard]] Result<void> delete_changed_times(const Store& store, std::int64_t calendar_id, std::string_view uid);
// Deletes, one at a time, every event of the calendar whose uid is not kept.
[[nodiscard]] Result<void> remove_events_not_in(const Store& store, std::int64_t calendar_id,
                                                std::span<const std::string> keep);
// Marks the occurrence as reminded: true only for the call that marked it.
[[nodiscard]] Result<bool> first_reminder(const Store& store, std::int64_t event_id, std::int64_t starts);
// The events on a calendar of one of the accounts or brought by one of their inboxes.
[[nodiscard]] Result<std::set<std::int64_t>> events_of_inboxes(const Store& store,
                                                               std::span<const std::int64_t> account_ids);
// One event as material for the AI features; none when it cannot be read.
std::optional<Json> event_for_question(const Store& store, std::int64_t id);

}  // namespace store
}  // namespace velmio
