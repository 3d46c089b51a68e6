// The calendars of accounts that sign in with Google or Microsoft: one JSON request with its
// answer read, the Microsoft token for calendars, one sync pass over each service's listing, and
// writing and deleting one event there. The bearer token goes only to the addresses of the
// provider's own configuration, never to one a service's answer names elsewhere.
//
// Threads: any; nothing here keeps state between calls but a rotated refresh token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "calendars/calendars.h"
#include "ics/ics.h"
#include "model/model.h"
#include "model/read.h"
#include "net/http.h"

namespace velmio {

class SignInService;

namespace calendars {

// Sends the prepared request on the plain client and reads its answer: a transport failure is
// CoreError::Network; 401 or 403 NeedsSignIn with the account's address; a 2xx body empty after
// trimming is null, one that is not JSON Invalid "The calendar gave an unexpected answer."; any
// other status Invalid "The calendar answered with error <status>.".
[[nodiscard]] Result<Json> calendar_json(const SignInService& sign_in, const Account& account, const http::Request& request);

// An access token for Graph's calendars from the account's saved refresh token; a rotated refresh
// token is saved only when it differs (and never after the account's removal began).
[[nodiscard]] Result<std::string> graph_calendar_token(const Services& s, const Account& account);

// One pass over the account's Google primary calendar, or its Microsoft calendar: the credential
// read once, the pages in order, each event read saved and seen, and the rows the service no longer
// listed removed only after the last page came.
[[nodiscard]] Result<void> sync_google(const Connected& c, const Account& account, std::int64_t calendar_id);
[[nodiscard]] Result<void> sync_microsoft(const Connected& c, const Account& account, std::int64_t calendar_id);

// What the service answered for a written event: its uid (the answer's iCalendar uid, else its
// id), its id there and its version tag.
struct JsonWritten {
  std::string uid;
  std::string href;
  std::optional<std::string> etag;
};

// Creates the event on the account's "google" or "microsoft" calendar (no href) or changes the
// one at href.
[[nodiscard]] Result<JsonWritten> write_json_event(const Connected& c, const Account& account, std::string_view kind,
                                                   const ics::IcsEvent& event, const std::optional<std::string>& href);
// Deletes the event at href; any answer outside 2xx is the failure.
[[nodiscard]] Result<void> delete_json_event(const Connected& c, const Account& account, std::string_view kind,
                                             const std::string& href);

}  // namespace calendars
}  // namespace velmio
