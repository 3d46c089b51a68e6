/*
 * Lists, saves, deletes and syncs the user's calendar events and raises their reminders. Listing
 * and reminders read stored rows and expand repeating events into single starts, without asking
 * any service. A save or delete goes the other way: the calendar's kind picks the service, which
 * must accept the change before the row here is touched. Connecting adds calendar rows for an
 * account and ends in a forced sync, which pulls each service's events into the same store. The
 * store is the only state shared between calls, including the time of the last sync.
 */
#include "calendars/calendars.h"

#include "calendars/json_services.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <unordered_set>

#include "base/checked.h"
#include "base/text.h"
#include "calendar/caldav.h"
#include "calendar/calendar.h"
#include "classify/alerts.h"
#include "crypto/crypto.h"
#include "ics/ics.h"
#include "store/accounts.h"
#include "store/calendar.h"
#include "store/settings.h"

namespace velmio::calendars {

namespace {

// Window and move arithmetic on the user's numbers: an overflow is a request that cannot be
// right, never a wrapped time.
using checked::add;
using checked::sub;

// Builds one listed occurrence from its stored event. Only the start comes from the expansion; the
// length, texts and answer are those of the stored event, so occurrences of a series differ in
// their times alone.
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
  std::optional<std::string> uid;  // the service's uid for a new event, when it gives its own
  std::optional<std::string> href;
  std::optional<std::string> etag;
  std::optional<std::string> raw;
};

std::string refused(std::uint16_t status) { return "The calendar refused that (error " + std::to_string(status) + ")."; }

// Writes the event to its calendar's service, by the calendar's kind, before anything is stored
// here. `stored` is what the store holds of the event (none of it for a new one).
Result<Written> write_to_service(const Connected& c, const CalendarUrl& where, const ics::IcsEvent& e,
                                 const Written& stored) {
  // Without an account there is no service to ask. The result carries no tag or text, and
  // calendar_save stores exactly what it is given here.
  if (!where.account_id) return Written{std::nullopt, stored.href, std::nullopt, std::nullopt};
  auto account = store::account(c.store, *where.account_id);
  if (!account) return fail(account.error());
  if (where.kind == "google" || where.kind == "microsoft") {
    auto written = write_json_event(c, *account, where.kind, e, stored.href);
    if (!written) return fail(written.error());
    return Written{std::move(written->uid), std::move(written->href), std::move(written->etag), std::nullopt};
  }
  // A kind with no service code is handled like the local calendar: nothing is sent and the save
  // goes on.
  if (where.kind != "caldav") return Written{std::nullopt, stored.href, std::nullopt, std::nullopt};

  const std::int64_t now = c.now();
  // A known event goes back to its own address. A new one gets an address built from the
  // calendar's url and its uid, so the uid must be set before this call.
  DavRequest put{"PUT", stored.href ? *stored.href : calendar::new_event_address(where.url, e.uid)};
  // The text last sent or synced is patched with the edit; only an event without a stored text is
  // written out from scratch.
  put.body = stored.raw ? ics::patch_event(*stored.raw, e, now) : ics::write_event(e, now);
  // With the stored tag as If-Match, the server accepts the change only while its copy is still
  // the version this edit was based on. Without a stored tag the PUT carries no such condition.
  put.if_match = stored.etag;
  // A new resource is only ever created: a name already taken on the server is a conflict, never
  // an overwrite of somebody else's event.
  put.create_only = !stored.href;
  auto reply = dav_if(c.dav, *account, put);
  if (!reply) return fail(reply.error());
  // 412 means one of the two conditions above failed. The forced sync fetches the server's version
  // before the user is told to try again; its own result is dropped because the save has failed
  // either way.
  if (reply->status == 412) {
    (void)calendar_sync(c, true);
    return fail(CoreError::invalid(
        "This was changed somewhere else just now, so here's the latest. Try your change again."));
  }
  if (reply->status >= 300) return fail(CoreError::invalid(refused(reply->status)));
  // The address and body are moved out only now, after the request has used them. The body becomes
  // the stored text that the next edit patches, and the new tag guards that edit.
  return Written{std::nullopt, std::move(put.url), std::move(reply->etag), std::move(put.body)};
}

// Deletes the event on its calendar's service, by the calendar's kind; one a CalDAV server no
// longer has counts as deleted, while the JSON services' every refusal keeps the event here.
Result<void> delete_on_service(const Connected& c, const CalendarUrl& where, const std::string& href) {
  if (!where.account_id) return {};
  auto account = store::account(c.store, *where.account_id);
  if (!account) return fail(account.error());
  if (where.kind == "google" || where.kind == "microsoft") return delete_json_event(c, *account, where.kind, href);
  if (where.kind != "caldav") return {};
  // The request carries no If-Match, so the event is deleted whatever version the server holds.
  auto reply = dav_if(c.dav, *account, {"DELETE", href});
  if (!reply) return fail(reply.error());
  // Accepting 404 lets a delete be repeated: if the server removed the event but the row here
  // stayed, the next try gets past this point and removes the row.
  if (reply->status >= 300 && reply->status != 404) return fail(CoreError::invalid(refused(reply->status)));
  return {};
}

// A stored whole number of seconds (an optional sign, then digits); anything else reads as 0.
std::int64_t seconds_in(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view digits = *text;
  // from_chars takes a minus sign but no plus, so one plus is removed first. A second one, as in
  // "++5", is refused below.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto read = std::from_chars(digits.data(), end, value);
  // All of the text must be a number that fits: "12x" stops before the end, and a value too large
  // for 64 bits sets the error code. Both read as 0.
  if (digits.empty() || digits.starts_with('+') || read.ec != std::errc() || read.ptr != end) return 0;
  return value;
}

// Only the exact value "off" switches a setting off; every other value counts as on.
Result<bool> setting_on(const Store& store, std::string_view key) {
  auto value = store::effective_setting(store, key);
  if (!value) return fail(value.error());
  return *value != "off";
}

}  // namespace

Result<CalendarList> calendar_list(const Store& store) {
  // This runs before the calendars are read, so the local calendar is in the list even on first
  // use.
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
  // The set of linked accounts is complete by now, so the calendars can be moved out.
  out.calendars = std::move(*all);
  for (const Account& a : *accounts) {
    if (linked.contains(a.id) || a.prefs.team_shared) continue;
    out.can_connect.push_back(CanConnect{a.id, a.email});
  }
  return out;
}

Result<std::vector<Occurrence>> calendar_events(const Store& store, std::int64_t from, std::int64_t to) {
  // The subtraction is checked because two far apart times can overflow, and that has to be
  // refused like a window that is too long. A window of exactly 69,120,000 seconds is still
  // accepted.
  const auto width = sub(to, from);
  if (from >= to || !width || *width > kLongestWindow) return fail(CoreError::bad_request());
  auto rows = store::events_touching(store, from, to);
  if (!rows) return fail(rows.error());
  std::unordered_set<std::string> taken;
  std::vector<Occurrence> out;
  for (const TouchingEvent& row : *rows) {
    // The first row with a uid claims it, even when it yields no occurrence in the window, so the
    // order of the rows from the store decides which copy is shown.
    if (!taken.insert(row.saved.event.uid).second) continue;
    for (std::int64_t start : ics::occurrences(row.saved.event, from, to)) {
      out.push_back(occurrence_of(row.saved, row.hue, start));
    }
  }
  // Rows were expanded one after another, so their starts are mixed. The stable sort keeps the
  // rows' order among occurrences that start together.
  std::stable_sort(out.begin(), out.end(), [](const Occurrence& a, const Occurrence& b) { return a.starts < b.starts; });
  return out;
}

Result<void> calendar_reminders(const Store& store, const Host& host, std::int64_t now, bool quiet_now) {
  // Leaving here, before any occurrence is marked, means no reminder is used up while nothing can
  // show it.
  if (!host.alert_sender) return {};
  now = std::max<std::int64_t>(now, 0);
  const std::int64_t until = now + kReminderLead;
  // The end of the window is exclusive, so one second is added to include a start exactly at the
  // end of the lead.
  auto rows = store::events_touching(store, now - 86'400, until + 1);
  if (!rows) return fail(rows.error());
  for (const TouchingEvent& row : *rows) {
    const SavedEvent& saved = row.saved;
    if (saved.event.all_day || saved.my_status == "DECLINED") continue;
    for (std::int64_t v : ics::occurrences(saved.event, now, until + 1)) {
      // With now at 1,000 the lead ends at 1,600: a start at 1,000 has already begun and is
      // dropped, while 1,001 and 1,600 are kept.
      if (v <= now || v > until) continue;
      // Successive ticks see the same start again throughout the lead. The store answers true only
      // the first time, so this call must come before the quiet and alert checks for the mark to
      // be set in those cases too.
      auto first = store::first_reminder(store, saved.id, v);
      if (!first) return fail(first.error());
      if (quiet_now || !*first) continue;
      auto alerts = setting_on(store, "alerts");
      if (!alerts) return fail(alerts.error());
      if (!*alerts) continue;
      // Minutes are rounded down but never below one: 600 seconds gives 10, 119 gives 1, and 30
      // also gives 1.
      const std::int64_t minutes = std::max<std::int64_t>((v - now) / 60, 1);
      auto sound = setting_on(store, "alert_sound");
      if (!sound) return fail(sound.error());
      host.alert_sender(Alert{saved.event.title, "", "Starts in " + std::to_string(minutes) + " minutes",
                              std::nullopt, *sound});
    }
  }
  return {};
}

// Checks the input, merges it into the stored event or a new one, sends the result to the service
// and stores it last. A failure before that last step leaves the event's row unwritten by this
// function.
Result<std::int64_t> calendar_save(const Connected& c, const EventInput& input) {
  const Store& store = c.store;
  const std::string title(text::trim(input.title));
  if (title.empty()) return fail(CoreError::invalid("Give it a name first."));
  if (input.starts >= input.ends) return fail(CoreError::invalid("It has to end after it starts."));

  ics::IcsEvent e;
  std::string my_status;
  Written before;
  const bool stored = input.id.has_value();
  if (stored) {
    auto saved = store::event(store, *input.id);
    if (!saved) return fail(saved.error());
    if (saved->is_override) {
      return fail(CoreError::invalid(
          "This is one changed time of a repeating event. Change it in the calendar it came from."));
    }
    // An edit cannot move an event to another calendar; the input has to name the one it is stored
    // in.
    if (saved->calendar_id != input.calendar_id) return fail(CoreError::bad_request());
    e = std::move(saved->event);
    my_status = std::move(saved->my_status);
    // The address, tag and text are kept aside for write_to_service, which uses them to change the
    // existing resource instead of creating one.
    before = Written{std::nullopt, std::move(saved->href), std::move(saved->etag), std::move(saved->raw)};
  } else {
    e.uid = crypto::random_hex(16) + "@" + std::string(kUidDomain);
  }

  if (stored && e.rrule) {
    // The whole series moves by as much as the opened occurrence moved, or keeps its start.
    std::optional<std::int64_t> starts;
    std::optional<std::int64_t> ends;
    // Example: a series starts at 1,000 and the occurrence opened at 5,000 is changed to 5,600
    // until 5,750. It moved by 600, so the series starts at 1,600; the end is carried back by
    // 4,000 to 1,750, which keeps the new length of 150.
    if (input.occurrence) {
      const auto moved = sub(input.starts, *input.occurrence);
      const auto back = sub(e.starts, *input.occurrence);
      starts = moved ? add(e.starts, *moved) : std::nullopt;
      ends = back ? add(input.ends, *back) : std::nullopt;
    } else {
      // With no occurrence named, the input's times give only a new length, and the series keeps
      // its first start.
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

  // No repeat in the input leaves a stored rule as it is. This comes after the times were set, so
  // an event that only now becomes repeating has taken its times straight from the input.
  if (input.repeat) {
    auto rule = calendar::rule_for(input.repeat);
    if (!rule) return fail(rule.error());
    e.rrule = std::move(*rule);
  }
  e.title = title;
  e.location = std::string(text::trim(input.location));
  e.notes = input.notes;
  e.all_day = input.all_day;
  // A timed series needs a zone to keep its local hour when the clocks change. One that already
  // has a zone keeps it, and all-day events need none.
  if (e.rrule && !e.tz && !e.all_day) e.tz = calendar::local_zone_name();
  // The sequence is iCalendar's revision number, raised on each edit of a stored event; at the
  // largest value it stays there.
  if (stored) e.sequence = add(e.sequence, 1).value_or(e.sequence);

  auto where = store::calendar_url(store, input.calendar_id);
  if (!where) return fail(where.error());
  auto written = write_to_service(c, *where, e, before);
  if (!written) return fail(written.error());
  // The service's own uid has to replace the generated one before the row is saved, so that the
  // row carries the uid the service knows.
  if (written->uid) e.uid = std::move(*written->uid);
  return store::save_event(store, input.calendar_id, written->href, written->etag, written->raw, false, e, my_status);
}

Result<void> calendar_delete(const Connected& c, std::int64_t id) {
  const Store& store = c.store;
  auto saved = store::event(store, id);
  if (!saved) return fail(saved.error());
  // A changed occurrence that has an address on a service is refused; one without an address is
  // deleted here like any other row.
  if (saved->is_override && saved->href) {
    return fail(CoreError::invalid(
        "This is one changed time of a repeating event. Delete it in the calendar it came from."));
  }
  auto where = store::calendar_url(store, saved->calendar_id);
  if (!where) return fail(where.error());
  if (saved->href) {
    if (auto gone = delete_on_service(c, *where, *saved->href); !gone) return fail(gone.error());
  }
  // The row goes only after the service has agreed, so a refusal leaves the event visible. The
  // changed times are then found by calendar and uid, which were read before the row was deleted.
  if (auto deleted = store::delete_event_row(store, id); !deleted) return fail(deleted.error());
  return store::delete_changed_times(store, saved->calendar_id, saved->event.uid);
}

Result<void> calendar_connect(const Connected& c, std::int64_t account_id) {
  auto account = store::account(c.store, account_id);
  if (!account) return fail(account.error());
  const CoreError none_here =
      CoreError::invalid(account->email + " doesn't offer a calendar this app can connect to.");
  // A provider sign-in has the one calendar of its provider's own service.
  if (account->auth == "microsoft" || account->auth == "google") {
    const bool microsoft = account->auth == "microsoft";
    // These services are reached by kind and account, so a fixed word stands where a CalDAV
    // calendar has its url.
    auto added = store::add_calendar(c.store, account_id, account->auth, microsoft ? "me" : "primary", account->email,
                                     microsoft ? 205 : 145);
    if (!added) return fail(added.error());
    return calendar_sync(c, true);
  }
  if (account->auth != "password") return fail(none_here);

  std::vector<calendar::FoundCalendar> found;
  std::optional<CoreError> last;
  // Start points are tried in order and the first one that yields calendars ends the search;
  // results are not combined.
  for (const std::string& start : calendar::caldav_start_points(*account)) {
    auto here = caldav_discover(c.dav, *account, start);
    if (!here) {
      // A refused password ends the search at once, since every other start point would be asked
      // with the same one.
      if (here.error().kind() == CoreError::Kind::Auth) return fail(here.error());
      last = here.error();
      continue;
    }
    if (!here->empty()) {
      found = std::move(*here);
      break;
    }
  }
  if (found.empty()) {
    // A network failure is reported as such, even if a later start point answered with no
    // calendars, because the account may still have some. Any other failure becomes the general
    // message.
    if (last && last->kind() == CoreError::Kind::Network) return fail(*last);
    return fail(none_here);
  }
  std::int64_t hue = 175;
  for (const calendar::FoundCalendar& f : found) {
    if (auto added = store::add_calendar(c.store, account_id, "caldav", f.url, f.name, hue); !added)
      return fail(added.error());
    // Steps of 40 around the colour circle give 175, 215, 255, 295, 335 and then 15; a hue comes
    // back only with the tenth calendar.
    hue = (hue + 40) % 360;
  }
  return calendar_sync(c, true);
}

Result<void> calendar_sync(const Connected& c, bool force) {
  auto last = store::setting(c.store, "calendar_synced_at");
  if (!last) return fail(last.error());
  const std::int64_t now = c.now();
  std::int64_t since = 0;
  // A missing or unreadable stamp reads as 0, which makes the sync due on any present-day clock. A
  // difference that overflows also counts as due.
  const bool overflow = __builtin_sub_overflow(now, seconds_in(*last), &since);
  // With the last sync at 10,000, an unforced call at 10,899 returns here and one at 10,900 goes
  // on.
  if (!force && !overflow && since < kSyncSpacing) return {};
  // A sync counts from its start whatever its outcome, so a failing service is not asked again
  // on every tick.
  if (auto stamped = store::set_setting(c.store, "calendar_synced_at", std::to_string(now)); !stamped)
    return fail(stamped.error());
  auto rows = store::calendar_rows_to_sync(c.store);
  if (!rows) return fail(rows.error());
  for (const CalendarToSync& row : *rows) {
    auto account = store::account(c.store, row.account_id);
    // A calendar whose account cannot be read is skipped without changing its problem text, and
    // the others still sync.
    if (!account) continue;
    Result<void> pass;
    if (row.kind == "caldav") pass = sync_caldav(c, *account, row.id, row.url);
    if (row.kind == "google") pass = sync_google(c, *account, row.id);
    if (row.kind == "microsoft") pass = sync_microsoft(c, *account, row.id);
    // A pass that succeeds leaves this empty, and the empty value is noted too, so the row is
    // updated after success as well as after failure.
    std::optional<std::string> problem;
    if (!pass) problem = pass.error().message();
    if (auto noted = store::note_calendar_problem(c.store, row.id, problem); !noted) return fail(noted.error());
  }
  return {};
}

Result<void> sync_caldav(const Connected& c, const Account& account, std::int64_t calendar_id, const std::string& url) {
  const std::int64_t from = c.now() - kSyncBack;
  const std::int64_t to = c.now() + kSyncAhead;
  auto events = event_query(c.dav, account, url, from, to);
  // Returning here, before any removal, keeps a failed query from being taken for an empty
  // calendar. A failed save below returns early for the same reason.
  if (!events) return fail(events.error());
  std::vector<std::string> seen;
  seen.reserve(events->size());
  for (const calendar::DavEvent& e : *events) {
    auto saved = store::save_event(c.store, calendar_id, e.href, e.etag, e.raw, e.is_override, e.event, e.my_status);
    if (!saved) return fail(saved.error());
    seen.push_back(e.event.uid);
  }
  return store::remove_events_not_in(c.store, calendar_id, seen);
}

}  // namespace velmio::calendars
