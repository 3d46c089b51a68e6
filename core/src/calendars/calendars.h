// The calendar as the user sees it: the calendar list, the occurrences in a window, the reminders
// shortly before each occurrence, and saving and deleting events. Each operation takes only what
// it uses; the connected calendars' write-through joins by calendar kind.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "calendars/caldav.h"
#include "model/calendar.h"
#include "services/host.h"
#include "store/store.h"

namespace velmio {

struct Services;

// A mail account that can still connect a calendar.
struct CanConnect {
  std::int64_t account_id = 0;
  std::string email;
};

struct CalendarList {
  std::vector<Calendar> calendars;
  std::vector<CanConnect> can_connect;
};

namespace calendars {

// The longest window one listing may ask for: 800 days.
inline constexpr std::int64_t kLongestWindow = 69'120'000;
// How long before an occurrence its reminder comes.
inline constexpr std::int64_t kReminderLead = 600;
// The product's word after "@" in the uids of new events.
inline constexpr std::string_view kUidDomain = "velmio";

// How long an unforced sync waits after the last one began.
inline constexpr std::int64_t kSyncSpacing = 900;
// The window a sync reads around now: a year back, two years ahead.
inline constexpr std::int64_t kSyncBack = 31'536'000;
inline constexpr std::int64_t kSyncAhead = 63'072'000;

// What the connected calendars' work uses: the store, the CalDAV requests, the clock (Unix
// seconds) and the services the Microsoft calendars reach their token through (none where only
// CalDAV calendars are worked on, as in the CalDAV benchmark).
struct Connected {
  const Store& store;
  DavAccess dav;
  std::function<std::int64_t()> now;
  const Services* services = nullptr;
};

// Creates the local calendar on first use; every calendar by id and the accounts, in the user's
// order, that have no calendar and are not team-shared inboxes.
[[nodiscard]] Result<CalendarList> calendar_list(const Store& store);

// Every occurrence in [from, to), ordered by start; a UID listed once, from a connected calendar
// before the local one. "Bad request." for an empty or inverted window or one over 800 days.
[[nodiscard]] Result<std::vector<Occurrence>> calendar_events(const Store& store, std::int64_t from, std::int64_t to);

// Raises one reminder per occurrence starting within the lead after `now`: marks it first, so it
// never comes twice, nor later when it was marked while quiet or while alerts were off.
[[nodiscard]] Result<void> calendar_reminders(const Store& store, const Host& host, std::int64_t now, bool quiet_now);

// Saves the edited event, on a connected calendar first on its service; answers its row id.
[[nodiscard]] Result<std::int64_t> calendar_save(const Connected& c, const EventInput& input);

// Deletes the event and its changed occurrences, on a connected calendar first on its service.
[[nodiscard]] Result<void> calendar_delete(const Connected& c, std::int64_t id);

// Finds the account's calendars and adds the new ones, then syncs every calendar at once.
[[nodiscard]] Result<void> calendar_connect(const Connected& c, std::int64_t account_id);

// Brings every connected calendar in step with its service: unless forced, at most once in
// kSyncSpacing. A calendar's failure becomes its problem text; only the store fails the sync.
[[nodiscard]] Result<void> calendar_sync(const Connected& c, bool force);

// One pass over one CalDAV calendar: saves every event of the window in the server's order, then
// removes the rows the server no longer listed.
[[nodiscard]] Result<void> sync_caldav(const Connected& c, const Account& account, std::int64_t calendar_id,
                                       const std::string& url);

}  // namespace calendars
}  // namespace velmio
