// CalDAV as text: where an account's password may go, the request bodies, the small scan of the
// servers' XML answers, the reading of discovery answers and of one event query answer into event
// rows, and the address of a new event. Pure: no network, no store; any thread may call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ics/ics.h"
#include "model/model.h"

namespace velmio::calendar {

// ---- where the password may go ----

// The addresses where CalDAV discovery may begin for the account: a known provider's server by
// the IMAP host, else the e-mail domain's well-known address when the IMAP host belongs to the
// same organisation, else none.
std::vector<std::string> caldav_start_points(const Account& account);

// The address as it is sent, with its host in the ASCII form the connection uses, when a CalDAV
// request of the account may go there: https, and a host equal to or under the organisation
// domain of a start point's host. None otherwise.
std::optional<std::string> calendar_host_allowed(const Account& account, std::string_view url);

// Whether two absolute addresses have the same scheme, host and port (the scheme's own port when
// none is written); false when either does not read.
bool same_origin(std::string_view a, std::string_view b);

// ---- the request bodies ----

inline constexpr std::string_view kPrincipalQuery =
    R"(<d:propfind xmlns:d="DAV:"><d:prop><d:current-user-principal/></d:prop></d:propfind>)";
inline constexpr std::string_view kHomeQuery =
    R"(<d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><c:calendar-home-set/></d:prop></d:propfind>)";
inline constexpr std::string_view kCollectionQuery =
    R"(<d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><d:displayname/><d:resourcetype/><c:supported-calendar-component-set/></d:prop></d:propfind>)";

// A time in UTC as CalDAV writes it: "%Y%m%dT%H%M%SZ".
std::string dav_time(std::int64_t seconds);
// The event query (REPORT, Depth 1) for the events touching [from, to).
std::string event_query(std::int64_t from, std::int64_t to);

// ---- reading the answers ----

// The raw contents of every element of that local name, in document order, nested and repeated
// ones included; empty elements and an element whose closing tag is missing give nothing.
std::vector<std::string> texts_in(std::string_view xml, std::string_view name);
// One text per response of a multistatus answer.
inline std::vector<std::string> responses(std::string_view xml) { return texts_in(xml, "response"); }
// The character data of an element's content: trimmed; a CDATA section's inside unchanged;
// otherwise the predefined entities and numeric character references decoded ("&#13;" dropped,
// "&amp;" last).
std::string xml_text(std::string_view text);

// The first `href` inside the first `outer` element, decoded and resolved against `base`.
std::optional<std::string> href_inside(std::string_view xml, std::string_view outer, std::string_view base);

// A calendar a server listed: its collection address and name.
struct FoundCalendar {
  std::string url;
  std::string name;
  bool operator==(const FoundCalendar&) const = default;
};
// The event calendars of a collection listing, in the server's order; a collection without a
// name is named `fallback_name`.
std::vector<FoundCalendar> event_collections(std::string_view xml, std::string_view home,
                                             std::string_view fallback_name);

// One event read from an event query answer, ready to store.
struct DavEvent {
  std::string href;
  std::optional<std::string> etag;
  std::string raw;
  bool is_override = false;
  ics::IcsEvent event;
  std::string my_status;
};
// The events of an event query answer, in the server's order: a changed occurrence under its
// uid, "#" and the start it replaces, the master with those starts as exdates; cancelled events
// left out.
std::vector<DavEvent> read_event_query(std::string_view xml, std::string_view collection, const Account& account,
                                       std::int64_t local_offset);

// ---- writing ----

// A new event's address: the collection without trailing "/", "/", the uid with "/" and "@"
// written as "-" and every byte other than letters, digits, ".", "_", "~" and "-" percent-encoded,
// then ".ics".
std::string new_event_address(std::string_view collection, std::string_view uid);

}  // namespace velmio::calendar
