/*
 * Reads and writes events on Google's and Microsoft's calendar services as JSON over HTTP. An
 * operation first builds a Place from the account's configuration and token, then sends its
 * requests through calendar_json, which gives both services the same status and parse errors. A
 * sync pass saves events page by page while gathering their uids, and that list decides at the end
 * which stored rows are removed. Writing and deleting choose the service by the kind string and
 * share the code that builds an event's address.
 */
#include "calendars/json_services.h"

#include <utility>
#include <vector>

#include "accounts/graph.h"
#include "base/text.h"
#include "calendar/caldav.h"
#include "calendar/json_events.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "signin/signin.h"
#include "store/calendar.h"

namespace velmio::calendars {

namespace {

constexpr std::string_view kGraphCalendars = "https://graph.microsoft.com/Calendars.ReadWrite";
constexpr std::string_view kGoogleEventsPath = "/calendar/v3/calendars/primary/events";
constexpr std::string_view kSettingsPath = "/mailboxSettings";

CoreError unexpected() { return CoreError::invalid("The calendar gave an unexpected answer."); }

// Where one account's events live on its service and the token that reaches them.
struct Place {
  std::string events;  // Google's events address, or Graph's user address
  std::string token;
};

// The fixed path names the account's primary calendar, so events in its other Google calendars are
// not listed or written here.
Result<Place> google_place(const Connected& c, const Account& account) {
  auto token = c.dav.sign_in.password(account.id);
  if (!token) return fail(token.error());
  auto config = c.dav.sign_in.config_for(account.auth);
  if (!config) return fail(config.error());
  return Place{config->calendar_api_url + std::string(kGoogleEventsPath), std::move(*token)};
}

// Graph's user address is the mailbox settings address without its last step.
Result<Place> graph_place(const Connected& c, const Account& account) {
  // The token call takes the services by reference, so a null pointer has to stop here. The caller
  // gets the same error as for a token the service refused.
  if (c.services == nullptr) return fail(CoreError::needs_sign_in(account.email));
  auto token = graph_calendar_token(*c.services, account);
  if (!token) return fail(token.error());
  auto config = c.dav.sign_in.config_for(account.auth);
  if (!config) return fail(config.error());
  std::string user = config->graph_settings_url;
  // For example, ".../me/mailboxSettings" loses its last 16 characters and becomes ".../me". An
  // address with another ending is used whole.
  if (user.ends_with(kSettingsPath)) user.resize(user.size() - kSettingsPath.size());
  return Place{std::move(user), std::move(*token)};
}

// Any kind but exactly "google" is handled as Microsoft, as it is in event_address and
// write_json_event.
Result<Place> place_for(const Connected& c, const Account& account, std::string_view kind) {
  return kind == "google" ? google_place(c, account) : graph_place(c, account);
}

http::Request request_to(std::string method, std::string url, const Place& place, bool utc_times = false) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = {accounts::bearer(place.token), {"Accept", "application/json"}};
  // Every Graph time listed comes back in UTC, which is how its reader takes them.
  if (utc_times) request.headers.emplace_back("Prefer", "outlook.timezone=\"UTC\"");
  return request;
}

// The address of one event: the events address, "/" and the id as one path segment.
Result<std::string> event_address(const Place& place, std::string_view kind, std::string_view href) {
  // Google's Place already ends in its events path, while Graph's stops at the user. An id "abc"
  // therefore adds "/abc" for Google and "/events/abc" for Graph. An id that can't form a segment
  // fails before a request is sent.
  auto segment = calendar::path_segment(href);
  if (!segment) return fail(unexpected());
  return place.events + (kind == "google" ? "/" : "/events/") + *segment;
}

// Saves every event of one page and adds it to the seen list.
template <typename Read>
Result<void> save_page(const Connected& c, std::int64_t calendar_id, const Json& items, Read read,
                       std::vector<std::string>& seen) {
  // A page lacking its list arrives here as null, because operator[] adds a missing key with a
  // null value. It must fail: taken as an empty page, it would let the removal at the end of the
  // pass drop events the service still has.
  if (!items.is_array()) return fail(unexpected());
  for (const Json& item : items) {
    auto e = read(item);
    // An item the reader yields nothing for is skipped without failing the pass. Its uid stays out
    // of the seen list, so a row stored for it earlier is not kept by this page.
    if (!e) continue;
    auto saved = store::save_event(c.store, calendar_id, e->href, e->etag, std::nullopt, false, e->event, e->my_status);
    if (!saved) return fail(saved.error());
    seen.push_back(e->event.uid);
  }
  return {};
}

std::string with_status(long status) {
  std::string text("The calendar answered with error ");
  text.append(std::to_string(status));
  text.append(".");
  return text;
}

}  // namespace

Result<Json> calendar_json(const SignInService& sign_in, const Account& account, const http::Request& request) {
  auto response = sign_in.plain_http().send(request);
  if (!response) return fail(response.error());
  const long status = response->status;
  if (status == 401 || status == 403) return fail(CoreError::needs_sign_in(account.email));
  if (status < 200 || status > 299) return fail(CoreError::invalid(with_status(status)));
  // Null lets a deletion answered without a body succeed. The sync passes and the creation of an
  // event need an object and reject it.
  if (text::trim(response->body).empty()) return Json(nullptr);
  // The false argument turns parse exceptions off; malformed text comes back as a discarded value
  // instead.
  Json body = Json::parse(response->body, nullptr, false);
  if (body.is_discarded()) return fail(unexpected());
  return body;
}

Result<std::string> graph_calendar_token(const Services& s, const Account& account) {
  return accounts::graph_token_for(s, account, kGraphCalendars);
}

// Pages are saved as they arrive, not as one unit. If the third page fails, the events of the
// first two stay stored and no row is removed.
Result<void> sync_google(const Connected& c, const Account& account, std::int64_t calendar_id) {
  auto place = google_place(c, account);
  if (!place) return fail(place.error());
  // Read once, so both ends of the window and all pages rest on the same moment.
  const std::int64_t now = c.now();
  const std::vector<std::pair<std::string, std::string>> window{{"singleEvents", "true"},
                                                                {"maxResults", "2500"},
                                                                {"timeMin", calendar::google_time(now - kSyncBack)},
                                                                {"timeMax", calendar::google_time(now + kSyncAhead)}};
  std::vector<std::string> seen;
  std::optional<std::string> page_token;
  const auto read = [&account](const Json& item) { return calendar::read_google_item(item, account); };
  for (;;) {
    // A fresh copy for each page keeps the window the same, as a page token requires, and holds
    // one token at most instead of piling up old ones.
    auto pairs = window;
    if (page_token) pairs.emplace_back("pageToken", *page_token);
    auto page = calendar_json(c.dav.sign_in, account,
                              request_to("GET", place->events + "?" + signin::form_encode(pairs), *place));
    if (!page) return fail(page.error());
    if (!page->is_object()) return fail(unexpected());
    if (auto saved = save_page(c, calendar_id, (*page)["items"], read, seen); !saved) return fail(saved.error());
    auto next = page->find("nextPageToken");
    if (next == page->end() || !next->is_string()) break;
    page_token = next->get<std::string>();
  }
  return store::remove_events_not_in(c.store, calendar_id, seen);
}

Result<void> sync_microsoft(const Connected& c, const Account& account, std::int64_t calendar_id) {
  auto place = graph_place(c, account);
  if (!place) return fail(place.error());
  const std::int64_t now = c.now();
  std::string address = place->events + "/calendarView?startDateTime=" + calendar::google_time(now - kSyncBack) +
                        "&endDateTime=" + calendar::google_time(now + kSyncAhead) + "&$top=500";
  std::vector<std::string> seen;
  for (;;) {
    // The UTC preference is a header and not part of the address, so it has to be sent again with
    // each following page.
    auto page = calendar_json(c.dav.sign_in, account, request_to("GET", address, *place, true));
    if (!page) return fail(page.error());
    if (!page->is_object()) return fail(unexpected());
    if (auto saved = save_page(c, calendar_id, (*page)["value"], calendar::read_graph_item, seen); !saved)
      return fail(saved.error());
    auto next = page->find("@odata.nextLink");
    if (next == page->end() || !next->is_string()) break;
    // The token goes only where the calendar itself lives.
    if (!calendar::same_origin(next->get_ref<const std::string&>(), place->events)) return fail(unexpected());
    // The link is a complete address that carries the query with it, so it replaces the first one
    // whole.
    address = next->get<std::string>();
  }
  return store::remove_events_not_in(c.store, calendar_id, seen);
}

Result<JsonWritten> write_json_event(const Connected& c, const Account& account, std::string_view kind,
                                     const ics::IcsEvent& event, const std::optional<std::string>& href) {
  const bool google = kind == "google";
  auto place = place_for(c, account, kind);
  if (!place) return fail(place.error());
  http::Request request;
  // PATCH changes only the fields sent, so whatever the body leaves out stays as it is on the
  // service.
  if (href) {
    auto address = event_address(*place, kind, *href);
    if (!address) return fail(address.error());
    request = request_to("PATCH", std::move(*address), *place);
  } else {
    request = request_to("POST", google ? place->events : place->events + "/events", *place);
  }
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = (google ? calendar::google_event(event) : calendar::graph_event(event)).dump();
  auto answer = calendar_json(c.dav.sign_in, account, request);
  if (!answer) return fail(answer.error());

  // An empty string counts as missing, as does a value that is not a string or an answer that is
  // not an object, so the fallbacks below cover all of these.
  const auto text = [&answer](std::string_view key) -> std::optional<std::string> {
    if (!answer->is_object()) return std::nullopt;
    auto it = answer->find(key);
    if (it == answer->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id = text("id");
  // A new event without its id could never be changed or deleted again.
  if (!href && !id) return fail(unexpected());
  JsonWritten out;
  // The id in the answer wins over the old href. A change answered with an empty body still
  // succeeds and keeps the href it was given.
  out.href = id ? *id : *href;
  // A changed event keeps its uid: a Google occurrence is kept under its series's uid and start.
  if (href) {
    out.uid = event.uid;
  } else {
    // The two services spell this key differently. With an iCalendar uid "u1" and an id "x1" the
    // result is uid "u1" and href "x1"; without the uid, both are "x1".
    out.uid = text(google ? "iCalUID" : "iCalUId").value_or(out.href);
  }
  // For Microsoft the tag stays unset.
  if (google) out.etag = text("etag");
  return out;
}

Result<void> delete_json_event(const Connected& c, const Account& account, std::string_view kind,
                               const std::string& href) {
  auto place = place_for(c, account, kind);
  if (!place) return fail(place.error());
  auto address = event_address(*place, kind, href);
  if (!address) return fail(address.error());
  // The answer's content is dropped: null and any parsed JSON both count as success.
  auto answer = calendar_json(c.dav.sign_in, account, request_to("DELETE", std::move(*address), *place));
  if (!answer) return fail(answer.error());
  return {};
}

}  // namespace velmio::calendars
