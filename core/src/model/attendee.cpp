/*
 * Ties three Attendee members to their JSON keys in one static table, picked by pointer type and
 * returned by reference.
 */
#include "model/attendee.h"

namespace velmio::ics {

const std::array<rd::Field<Attendee>, 3>& record_fields(Attendee*) {
  static const std::array fields{
      rd::field<&Attendee::address>("address", rd::Presence::Required),
      rd::field<&Attendee::name>("name", rd::Presence::Required),
      rd::field<&Attendee::status>("status", rd::Presence::Required),
  };
  return fields;
}

}  // namespace velmio::ics
