/*
 * Holds the field tables that tie the members of Calendar, Occurrence and EventInput to JSON keys
 * and state which keys may be missing. The pointer parameter of each record_fields has no name and
 * is never read: its type alone picks the overload. Each table is a local static, built on the
 * first call and shared by reference after that.
 */
#include "model/calendar.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<Calendar>, 6>& record_fields(Calendar*) {
  static const std::array f{
      field<&Calendar::id>("id", P::Required),
      field<&Calendar::account_id>("account_id", P::Optional),
      field<&Calendar::kind>("kind", P::Required),
      field<&Calendar::name>("name", P::Required),
      field<&Calendar::hue>("hue", P::Required),
      field<&Calendar::problem>("problem", P::Optional),
  };
  return f;
}

// The 14 here and in the header must equal the number of rows: the array's size is deduced from
// the list, so a new row alone does not compile.
const std::array<rd::Field<Occurrence>, 14>& record_fields(Occurrence*) {
  static const std::array f{
      field<&Occurrence::event_id>("event_id", P::Required),
      field<&Occurrence::calendar_id>("calendar_id", P::Required),
      field<&Occurrence::title>("title", P::Required),
      field<&Occurrence::location>("location", P::Required),
      field<&Occurrence::notes>("notes", P::Required),
      field<&Occurrence::starts>("starts", P::Required),
      field<&Occurrence::ends>("ends", P::Required),
      field<&Occurrence::all_day>("all_day", P::Required),
      field<&Occurrence::repeats>("repeats", P::Required),
      field<&Occurrence::my_status>("my_status", P::Required),
      field<&Occurrence::organizer>("organizer", P::Optional),
      field<&Occurrence::attendees>("attendees", P::Required),
      field<&Occurrence::hue>("hue", P::Required),
      field<&Occurrence::is_override>("is_override", P::Required),
  };
  return f;
}

// Only calendar_id, title, starts and ends must be sent. Without a location key, for instance, the
// member keeps its default, and a missing id stays none, which marks a new event.
const std::array<rd::Field<EventInput>, 10>& record_fields(EventInput*) {
  static const std::array f{
      field<&EventInput::id>("id", P::OptionalDefaulted),
      field<&EventInput::calendar_id>("calendar_id", P::Required),
      field<&EventInput::title>("title", P::Required),
      field<&EventInput::location>("location", P::Defaulted),
      field<&EventInput::notes>("notes", P::Defaulted),
      field<&EventInput::starts>("starts", P::Required),
      field<&EventInput::ends>("ends", P::Required),
      field<&EventInput::all_day>("all_day", P::Defaulted),
      field<&EventInput::repeat>("repeat", P::OptionalDefaulted),
      field<&EventInput::occurrence>("occurrence", P::OptionalDefaulted),
  };
  return f;
}

}  // namespace velmio
