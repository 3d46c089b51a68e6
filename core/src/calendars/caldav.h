// The CalDAV requests of a password account's calendars: one request with its redirects under the
// host rule, discovery from a start point, the event query, and writing and deleting one event.
// Every request carries the account's password as Basic credentials, and only to https addresses
// of the account's own organisation (calendar/caldav.h).
//
// Threads: any; nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "calendar/caldav.h"
#include "model/model.h"

namespace velmio {

class SignInService;

namespace calendars {

// How CalDAV requests go out: the sign-in service's password and plain client, and whether every
// server reached must have a public address (each request then dials the checked address).
struct DavAccess {
  SignInService& sign_in;
  bool check_server_addresses = false;
};

struct DavRequest {
  std::string method;
  std::string url;
  std::string body{};
  std::optional<std::string> depth{};
  std::optional<std::string> if_match{};
  bool create_only = false;  // If-None-Match: *
};

// The answer of one CalDAV request.
struct DavReply {
  std::uint16_t status = 0;
  std::optional<std::string> etag;  // only when visible ASCII, space and tab
  std::string body;
};

// One request: the password, at most four requests following redirects with the same method,
// headers and body, each address judged by the host rule before anything is sent. 401 and 403
// are CoreError::Auth; any other final status is answered.
[[nodiscard]] Result<DavReply> dav_if(const DavAccess& dav, const Account& account, const DavRequest& request);

// The calendars holding events that one start point leads to (principal, home, collections).
[[nodiscard]] Result<std::vector<calendar::FoundCalendar>> caldav_discover(const DavAccess& dav, const Account& account,
                                                                           const std::string& start_point);

// The events of the collection touching [from, to).
[[nodiscard]] Result<std::vector<calendar::DavEvent>> event_query(const DavAccess& dav, const Account& account,
                                                                  const std::string& collection, std::int64_t from,
                                                                  std::int64_t to);

}  // namespace calendars
}  // namespace velmio
