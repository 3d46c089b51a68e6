/*
 * Works out where an account's CalDAV server may be found, decides which URLs may be dialled for
 * that account, and writes and reads the XML exchanged with it. The start points also define the
 * permission: calendar_host_allowed accepts only https hosts in the domains of the URLs that
 * caldav_start_points gives. Answers are read by scanning for tags with texts_in, not by a full
 * XML parser; its pieces are raw until xml_text decodes them, and links are then made absolute
 * against the address the caller passes. Calendar data goes on to the ics parser, whose events are
 * adjusted so that changed occurrences replace those of their series. No function keeps state
 * between calls.
 */
#include "calendar/caldav.h"

#include <curl/curl.h>

#include <array>
#include <ctime>
#include <memory>

#include "base/ascii.h"
#include "base/text.h"
#include "base/utf8.h"
#include "calendar/calendar.h"
#include "net/host_name.h"

namespace velmio::calendar {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(url, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  // curl allocates the part, so it is copied and then released with curl_free, not with free or
  // delete.
  std::string text(out);
  curl_free(out);
  return text;
}

// The URL parsed, with its scheme and its host in ASCII lower case (IDNA); none when it has no
// host or the host is not a valid host name.
struct ParsedUrl {
  // Kept beside the extracted parts so that a caller can still change the URL, read its port or
  // write it out again.
  Url url;
  std::string scheme;
  std::string host;
};
std::optional<ParsedUrl> parse_url(std::string_view text) {
  Url url(curl_url());
  if (!url) return std::nullopt;
  // curl needs a terminated string, which a view does not promise.
  const std::string whole(text);
  if (curl_url_set(url.get(), CURLUPART_URL, whole.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  // Percent escapes in the host are decoded first, so that the host is checked in its real
  // spelling.
  auto host = url_part(url.get(), CURLUPART_HOST, CURLU_URLDECODE);
  if (!scheme || !host) return std::nullopt;
  auto ascii = net::host_ascii(*host);
  if (!ascii) return std::nullopt;
  return ParsedUrl{std::move(url), ascii::lower(*scheme), ascii::lower(*ascii)};
}

// The character before the suffix must be a dot: "caldav.icloud.com" is under "icloud.com", but
// "noticloud.com" is not, having a 't' there. An empty domain matches nothing, which the unused
// places in kProviders rely on.
bool equal_or_under(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// A provider with a single mail domain leaves the second place empty.
struct Provider {
  std::array<std::string_view, 2> domains;
  std::string_view start_point;
};

// The providers whose CalDAV server is not found under the mail domain, by their mail domains.
constexpr std::array<Provider, 4> kProviders{{
    {{"icloud.com", "me.com"}, "https://caldav.icloud.com/"},
    {{"fastmail.com", ""}, "https://caldav.fastmail.com/dav/"},
    {{"zoho.com", ""}, "https://calendar.zoho.com/caldav/"},
    {{"yahoo.com", ""}, "https://caldav.calendar.yahoo.com/"},
}};

// Replaces every occurrence of `from` by `to`, left to right, in one pass.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
    out.append(text, at, hit - at).append(to);
    at = hit + from.size();
  }
  // With a `from` that is not empty, each hit moves `at` beyond 0, so 0 means no hit and the text
  // stays as it is.
  if (at == 0) return;
  out.append(text, at);
  text = std::move(out);
}

// Decodes "&#NNN;" and "&#xHH;" of a valid character (not NUL, not a surrogate); a carriage
// return, which servers write for the CR of a CRLF, is dropped. Anything else stays as written.
void decode_numeric(std::string& text) {
  std::string out;
  std::size_t at = 0;
  // `at` is where the search goes on, `copied` the end of what is already in `out`; they differ
  // after a reference that was left as written.
  std::size_t copied = 0;
  while ((at = text.find("&#", at)) != std::string::npos) {
    const bool hex = at + 2 < text.size() && (text[at + 2] == 'x' || text[at + 2] == 'X');
    std::size_t digits = at + (hex ? 3 : 2);
    std::size_t end = digits;
    std::uint32_t value = 0;
    bool valid = true;
    while (end < text.size() && text[end] != ';' && valid) {
      const char c = text[end];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      // At most eight digits, so the value can't overflow 32 bits: the largest are FFFFFFFF in hex
      // and 99,999,999 in decimal.
      valid = d >= 0 && end - digits < 8;
      if (valid) value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      ++end;
    }
    // Stopping before the end of the text means a ';' was found. For "&#x41;" the digits start at
    // 3 and end at 5, the value is 65, and "A" is written.
    valid = valid && end < text.size() && end > digits && value != 0 && value <= 0x10FFFF &&
            !(value >= 0xD800 && value <= 0xDFFF);
    if (!valid) {
      // Steps over the "&#" alone, so a good reference right behind a broken one is still decoded:
      // "&#&#65;" becomes "&#A".
      at += 2;
      continue;
    }
    out.append(text, copied, at - copied);
    if (value != 13) utf8::append(out, static_cast<char32_t>(value));
    at = end + 1;
    copied = at;
  }
  if (copied == 0) return;
  out.append(text, copied);
  text = std::move(out);
}

std::optional<std::string> first_text(std::string_view xml, std::string_view name) {
  auto all = texts_in(xml, name);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

}  // namespace

// The IMAP host, not the mail address, selects a provider. Otherwise the mail domain is used, and
// only if it has the same owned domain as the IMAP host. An empty list means no place to look, and
// calendar_host_allowed then refuses every URL.
std::vector<std::string> caldav_start_points(const Account& account) {
  const std::string imap = ascii::lower(account.imap_host);
  const auto at = account.email.rfind('@');
  // An address without '@' is taken as the domain as a whole.
  const std::string domain = ascii::lower(at == std::string::npos ? account.email : account.email.substr(at + 1));
  for (const Provider& p : kProviders) {
    for (std::string_view d : p.domains) {
      if (equal_or_under(imap, d)) return {std::string(p.start_point)};
    }
  }
  if (owned_domain(imap) == owned_domain(domain)) return {"https://" + domain + "/.well-known/caldav"};
  return {};
}

// Callers should dial the URL returned, not the one passed in: it is rebuilt from the parsed form.
// None is given for a URL that does not parse, a scheme other than https, or a host outside the
// owned domains of the start points.
std::optional<std::string> calendar_host_allowed(const Account& account, std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || parsed->scheme != "https") return std::nullopt;
  bool allowed = false;
  for (const std::string& start : caldav_start_points(account)) {
    auto from = parse_url(start);
    if (from && equal_or_under(parsed->host, owned_domain(from->host))) allowed = true;
  }
  if (!allowed) return std::nullopt;
  // What was judged is what is dialled: the host goes out in its checked ASCII form.
  if (curl_url_set(parsed->url.get(), CURLUPART_HOST, parsed->host.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return url_part(parsed->url.get(), CURLUPART_URL);
}

bool same_origin(std::string_view a, std::string_view b) {
  auto first = parse_url(a);
  auto second = parse_url(b);
  if (!first || !second) return false;
  auto first_port = url_part(first->url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto second_port = url_part(second->url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  // first_port is tested by itself because two missing ports would compare equal.
  return first_port && first_port == second_port && first->scheme == second->scheme && first->host == second->host;
}

// UTC in the compact iCalendar form: 86400 gives "19700102T000000Z". A time whose year gmtime_r
// can't represent falls back to the epoch.
std::string dav_time(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (::gmtime_r(&t, &utc) == nullptr) return "19700101T000000Z";
  char out[32];
  std::strftime(out, sizeof out, "%Y%m%dT%H%M%SZ", &utc);
  return out;
}

std::string event_query(std::int64_t from, std::int64_t to) {
  // The two times are the only inserted values, and dav_time writes no character that XML would
  // need escaped.
  return R"(<c:calendar-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><d:getetag/><c:calendar-data/></d:prop><c:filter><c:comp-filter name="VCALENDAR"><c:comp-filter name="VEVENT"><c:time-range start=")" +
         dav_time(from) + R"(" end=")" + dav_time(to) +
         R"("/></c:comp-filter></c:comp-filter></c:filter></c:calendar-query>)";
}

// Matches the name without its namespace prefix, case-sensitively, and returns the raw content:
// "<d:href>/a</d:href>" gives "/a" for "href". The content ends at the first closing tag spelled
// with the same prefix; an element that is never closed is left out.
std::vector<std::string> texts_in(std::string_view xml, std::string_view name) {
  std::vector<std::string> out;
  std::size_t open = xml.find('<');
  while (open != std::string_view::npos) {
    const std::size_t close = xml.find('>', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view tag = xml.substr(open + 1, close - open - 1);
    const auto words = text::split_white_space(tag);
    if (!words.empty()) {
      const std::string_view tag_name = words.front();
      const auto colon = tag_name.rfind(':');
      const std::string_view local = colon == std::string_view::npos ? tag_name : tag_name.substr(colon + 1);
      // A closing tag such as "/d:href" also has the local name "href", so it must be ruled out by
      // its slash; self-closing elements have no content to return.
      if (local == name && !tag_name.starts_with('/') && !tag.ends_with('/')) {
        const std::string closing = "</" + std::string(tag_name) + ">";
        const std::size_t end = xml.find(closing, close + 1);
        if (end != std::string_view::npos) out.emplace_back(xml.substr(close + 1, end - close - 1));
      }
    }
    // Goes on right after this tag's '<', not after the element, so matching elements nested
    // inside are returned too.
    open = xml.find('<', open + 1);
  }
  return out;
}

std::string xml_text(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  constexpr std::string_view kOpen = "<![CDATA[";
  constexpr std::string_view kClose = "]]>";
  // The size must be at least 12, the 9 and 3 bytes of the two marks, so the length below can't go
  // under zero. CDATA content is returned undecoded.
  if (trimmed.starts_with(kOpen) && trimmed.ends_with(kClose) && trimmed.size() > kOpen.size() + kClose.size() - 1) {
    return std::string(trimmed.substr(kOpen.size(), trimmed.size() - kOpen.size() - kClose.size()));
  }
  std::string out(trimmed);
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&apos;", "'");
  decode_numeric(out);
  // Must come last: "&amp;lt;" stands for the text "&lt;", and decoding the ampersand earlier
  // would turn it into "<".
  replace_all(out, "&amp;", "&");
  return out;
}

// Only the first `outer` element is looked at, and its own first href; none when either is
// missing.
std::optional<std::string> href_inside(std::string_view xml, std::string_view outer, std::string_view base) {
  auto inside = first_text(xml, outer);
  if (!inside) return std::nullopt;
  auto href = first_text(*inside, "href");
  if (!href) return std::nullopt;
  return absolute(base, xml_text(*href));
}

std::vector<FoundCalendar> event_collections(std::string_view xml, std::string_view home,
                                             std::string_view fallback_name) {
  std::vector<FoundCalendar> out;
  for (const std::string& response : responses(xml)) {
    bool calendar = false;
    for (const std::string& type : texts_in(response, "resourcetype")) calendar = calendar || text::contains(type, "calendar");
    if (!calendar) continue;
    const auto sets = texts_in(response, "supported-calendar-component-set");
    // A collection that does not say which components it supports counts as holding events; one
    // that does must name VEVENT.
    bool events = sets.empty();
    for (const std::string& set : sets) events = events || text::contains(set, "VEVENT");
    if (!events) continue;
    auto href = first_text(response, "href");
    if (!href) continue;
    std::string name;
    if (auto shown = first_text(response, "displayname")) name = xml_text(*shown);
    // Covers both a missing display name and an empty one.
    if (name.empty()) name = fallback_name;
    out.push_back(FoundCalendar{absolute(home, xml_text(*href)), std::move(name)});
  }
  return out;
}

// Each event of a response shares its address, etag and raw text. Responses lacking an href or
// calendar data are skipped, while a missing etag is only left unset.
std::vector<DavEvent> read_event_query(std::string_view xml, std::string_view collection, const Account& account,
                                       std::int64_t local_offset) {
  std::vector<DavEvent> out;
  for (const std::string& response : responses(xml)) {
    auto href = first_text(response, "href");
    auto data = first_text(response, "calendar-data");
    if (!href || !data) continue;
    std::optional<std::string> etag;
    if (auto tag = first_text(response, "getetag")) etag = xml_text(*tag);
    const std::string address = absolute(collection, xml_text(*href));
    std::string raw = xml_text(*data);
    ics::IcsFile file = ics::parse(raw, local_offset);
    std::vector<std::int64_t> changed;
    // All changed occurrences are gathered before any event is handled, since an override may
    // stand before or after its series in the file.
    for (const ics::IcsEvent& e : file.events) {
      if (e.recurrence_id) changed.push_back(*e.recurrence_id);
    }
    for (ics::IcsEvent& e : file.events) {
      const bool is_override = e.recurrence_id.has_value();
      if (is_override) {
        // Appended in two steps: GCC 12 at -O3 reads `"#" + std::to_string(...)` as a possibly
        // overlapping copy (-Wrestrict) once it is inlined.
        e.uid += '#';
        // Gives the override a uid apart from its series: "abc" with recurrence id 86400 becomes
        // "abc#86400".
        e.uid += std::to_string(*e.recurrence_id);
      } else {
        // The series leaves out each occurrence that has an override, or it would show beside its
        // replacement.
        e.exdates.insert(e.exdates.end(), changed.begin(), changed.end());
      }
      // Skipped only now, after its recurrence id was collected: a cancelled override still takes
      // its occurrence out of the series.
      if (e.cancelled) continue;
      // Read before the event is moved into the result on the next line.
      std::string my_status = my_status_in(e, account);
      out.push_back(DavEvent{address, etag, raw, is_override, std::move(e), std::move(my_status)});
    }
  }
  return out;
}

std::string new_event_address(std::string_view collection, std::string_view uid) {
  while (collection.ends_with('/')) collection.remove_suffix(1);
  std::string name(uid);
  for (char& c : name) {
    if (c == '/' || c == '@') c = '-';
  }
  return std::string(collection) + "/" + text::percent_encoded(name, "._~-") + ".ics";
}

}  // namespace velmio::calendar
