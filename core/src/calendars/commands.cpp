// The handlers of the calendar commands; see commands.h.
#include "calendars/commands.h"

#include "services/services.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

// The pointer argument is unnamed and never read: its type alone selects the overload. The array
// is built on the first call and lives until the program ends, so the returned reference stays
// valid.
const std::array<rd::Field<RangeArg>, 2>& record_fields(RangeArg*) {
  static const std::array f{field<&RangeArg::from>("from", P::Required), field<&RangeArg::to>("to", P::Required)};
  return f;
}

const std::array<rd::Field<EventArg>, 1>& record_fields(EventArg*) {
  static const std::array f{field<&EventArg::event>("event", P::Required)};
  return f;
}

const std::array<rd::Field<CanConnect>, 2>& record_fields(CanConnect*) {
  static const std::array f{field<&CanConnect::account_id>("account_id", P::Required),
                            field<&CanConnect::email>("email", P::Required)};
  return f;
}

// The elements of can_connect are records themselves, described by the CanConnect overload above.
const std::array<rd::Field<CalendarList>, 2>& record_fields(CalendarList*) {
  static const std::array f{field<&CalendarList::calendars>("calendars", P::Required),
                            field<&CalendarList::can_connect>("can_connect", P::Required)};
  return f;
}

const std::array<rd::Field<EventSaved>, 1>& record_fields(EventSaved*) {
  static const std::array f{field<&EventSaved::id>("id", P::Required)};
  return f;
}

// The one field is true by default, so the command's answer is simply a default-made record.
const std::array<rd::Field<EventDeleted>, 1>& record_fields(EventDeleted*) {
  static const std::array f{field<&EventDeleted::deleted>("deleted", P::Required)};
  return f;
}

const std::array<rd::Field<InviteArg>, 2>& record_fields(InviteArg*) {
  static const std::array f{field<&InviteArg::message_id>("message_id", P::Required),
                            field<&InviteArg::status>("status", P::Required)};
  return f;
}

const std::array<rd::Field<InviteRemoved>, 1>& record_fields(InviteRemoved*) {
  static const std::array f{field<&InviteRemoved::removed>("removed", P::Required)};
  return f;
}

// Only the organizer and the user's status may be absent. The array's size is deduced from this
// list and has to match the 13 in the return type, here and in the header, or the code does not
// compile.
const std::array<rd::Field<InviteInfo>, 13>& record_fields(InviteInfo*) {
  using I = InviteInfo;
  static const std::array f{field<&I::method>("method", P::Required),
                            field<&I::uid>("uid", P::Required),
                            field<&I::title>("title", P::Required),
                            field<&I::location>("location", P::Required),
                            field<&I::starts>("starts", P::Required),
                            field<&I::ends>("ends", P::Required),
                            field<&I::all_day>("all_day", P::Required),
                            field<&I::organizer>("organizer", P::Optional),
                            field<&I::organizer_address>("organizer_address", P::Required),
                            field<&I::other_sender>("other_sender", P::Required),
                            field<&I::cancelled>("cancelled", P::Required),
                            field<&I::my_status>("my_status", P::Optional),
                            field<&I::can_answer>("can_answer", P::Required)};
  return f;
}

const std::array<rd::Field<InviteAnswer>, 2>& record_fields(InviteAnswer*) {
  using A = InviteAnswer;
  static const std::array f{field<&A::status>("status", P::Required), field<&A::warnings>("warnings", P::Required)};
  return f;
}

}  // namespace velmio

namespace velmio::calendars::cmd {

// The namespace has to be spelled out in these handlers, because the plain name would find the
// handler itself and hide the function it calls.
Result<CalendarList> calendar_list(const Services& s) { return calendars::calendar_list(s.store); }

Result<std::vector<Occurrence>> calendar_events(const Services& s, RangeArg a) {
  return calendars::calendar_events(s.store, a.from, a.to);
}

namespace {

// Gathers what the calendar functions need for one command. The result holds references to the
// services, and its clock captures them by reference too, so it must not outlive them; the
// handlers use it only within a single call.
Connected connected(const Services& s) {
  return Connected{s.store, DavAccess{s.sign_in, s.check_server_addresses}, [&s] { return s.unix_now(); }, &s};
}

}  // namespace

// Answers the row id, which for a new event is the caller's first sight of it.
Result<EventSaved> calendar_save(const Services& s, EventArg a) {
  auto id = calendars::calendar_save(connected(s), a.event);
  if (!id) return fail(id.error());
  return EventSaved{*id};
}

// The argument type is borrowed for its id, which is the event's row id here.
Result<EventDeleted> calendar_delete(const Services& s, DeviceArg a) {
  if (auto done = calendars::calendar_delete(connected(s), a.id); !done) return fail(done.error());
  return EventDeleted{};
}

// A calendar whose first sync fails does not fail the command: the failure is kept as that
// calendar's problem text and the list is still answered. The list is read after the sync, so it
// includes the calendars just added.
Result<CalendarList> calendar_connect(const Services& s, AccountArg a) {
  if (auto done = calendars::calendar_connect(connected(s), a.account_id); !done) return fail(done.error());
  return calendars::calendar_list(s.store);
}

// A sync the user asks for is forced, so it ignores the spacing that holds back the tick's sync.
// It still stamps its start, which delays the next unforced one.
Result<CalendarList> calendar_sync(const Services& s) {
  if (auto done = calendars::calendar_sync(connected(s), true); !done) return fail(done.error());
  return calendars::calendar_list(s.store);
}

Result<std::optional<InviteInfo>> invite_for_message(const Services& s, MessageArg a) {
  return calendars::invite_for_message(s, a.message_id);
}

Result<InviteAnswer> invite_respond(const Services& s, InviteArg a) {
  return calendars::invite_respond(s, a.message_id, a.status);
}

// Success is answered as removed whenever the call below reports no error.
Result<InviteRemoved> invite_cancelled(const Services& s, MessageArg a) {
  if (auto done = calendars::invite_cancelled(s, a.message_id); !done) return fail(done.error());
  return InviteRemoved{};
}

// Unforced, so a tick within the spacing returns without asking any service.
Result<void> calendar_sync_due(const Services& s) { return calendars::calendar_sync(connected(s), false); }

// The clock is read once here, so all reminders of a tick are judged against the same moment.
Result<void> calendar_reminders(const Services& s, bool quiet_now) {
  return calendars::calendar_reminders(s.store, s.host, s.unix_now(), quiet_now);
}

}  // namespace velmio::calendars::cmd
