// The calendar commands: the calendar list, the occurrences in a window, saving and deleting an
// event; and the reminders the due-work tick runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "calendars/calendars.h"
#include "calendars/invitations.h"
#include "mailbox/commands.h"
#include "model/calendar.h"
#include "model/read.h"
#include "accounts/commands.h"
#include "services/args.h"

namespace velmio {

struct Services;

// A window of time in Unix seconds, from inclusive, to exclusive.
struct RangeArg {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

struct EventArg {
  EventInput event;
};

// An answer to the message's invitation: "accept", "decline" or "maybe".
struct InviteArg {
  std::int64_t message_id = 0;
  std::string status;
};

struct InviteRemoved {
  bool removed = true;
};

struct EventSaved {
  std::int64_t id = 0;
};

struct EventDeleted {
  bool deleted = true;
};

const std::array<rd::Field<RangeArg>, 2>& record_fields(RangeArg*);
const std::array<rd::Field<EventArg>, 1>& record_fields(EventArg*);
const std::array<rd::Field<CanConnect>, 2>& record_fields(CanConnect*);
const std::array<rd::Field<CalendarList>, 2>& record_fields(CalendarList*);
const std::array<rd::Field<EventSaved>, 1>& record_fields(EventSaved*);
const std::array<rd::Field<InviteArg>, 2>& record_fields(InviteArg*);
const std::array<rd::Field<InviteRemoved>, 1>& record_fields(InviteRemoved*);
const std::array<rd::Field<InviteInfo>, 13>& record_fields(InviteInfo*);
const std::array<rd::Field<InviteAnswer>, 2>& record_fields(InviteAnswer*);
const std::array<rd::Field<EventDeleted>, 1>& record_fields(EventDeleted*);
inline std::string_view record_name(RangeArg*) { return "RangeArg"; }
inline std::string_view record_name(EventArg*) { return "EventArg"; }
inline std::string_view record_name(CanConnect*) { return "CanConnect"; }
inline std::string_view record_name(CalendarList*) { return "CalendarList"; }
inline std::string_view record_name(EventSaved*) { return "EventSaved"; }
inline std::string_view record_name(EventDeleted*) { return "EventDeleted"; }
inline std::string_view record_name(InviteArg*) { return "InviteArg"; }
inline std::string_view record_name(InviteRemoved*) { return "InviteRemoved"; }
inline std::string_view record_name(InviteInfo*) { return "InviteInfo"; }
inline std::string_view record_name(InviteAnswer*) { return "InviteAnswer"; }

namespace calendars::cmd {

Result<CalendarList> calendar_list(const Services& s);
Result<std::vector<Occurrence>> calendar_events(const Services& s, RangeArg a);
Result<EventSaved> calendar_save(const Services& s, EventArg a);
Result<EventDeleted> calendar_delete(const Services& s, DeviceArg a);
// Finds and adds the account's calendars, syncs, and answers the calendar list.
Result<CalendarList> calendar_connect(const Services& s, AccountArg a);
// Syncs every connected calendar now and answers the calendar list.
Result<CalendarList> calendar_sync(const Services& s);

// The message's invitation for the reader; none when it carries none.
Result<std::optional<InviteInfo>> invite_for_message(const Services& s, MessageArg a);
Result<InviteAnswer> invite_respond(const Services& s, InviteArg a);
Result<InviteRemoved> invite_cancelled(const Services& s, MessageArg a);

// The due-work tick's sync, at most once in the spacing.
Result<void> calendar_sync_due(const Services& s);

// The due-work tick's reminders on the services' clock.
Result<void> calendar_reminders(const Services& s, bool quiet_now);

}  // namespace calendars::cmd
}  // namespace velmio
