// The JSON form of an event's attendee, as the events table stores it and the front end reads it:
// {"address", "name", "status"} in that order; reading requires all three, refuses a repeated key
// and skips unknown ones (the rules of model/read.h).
#pragma once

#include <array>
#include <string_view>

#include "ics/ics.h"
#include "model/read.h"

namespace velmio::ics {

const std::array<rd::Field<Attendee>, 3>& record_fields(Attendee*);
inline std::string_view record_name(Attendee*) { return "Attendee"; }

}  // namespace velmio::ics
