/*
 * Sends CalDAV requests with the account's password and turns the answers into calendars and
 * events. Both caldav_discover and event_query go through dav_if, which fetches the password,
 * builds the headers and handles redirects in its own loop, so that each address passes
 * calendar_host_allowed before a request is made to it. Discovery is a chain in which each answer
 * supplies the next address: principal, calendar home, then the listing. Failures travel back as
 * Result errors.
 */
#include "calendars/caldav.h"

#include <chrono>

#include "base/base64.h"
#include "calendar/calendar.h"
#include "net/http.h"
#include "services/sign_in_service.h"

namespace velmio::calendars {

namespace {

// Counts the first request too, so at most three redirects are followed.
constexpr int kMostRequests = 4;

// Tab and printable ASCII only: a line break or a byte such as 0xC3 fails, an empty value passes.
bool header_usable(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 0x20 && b <= 0x7E))) return false;
  }
  return true;
}

bool is_token(std::string_view method) {
  if (method.empty()) return false;
  for (const char c : method) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

CoreError pointed_elsewhere() {
  return CoreError::invalid("That calendar pointed somewhere else, so your password wasn't sent there.");
}

// The exchange itself, on the plain client or, when servers must be public, on a client pinned to
// the checked address of this one request's host.
Result<http::Response> send(const DavAccess& dav, const http::Request& request) {
  const http::Client& plain = dav.sign_in.plain_http();
  if (!dav.check_server_addresses) return plain.send(request);
  auto pinned = net::public_pinned_client(request.url, plain.options().time_limit, false, plain.options().tls);
  if (!pinned) return fail(pointed_elsewhere());
  return pinned->send(request);
}

}  // namespace

Result<DavReply> dav_if(const DavAccess& dav, const Account& account, const DavRequest& request) {
  auto password = dav.sign_in.password(account.id);
  if (!password) return fail(password.error());
  if (!is_token(request.method)) return fail(CoreError::bad_request());

  http::Request out;
  out.method = request.method;
  out.body = request.body;
  out.headers.emplace_back("Authorization", "Basic " + base64::encode(account.username + ":" + *password));
  out.headers.emplace_back("Content-Type", request.method == "PUT" ? "text/calendar; charset=utf-8"
                                                                   : "application/xml; charset=utf-8");
  if (request.depth) out.headers.emplace_back("Depth", *request.depth);
  if (request.if_match) out.headers.emplace_back("If-Match", *request.if_match);
  // Makes a PUT succeed only while nothing exists at the address; a server's 412 reaches the
  // caller as a reply, not as an error.
  if (request.create_only) out.headers.emplace_back("If-None-Match", "*");

  std::string address = request.url;
  for (int made = 0;; ++made) {
    if (made == kMostRequests) return fail(CoreError::invalid("The calendar kept redirecting."));
    auto allowed = calendar::calendar_host_allowed(account, address);
    if (!allowed) return fail(pointed_elsewhere());
    // Requests the very text the check returned, so the check and the request name the same host.
    out.url = std::move(*allowed);
    auto answer = send(dav, out);
    if (!answer) return fail(answer.error());
    const long status = answer->status;
    if (status >= 300 && status <= 399) {
      auto location = answer->header("location");
      if (!location || !header_usable(*location)) {
        return fail(CoreError::invalid("The calendar answered with " + std::to_string(status) + "."));
      }
      // A relative Location such as "/dav/" resolves against the address just asked. The result
      // goes back through the host check at the top of the loop, and the method, headers and body
      // are sent again unchanged.
      address = calendar::absolute(out.url, *location);
      continue;
    }
    // Other statuses outside 3xx, 404 and 500 included, are returned as replies for the caller to
    // judge.
    if (status == 401 || status == 403) return fail(CoreError::auth());
    DavReply reply;
    reply.status = static_cast<std::uint16_t>(status);
    if (auto etag = answer->header("etag"); etag && header_usable(*etag)) reply.etag = std::string(*etag);
    reply.body = std::move(answer->body);
    return reply;
  }
}

Result<std::vector<calendar::FoundCalendar>> caldav_discover(const DavAccess& dav, const Account& account,
                                                             const std::string& start_point) {
  const CoreError nothing = CoreError::invalid("No calendar here.");
  // Depth "0" asks about the address alone; the listing below uses "1" to include its direct
  // members. The status is not examined here: a body without the wanted href ends as "No calendar
  // here."
  auto principal_answer = dav_if(dav, account, {"PROPFIND", start_point, std::string(calendar::kPrincipalQuery), "0"});
  if (!principal_answer) return fail(principal_answer.error());
  auto principal = calendar::href_inside(principal_answer->body, "current-user-principal", start_point);
  if (!principal) return fail(nothing);

  auto home_answer = dav_if(dav, account, {"PROPFIND", *principal, std::string(calendar::kHomeQuery), "0"});
  if (!home_answer) return fail(home_answer.error());
  auto home = calendar::href_inside(home_answer->body, "calendar-home-set", *principal);
  if (!home) return fail(nothing);

  auto listing = dav_if(dav, account, {"PROPFIND", *home, std::string(calendar::kCollectionQuery), "1"});
  if (!listing) return fail(listing.error());
  return calendar::event_collections(listing->body, *home, account.email);
}

Result<std::vector<calendar::DavEvent>> event_query(const DavAccess& dav, const Account& account,
                                                    const std::string& collection, std::int64_t from, std::int64_t to) {
  auto answer = dav_if(dav, account, {"REPORT", collection, calendar::event_query(from, to), "1"});
  if (!answer) return fail(answer.error());
  // A REPORT that worked answers 207. An error page read as events could pass for an empty
  // calendar.
  if (answer->status != 207) {
    return fail(CoreError::invalid("The calendar answered with error " + std::to_string(answer->status) + "."));
  }
  return calendar::read_event_query(answer->body, collection, account, calendar::local_offset());
}

}  // namespace velmio::calendars
