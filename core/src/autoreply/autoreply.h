// Out-of-office replies as the provider keeps them: the record the settings page exchanges, the
// checks a reply passes before it is written, the inboxes whose provider keeps them only on its
// website, and the translation to and from Gmail's vacation settings and Graph's
// automaticRepliesSetting. Pure functions: no network, no store; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/model.h"
#include "model/read.h"

namespace velmio::autoreply {

struct AutoReply {
  bool on = false;
  std::string subject;  // kept by Gmail only
  std::string message;  // plain text
  std::optional<std::int64_t> starts;  // Unix seconds; none: from now
  std::optional<std::int64_t> ends;    // Unix seconds; none: no end
  bool contacts_only = false;
  bool operator==(const AutoReply&) const = default;
};

// The record as the page sends and reads it: on required; subject, message and contacts_only
// default to empty and false; starts and ends may be missing or null.
const std::array<rd::Field<AutoReply>, 6>& record_fields(AutoReply*);
inline std::string_view record_name(AutoReply*) { return "AutoReply"; }

// An inbox whose provider keeps its replies on its own website: its name and that settings page.
struct Unsupported {
  std::string provider;
  std::optional<std::string> link;
  bool operator==(const Unsupported&) const = default;
};

// The provider of the account's IMAP host (lower-cased) from the known table, else "your email
// provider" without a link.
Unsupported unsupported(const Account& account);
// {"supported": false, "provider": ..., "link": ... or null}.
Json unsupported_answer(const Unsupported& u);

// The reply's checks in order (Invalid): a message when on, an end after the start, and an end
// still to come when on. `now` in Unix seconds.
[[nodiscard]] Result<void> check(const AutoReply& reply, std::int64_t now);

// ---- time formats (times.cpp) ----

// The UTC date and time "YYYY-MM-DDTHH:MM:SS" (no fraction, no zone). Times outside the years
// 0000 to 9999 are held at the nearest end of that range, so the text always has that form.
std::string iso(std::int64_t seconds);
// Unix seconds of an RFC 3339 date-time. A text with a zone ("Z", "+hh:mm" or "-hh:mm") is read
// as it is; one without has everything from its first "." dropped and counts as UTC. None when it
// does not read.
std::optional<std::int64_t> from_iso(std::string_view text);
// Unix seconds of a Graph dateTimeTimeZone object: its dateTime as a wall-clock time in its
// timeZone (UTC, an IANA name or a Windows zone name). A zone that is missing or unknown counts as
// UTC; a dateTime that carries its own zone is read by it. None when dateTime is missing or
// does not read.
std::optional<std::int64_t> from_graph_time(const Json& date_time_zone);
// Unix seconds of a Gmail time (milliseconds as decimal text, or a whole JSON number), the
// remainder dropped. None when it does not read or does not fit 64 bits.
std::optional<std::int64_t> from_gmail_time(const Json& value);
// Seconds as Gmail's milliseconds text.
std::string gmail_time(std::int64_t seconds);

// ---- the providers' settings objects ----

// The reply a Gmail vacation settings object describes.
AutoReply from_vacation(const Json& settings);
// The vacation settings object that writes `reply`; restrictToDomain is the caller's (the value
// the provider holds now), a limit not given is left out.
Json to_vacation(const AutoReply& reply, bool restrict_to_domain);
// Whether the current vacation settings limit replies to the user's domain (false when absent).
bool restricts_to_domain(const Json& settings);

// The reply a Graph automaticRepliesSetting object describes.
AutoReply from_graph(const Json& setting);
// The automaticRepliesSetting object that writes `reply` at `now`: the status from on and the
// limits, a start of now and an end 30 days after the start when scheduled without them.
// `keep_none`: the current setting answers no outside sender, which stays so while the reply
// isn't limited to contacts.
Json to_graph(const AutoReply& reply, std::int64_t now, bool keep_none);
// Whether the current Graph setting answers no outside sender (externalAudience "none").
bool answers_no_outside_sender(const Json& setting);

}  // namespace velmio::autoreply
