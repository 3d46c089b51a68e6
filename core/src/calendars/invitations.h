// Invitations in mail: reading the invitation a message carries, describing it for the reader,
// answering it (on the user's calendar, written through to a connected CalDAV calendar, and a
// REPLY mailed to the organiser) and applying a cancellation; and the checks that decide whether
// a mail may change a stored event at all.
//
// Any thread; nothing is kept between calls. A failure after the event was saved (the write-through,
// the mail) becomes a warning and never undoes the save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ics/ics.h"
#include "model/model.h"

namespace velmio {

struct Services;

// What the reader shows of an invitation.
struct InviteInfo {
  std::string method;
  std::string uid;
  std::string title;
  std::string location;
  std::int64_t starts = 0;
  std::int64_t ends = 0;
  bool all_day = false;
  std::optional<std::string> organizer;
  std::string organizer_address;
  bool other_sender = false;
  bool cancelled = false;
  std::optional<std::string> my_status;
  bool can_answer = false;
};

// The outcome of an answer: the PARTSTAT stored and the problems after the save, in order.
struct InviteAnswer {
  std::string status;
  std::vector<std::string> warnings;
};

namespace calendars {

// A message with the invitation it carries; the first event is the one every operation uses.
struct Invitation {
  MessageDetail message;
  ics::IcsFile file;
};

// The event stored under an invitation's key, as the checks see it.
struct StoredEvent {
  ics::IcsEvent event;
  bool from_invitation = false;  // an invitation's answer put it there (its inbox is recorded)
};

inline constexpr std::string_view kGone = "That invitation is no longer there.";
inline constexpr std::string_view kSuspicious = "This email looks suspicious, so it can't be answered from here.";
inline constexpr std::string_view kNotOrganiser =
    "This doesn't come from whoever set up that event, so it can't change it.";
inline constexpr std::string_view kNewerStored = "A newer version of this invitation is already on your calendar.";
inline constexpr std::string_view kNotWrittenThrough =
    "It's on your calendar here, but couldn't be added to your connected calendar.";
inline constexpr std::string_view kNotSent = "It's on your calendar, but your answer couldn't be sent: ";

// The message's invitation: its calendar attachment (by type or a ".ics" name), else, when it has
// no attachments at all, its first text/calendar part; none when there is none or no VEVENT was
// kept. The body is downloaded when needed; an encrypted message is read decrypted.
[[nodiscard]] Result<std::optional<Invitation>> read_invite(const Services& s, std::int64_t message_id);

// Whether mail from `sender` carrying `incoming` may change the stored event: Invalid kNotOrganiser
// when it does not come from the stored event's organiser, Invalid kNewerStored for a lower
// sequence. An event without an organiser may be changed only by another organiser-less
// invitation, and only when an invitation put it there: never the user's own events.
[[nodiscard]] Result<void> may_change_event(const StoredEvent& stored, const ics::IcsEvent& incoming,
                                            std::string_view sender);

// Command "invite_for_message": none when the message carries no invitation.
[[nodiscard]] Result<std::optional<InviteInfo>> invite_for_message(const Services& s, std::int64_t message_id);

// Command "invite_respond": `status` is "accept", "decline" or "maybe", exactly.
[[nodiscard]] Result<InviteAnswer> invite_respond(const Services& s, std::int64_t message_id, std::string_view status);

// Command "invite_cancelled": removes the stored event, or the one occurrence the cancellation
// names; nothing is sent to any server.
[[nodiscard]] Result<void> invite_cancelled(const Services& s, std::int64_t message_id);

}  // namespace calendars
}  // namespace velmio
