/*
 * Keeps calendars, their events and the reminder marks in SQL tables, and turns rows into model
 * values and back. Whole events are read through one column list and one row reader that must
 * agree by position, while lists inside an event are stored as JSON text. Functions take the
 * connection from the store for their own statements, and one that builds on another calls it
 * while not holding the connection itself. Database errors are passed on, except in
 * event_for_question, which answers none. Where one event or calendar is asked for by id, a
 * missing row becomes a not-found error; updates and deletes that match no row succeed.
 */
#include "store/calendar.h"

#include <algorithm>
#include <unordered_set>

#include "base/text.h"

namespace velmio {

namespace {

// The twenty event columns in the table's order, as `row_to_event` reads them.
constexpr std::string_view kEventColumns =
    "id, calendar_id, uid, href, etag, title, location, notes, starts, ends, all_day, rrule, exdates_json, "
    "organizer, attendees_json, my_status, sequence, tz, raw, is_override";

// A text that does not read as the list gives an empty list: one damaged column must not hide
// the event.
template <class T>
std::vector<T> list_of(const std::string& text) {
  return rd::from_text<std::vector<T>>(text).value_or(std::vector<T>{});
}

// Columns are read by position, so adding or moving one in kEventColumns means renumbering here.
// The index 20 in events_touching must move too, as it reads the hue right after these twenty (0
// to 19).
SavedEvent row_to_event(db::Row& r) {
  SavedEvent s;
  s.id = r.i64(0);
  s.calendar_id = r.i64(1);
  s.event.uid = r.text(2);
  s.href = r.opt_text(3);
  s.etag = r.opt_text(4);
  s.event.title = r.text(5);
  s.event.location = r.text(6);
  s.event.notes = r.text(7);
  s.event.starts = r.i64(8);
  s.event.ends = r.i64(9);
  s.event.all_day = r.flag(10);
  s.event.rrule = r.opt_text(11);
  s.event.exdates = list_of<std::int64_t>(r.text(12));
  s.event.organizer = r.opt_text(13);
  s.event.attendees = list_of<ics::Attendee>(r.text(14));
  s.my_status = r.text(15);
  s.event.sequence = r.i64(16);
  s.event.tz = r.opt_text(17);
  s.raw = r.opt_text(18);
  s.is_override = r.flag(19);
  return s;
}

// Puts the prefix before each name in kEventColumns: "e." gives "e.id, e.calendar_id, ...". The
// join in events_touching needs this, because calendars has an id column too and a bare id would
// be ambiguous. Names are split at a comma and one space, so the list must keep exactly that
// separator.
std::string event_select(std::string_view prefix) {
  std::string out;
  std::string_view rest = kEventColumns;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(", ");
    // At the last name comma is npos, and substr(0, npos) takes all that is left, so that name is
    // added before the loop ends.
    out.append(prefix).append(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    out.append(", ");
    rest.remove_prefix(comma + 2);
  }
  return out;
}

// The counterpart of list_of: what save_event and add_exdate write with it, row_to_event reads
// back.
template <class T>
std::string json_list(const std::vector<T>& items) {
  return dump_json(rd::write<OrderedJson>(items));
}

// Drops the count of changed rows, so an UPDATE or DELETE for an unknown id still reports success.
Result<void> done(const Result<int>& r) {
  if (!r) return fail(r.error());
  return {};
}

// The positions follow the SELECT in calendars. The account and the problem may be NULL and are
// read as optionals.
Calendar read_calendar(db::Row& r) {
  return Calendar{r.i64(0), r.opt_i64(1), r.text(2), r.text(3), r.i64(4), r.opt_text(5)};
}

}  // namespace

Result<std::vector<Calendar>> store::calendars(const Store& store) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT id, account_id, kind, name, hue, problem FROM calendars ORDER BY id");
  if (!st) return fail(st.error());
  return st->all(read_calendar);
}

// The search and the insert share one hold of the connection, so two callers cannot both find
// nothing and each create a calendar.
Result<std::int64_t> store::own_calendar(const Store& store) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT id FROM calendars WHERE kind = 'local' LIMIT 1");
  if (!st) return fail(st.error());
  auto found = st->maybe_one([](db::Row& r) { return r.i64(0); });
  if (!found) return fail(found.error());
  if (*found) return **found;
  auto added = conn->execute("INSERT INTO calendars (kind, name, hue) VALUES ('local', 'My calendar', 230)");
  if (!added) return fail(added.error());
  // Read before the connection is let go, so the id is that of the row just inserted.
  return conn->last_insert_rowid();
}

Result<std::int64_t> store::add_calendar(const Store& store, std::int64_t account_id, std::string_view kind,
                                         std::string_view url, std::string_view name, std::int64_t hue) {
  auto conn = store.db();
  auto added = conn->execute("INSERT OR IGNORE INTO calendars (account_id, kind, url, name, hue) VALUES (?1, ?2, ?3, ?4, ?5)",
                             account_id, kind, url, name, hue);
  if (!added) return fail(added.error());
  // An ignored insert leaves last_insert_rowid at some earlier row, so the id is looked up by its
  // key, which works for a new and an existing calendar alike.
  return conn->scalar<std::int64_t>("SELECT id FROM calendars WHERE account_id = ?1 AND kind = ?2 AND url = ?3",
                                    account_id, kind, url);
}

Result<CalendarUrl> store::calendar_url(const Store& store, std::int64_t id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT account_id, kind, url FROM calendars WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, id);
  // A calendar made by own_calendar has neither account nor url, so it answers no account and an
  // empty url.
  auto found = st->maybe_one([](db::Row& r) { return CalendarUrl{r.opt_i64(0), r.text(1), r.opt_text(2).value_or("")}; });
  if (!found) return fail(found.error());
  if (!*found) return fail(CoreError::not_found("calendar"));
  return std::move(**found);
}

Result<std::vector<CalendarToSync>> store::calendar_rows_to_sync(const Store& store) {
  auto conn = store.db();
  // The NOT NULL test is what lets the account be read as a plain integer below.
  auto st = conn->prepare(
      "SELECT id, account_id, kind, url FROM calendars WHERE kind != 'local' AND account_id IS NOT NULL ORDER BY id");
  if (!st) return fail(st.error());
  return st->all([](db::Row& r) { return CalendarToSync{r.i64(0), r.i64(1), r.text(2), r.opt_text(3).value_or("")}; });
}

Result<void> store::note_calendar_problem(const Store& store, std::int64_t id, const std::optional<std::string>& problem) {
  auto conn = store.db();
  return done(conn->execute("UPDATE calendars SET problem = ?2 WHERE id = ?1", id, problem));
}

Result<std::int64_t> store::save_event(const Store& store, std::int64_t calendar_id,
                                       const std::optional<std::string>& href, const std::optional<std::string>& etag,
                                       const std::optional<std::string>& raw, bool is_override,
                                       const ics::IcsEvent& e, std::string_view my_status) {
  // Both lists are turned into JSON before the connection is taken, so it is held for the database
  // work only.
  const std::string exdates = json_list(e.exdates);
  const std::string attendees = json_list(e.attendees);
  auto conn = store.db();
  // On a conflict, href, etag and raw keep their stored value when the new one is NULL; the other
  // listed columns are overwritten, even with NULL. Saving with no etag and no rrule therefore
  // keeps the old etag but stops the repetition. The skipped starts are replaced as well, so one
  // added by add_exdate survives only if the new event carries it. from_account_id is not listed
  // and so stays.
  auto st = conn->prepare(
      "INSERT INTO events (calendar_id, uid, href, etag, title, location, notes, starts, ends, all_day, rrule, "
      "exdates_json, organizer, attendees_json, my_status, sequence, tz, raw, is_override) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19) "
      "ON CONFLICT (calendar_id, uid) DO UPDATE SET href = COALESCE(excluded.href, href), "
      "etag = COALESCE(excluded.etag, etag), title = excluded.title, location = excluded.location, "
      "notes = excluded.notes, starts = excluded.starts, ends = excluded.ends, all_day = excluded.all_day, "
      "rrule = excluded.rrule, exdates_json = excluded.exdates_json, organizer = excluded.organizer, "
      "attendees_json = excluded.attendees_json, my_status = excluded.my_status, sequence = excluded.sequence, "
      "tz = excluded.tz, raw = COALESCE(excluded.raw, raw), is_override = excluded.is_override");
  if (!st) return fail(st.error());
  // The order must match ?1 to ?19 in the statement.
  st->bind_all(calendar_id, e.uid, href, etag, e.title, e.location, e.notes, e.starts, e.ends, e.all_day, e.rrule,
               exdates, e.organizer, attendees, my_status, e.sequence, e.tz, raw, is_override);
  if (auto ran = st->run(); !ran) return fail(ran.error());
  // Looked up under the same hold: an update does not move last_insert_rowid.
  return conn->scalar<std::int64_t>("SELECT id FROM events WHERE calendar_id = ?1 AND uid = ?2", calendar_id, e.uid);
}

Result<SavedEvent> store::event(const Store& store, std::int64_t id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT " + std::string(kEventColumns) + " FROM events WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, id);
  auto found = st->maybe_one(row_to_event);
  if (!found) return fail(found.error());
  if (!*found) return fail(CoreError::not_found("event"));
  return std::move(**found);
}

Result<std::optional<SavedEvent>> store::event_with_uid(const Store& store, std::string_view uid) {
  auto conn = store.db();
  // kind = 'local' is 0 for a connected calendar and 1 for the local one, so ascending order puts
  // connected ones first.
  auto st = conn->prepare("SELECT " + std::string(kEventColumns) +
                          " FROM events WHERE uid = ?1 ORDER BY (SELECT kind = 'local' FROM calendars c "
                          "WHERE c.id = events.calendar_id), id LIMIT 1");
  if (!st) return fail(st.error());
  st->bind(1, uid);
  return st->maybe_one(row_to_event);
}

Result<std::vector<TouchingEvent>> store::events_touching(const Store& store, std::int64_t from, std::int64_t to) {
  // For the window 100 to 200, an event from 50 to 100 is left out, as is one starting at 200,
  // while one from 50 to 101 is in. A repeating event that starts before 200 is returned whether
  // or not an occurrence falls inside, so the caller has to work out its occurrences.
  static const std::string sql = "SELECT " + event_select("e.") +
                                 ", c.hue FROM events e JOIN calendars c ON c.id = e.calendar_id "
                                 "WHERE e.starts < ?2 AND (e.ends > ?1 OR e.rrule IS NOT NULL) "
                                 "ORDER BY c.kind = 'local'";
  auto conn = store.db();
  auto st = conn->prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, from).bind(2, to);
  return st->all([](db::Row& r) {
    SavedEvent saved = row_to_event(r);
    return TouchingEvent{std::move(saved), r.i64(20)};
  });
}

Result<void> store::set_event_inbox(const Store& store, std::int64_t id, std::int64_t account_id) {
  auto conn = store.db();
  return done(conn->execute("UPDATE events SET from_account_id = ?2 WHERE id = ?1", id, account_id));
}

Result<std::optional<std::int64_t>> store::event_inbox(const Store& store, std::int64_t id) {
  auto conn = store.db();
  // The NOT NULL test makes an event without an inbox look like a missing row, so both answer
  // none.
  auto st = conn->prepare("SELECT from_account_id FROM events WHERE id = ?1 AND from_account_id IS NOT NULL");
  if (!st) return fail(st.error());
  st->bind(1, id);
  return st->maybe_one([](db::Row& r) { return r.i64(0); });
}

Result<void> store::delete_event_row(const Store& store, std::int64_t id) {
  auto conn = store.db();
  return done(conn->execute("DELETE FROM events WHERE id = ?1", id));
}

// An unknown id fails with the not-found error of event. With 100 stored, adding 100 returns
// without a write and adding 200 stores 100, 200.
Result<void> store::add_exdate(const Store& store, std::int64_t id, std::int64_t start) {
  auto saved = event(store, id);
  if (!saved) return fail(saved.error());
  std::vector<std::int64_t>& exdates = saved->event.exdates;
  if (std::find(exdates.begin(), exdates.end(), start) != exdates.end()) return {};
  exdates.push_back(start);
  auto conn = store.db();
  return done(conn->execute("UPDATE events SET exdates_json = ?2 WHERE id = ?1", id, json_list(exdates)));
}

Result<void> store::delete_changed_times(const Store& store, std::int64_t calendar_id, std::string_view uid) {
  // substr counts characters, so the prefix's length is counted in characters too.
  const auto length = static_cast<std::int64_t>(text::char_count(uid)) + 1;
  const std::string prefix = std::string(uid) + "#";
  auto conn = store.db();
  // Comparing with substr takes a % or _ in the uid literally, which LIKE would not. The
  // is_override test spares an ordinary event whose own uid happens to begin with the prefix.
  return done(conn->execute(
      "DELETE FROM events WHERE calendar_id = ?1 AND is_override = 1 AND substr(uid, 1, ?3) = ?2", calendar_id,
      prefix, length));
}

// An empty keep list deletes every event of the calendar. Changed occurrences are rows with uids
// of their own, so they are deleted too unless those uids are in the list.
Result<void> store::remove_events_not_in(const Store& store, std::int64_t calendar_id, std::span<const std::string> keep) {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  {
    // This block ends the hold before the loop, because delete_event_row takes the connection
    // itself. The rows are copied out first, so nothing is deleted while the query is still being
    // read.
    auto conn = store.db();
    auto st = conn->prepare("SELECT id, uid FROM events WHERE calendar_id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, calendar_id);
    auto read = st->all([](db::Row& r) { return std::pair{r.i64(0), r.text(1)}; });
    if (!read) return fail(read.error());
    rows = std::move(*read);
  }
  const std::unordered_set<std::string> kept(keep.begin(), keep.end());
  for (const auto& [id, uid] : rows) {
    if (kept.contains(uid)) continue;
    if (auto deleted = delete_event_row(store, id); !deleted) return fail(deleted.error());
  }
  return {};
}

// Test and mark are one statement, so of two callers racing for the same occurrence only one gets
// true. For event 7, start 1000 answers true once and then false, while start 2000 is a new
// occurrence and answers true again.
Result<bool> store::first_reminder(const Store& store, std::int64_t event_id, std::int64_t starts) {
  auto conn = store.db();
  auto added = conn->execute("INSERT OR IGNORE INTO event_alerts (event_id, starts) VALUES (?1, ?2)", event_id, starts);
  if (!added) return fail(added.error());
  // An ignored insert changes no rows, so a count of 0 means the mark was already there.
  return *added > 0;
}

Result<std::set<std::int64_t>> store::events_of_inboxes(const Store& store, std::span<const std::int64_t> account_ids) {
  if (account_ids.empty()) return std::set<std::int64_t>{};
  auto conn = store.db();
  // The ids are bound as one list rather than written into the statement.
  auto st = conn->prepare(
      "SELECT e.id FROM events e JOIN calendars c ON c.id = e.calendar_id "
      "WHERE c.account_id IN (SELECT value FROM json_each(?1)) OR e.from_account_id IN (SELECT value FROM json_each(?1))");
  if (!st) return fail(st.error());
  st->bind_ids(1, account_ids);
  std::set<std::int64_t> out;
  auto read = st->each([&](db::Row& r) { out.insert(r.i64(0)); });
  if (!read) return fail(read.error());
  return out;
}

// A missing event and a failed read both answer none, so the caller cannot tell them apart.
std::optional<Json> store::event_for_question(const Store& store, std::int64_t id) {
  auto saved = event(store, id);
  if (!saved) return std::nullopt;
  const ics::IcsEvent& e = saved->event;
  Json out = Json::object();
  out["event_id"] = saved->id;
  out["title"] = e.title;
  out["starts"] = e.starts;
  out["location"] = e.location;
  out["notes"] = e.notes;
  // Without an organizer the key is still written, as null, so the object has the same keys for
  // every event.
  out["organizer"] = e.organizer ? Json(*e.organizer) : Json(nullptr);
  out["attendees"] = rd::write<Json>(e.attendees);
  return out;
}

}  // namespace velmio
