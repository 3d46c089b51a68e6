// The handlers of the calendar commands; see commands.h.
#include "calendars/commands.h"

#include "services/services.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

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

const std::array<rd::Field<CalendarList>, 2>& record_fields(CalendarList*) {
  static const std::array f{field<&CalendarList::calendars>("calendars", P::Required),
                            field<&CalendarList::can_connect>("can_connect", P::Required)};
  return f;
}

const std::array<rd::Field<EventSaved>, 1>& record_fields(EventSaved*) {
  static const std::array f{field<&EventSaved::id>("id", P::Required)};
  return f;
}

const std::array<rd::Field<EventDeleted>, 1>& record_fields(EventDeleted*) {
  static const std::array f{field<&EventDeleted::deleted>("deleted", P::Required)};
  return f;
}

}  // namespace velmio

namespace velmio::calendars::cmd {

Result<CalendarList> calendar_list(const Services& s) { return calendars::calendar_list(s.store); }

Result<std::vector<Occurrence>> calendar_events(const Services& s, RangeArg a) {
  return calendars::calendar_events(s.store, a.from, a.to);
}

Result<EventSaved> calendar_save(const Services& s, EventArg a) {
  auto id = calendars::calendar_save(s.store, a.event);
  if (!id) return fail(id.error());
  return EventSaved{*id};
}

Result<EventDeleted> calendar_delete(const Services& s, DeviceArg a) {
  if (auto done = calendars::calendar_delete(s.store, a.id); !done) return fail(done.error());
  return EventDeleted{};
}

Result<void> calendar_reminders(const Services& s, bool quiet_now) {
  return calendars::calendar_reminders(s.store, s.host, s.unix_now(), quiet_now);
}

}  // namespace velmio::calendars::cmd
