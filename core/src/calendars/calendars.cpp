#include "calendars/calendars.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "base/crypto.h"
#include "base/text.h"
#include "calendar/calendar.h"
#include "classify/alerts.h"
#include "ics/ics.h"
#include "store/accounts.h"
#include "store/calendar.h"
#include "store/settings.h"

namespace velmio::calendars {

namespace {

// Window and move arithmetic on the user's numbers: an overflow is a request that cannot be
// right, never a wrapped time.
std::optional<std::int64_t> add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::optional<std::int64_t> sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}

Occurrence occurrence_of(const SavedEvent& saved, std::int64_t hue, std::int64_t start) {
  const ics::IcsEvent& e = saved.event;
  Occurrence o;
  o.event_id = saved.id;
  o.calendar_id = saved.calendar_id;
  o.title = e.title;
  o.location = e.location;
  o.notes = e.notes;
  o.starts = start;
  // The stored length is an end after a start the store accepted; a start the expansion gave
  // may still sit at the edge of the range, where the end is held at the largest time.
  const std::int64_t length = sub(e.ends, e.starts).value_or(0);
  o.ends = add(start, length).value_or(start);
  o.all_day = e.all_day;
  o.repeats = e.rrule.has_value();
  o.my_status = saved.my_status;
  o.organizer = e.organizer;
  o.attendees = e.attendees;
  o.hue = hue;
  o.is_override = saved.is_override;
  return o;
}

// What a connected calendar's service answered for a write: the event's address there, its
// version tag and the text sent. The local calendar sends nothing and gets none of them.
struct Written {
  std::optional<std::string> href;
  std::optional<std::string> etag;
  std::optional<std::string> raw;
};

// Sends the change (a write or a delete) to the calendar's service, by its kind, before anything
// is stored here. Each kind's service fills in its own branch; until then a calendar of another
// kind sends nothing.
Result<Written> send_to_service(const Store& store, const CalendarUrl& where, Written stored) {
  if (!where.account_id) return stored;
  auto account = store::account(store, *where.account_id);
  if (!account) return fail(account.error());
  return stored;
}

Result<bool> setting_on(const Store& store, std::string_view key) {
  auto value = store::effective_setting(store, key);
  if (!value) return fail(value.error());
  return *value != "off";
}

}  // namespace

Result<CalendarList> calendar_list(const Store& store) {
  if (auto own = store::own_calendar(store); !own) return fail(own.error());
  auto all = store::calendars(store);
  if (!all) return fail(all.error());
  std::unordered_set<std::int64_t> linked;
  for (const Calendar& c : *all) {
    if (c.account_id) linked.insert(*c.account_id);
  }
  auto accounts = store::list_accounts(store);
  if (!accounts) return fail(accounts.error());
  CalendarList out;
  out.calendars = std::move(*all);
  for (const Account& a : *accounts) {
    if (linked.contains(a.id) || a.prefs.team_shared) continue;
    out.can_connect.push_back(CanConnect{a.id, a.email});
  }
  return out;
}

Result<std::vector<Occurrence>> calendar_events(const Store& store, std::int64_t from, std::int64_t to) {
  const auto width = sub(to, from);
  if (from >= to || !width || *width > kLongestWindow) return fail(CoreError::bad_request());
  auto rows = store::events_touching(store, from, to);
  if (!rows) return fail(rows.error());
  std::unordered_set<std::string> taken;
  std::vector<Occurrence> out;
  for (const TouchingEvent& row : *rows) {
    if (!taken.insert(row.saved.event.uid).second) continue;
    for (std::int64_t start : ics::occurrences(row.saved.event, from, to)) {
      out.push_back(occurrence_of(row.saved, row.hue, start));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Occurrence& a, const Occurrence& b) { return a.starts < b.starts; });
  return out;
}

Result<void> calendar_reminders(const Store& store, const Host& host, std::int64_t now, bool quiet_now) {
  if (!host.alert_sender) return {};
  now = std::max<std::int64_t>(now, 0);
  const std::int64_t until = now + kReminderLead;
  auto rows = store::events_touching(store, now - 86'400, until + 1);
  if (!rows) return fail(rows.error());
  for (const TouchingEvent& row : *rows) {
    const SavedEvent& saved = row.saved;
    if (saved.event.all_day || saved.my_status == "DECLINED") continue;
    for (std::int64_t v : ics::occurrences(saved.event, now, until + 1)) {
      if (v <= now || v > until) continue;
      auto first = store::first_reminder(store, saved.id, v);
      if (!first) return fail(first.error());
      if (quiet_now || !*first) continue;
      auto alerts = setting_on(store, "alerts");
      if (!alerts) return fail(alerts.error());
      if (!*alerts) continue;
      const std::int64_t minutes = std::max<std::int64_t>((v - now) / 60, 1);
      auto sound = setting_on(store, "alert_sound");
      if (!sound) return fail(sound.error());
      host.alert_sender(Alert{saved.event.title, "", "Starts in " + std::to_string(minutes) + " minutes",
                              std::nullopt, *sound});
    }
  }
  return {};
}

Result<std::int64_t> calendar_save(const Store& store, const EventInput& input) {
  const std::string title(text::trim(input.title));
  if (title.empty()) return fail(CoreError::invalid("Give it a name first."));
  if (input.starts >= input.ends) return fail(CoreError::invalid("It has to end after it starts."));

  ics::IcsEvent e;
  std::string my_status;
  std::optional<std::string> href;
  const bool stored = input.id.has_value();
  if (stored) {
    auto saved = store::event(store, *input.id);
    if (!saved) return fail(saved.error());
    if (saved->is_override) {
      return fail(CoreError::invalid(
          "This is one changed time of a repeating event. Change it in the calendar it came from."));
    }
    if (saved->calendar_id != input.calendar_id) return fail(CoreError::bad_request());
    e = std::move(saved->event);
    my_status = std::move(saved->my_status);
    href = std::move(saved->href);
  } else {
    e.uid = crypto::random_hex(16) + "@" + std::string(kUidDomain);
  }

  if (stored && e.rrule) {
    // The whole series moves by as much as the opened occurrence moved, or keeps its start.
    std::optional<std::int64_t> starts;
    std::optional<std::int64_t> ends;
    if (input.occurrence) {
      const auto moved = sub(input.starts, *input.occurrence);
      const auto back = sub(e.starts, *input.occurrence);
      starts = moved ? add(e.starts, *moved) : std::nullopt;
      ends = back ? add(input.ends, *back) : std::nullopt;
    } else {
      const auto length = sub(input.ends, input.starts);
      starts = e.starts;
      ends = length ? add(e.starts, *length) : std::nullopt;
    }
    if (!starts || !ends) return fail(CoreError::bad_request());
    e.starts = *starts;
    e.ends = *ends;
  } else {
    e.starts = input.starts;
    e.ends = input.ends;
  }

  if (input.repeat) {
    auto rule = calendar::rule_for(input.repeat);
    if (!rule) return fail(rule.error());
    e.rrule = std::move(*rule);
  }
  e.title = title;
  e.location = std::string(text::trim(input.location));
  e.notes = input.notes;
  e.all_day = input.all_day;
  if (e.rrule && !e.tz && !e.all_day) e.tz = calendar::local_zone_name();
  if (stored) e.sequence = add(e.sequence, 1).value_or(e.sequence);

  auto where = store::calendar_url(store, input.calendar_id);
  if (!where) return fail(where.error());
  auto written = send_to_service(store, *where, Written{href, std::nullopt, std::nullopt});
  if (!written) return fail(written.error());
  return store::save_event(store, input.calendar_id, written->href, written->etag, written->raw, false, e, my_status);
}

Result<void> calendar_delete(const Store& store, std::int64_t id) {
  auto saved = store::event(store, id);
  if (!saved) return fail(saved.error());
  if (saved->is_override && saved->href) {
    return fail(CoreError::invalid(
        "This is one changed time of a repeating event. Delete it in the calendar it came from."));
  }
  auto where = store::calendar_url(store, saved->calendar_id);
  if (!where) return fail(where.error());
  if (saved->href) {
    if (auto gone = send_to_service(store, *where, Written{saved->href, std::nullopt, std::nullopt}); !gone)
      return fail(gone.error());
  }
  if (auto deleted = store::delete_event_row(store, id); !deleted) return fail(deleted.error());
  return store::delete_changed_times(store, saved->calendar_id, saved->event.uid);
}

}  // namespace velmio::calendars
