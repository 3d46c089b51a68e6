// CalDAV as text: the start points and the host rule, the XML scan, the reading of discovery and
// event query answers, and the address of a new event.
#include "calendar/caldav.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace velmio::calendar {
namespace {

// Fills in only the address and the IMAP host, the two fields these tests vary.
Account account(std::string email, std::string imap_host) {
  Account a;
  a.email = std::move(email);
  a.imap_host = std::move(imap_host);
  return a;
}

using Points = std::vector<std::string>;

// A known provider is recognised by the IMAP host, ignoring case, even when the address is at the
// user's own domain. Otherwise the address and the IMAP host must share a registrable domain, and
// the start point is the well-known path on the address's full domain: mail.example.co.uk and
// imap.example.co.uk share example.co.uk, so mail.example.co.uk is asked. Sharing only co.uk is
// not enough, and the list is then empty.
TEST(CaldavStartPoints, ByProviderAndByOrganisation) {
  struct Case {
    const char* email;
    const char* imap;
    Points points;
  };
  const std::vector<Case> cases = {
      {"a@icloud.com", "imap.mail.me.com", {"https://caldav.icloud.com/"}},
      {"a@icloud.com", "icloud.com", {"https://caldav.icloud.com/"}},
      {"a@mydomain.org", "IMAP.FastMail.com", {"https://caldav.fastmail.com/dav/"}},
      {"a@zoho.com", "imap.zoho.com", {"https://calendar.zoho.com/caldav/"}},
      {"a@yahoo.com", "imap.mail.yahoo.com", {"https://caldav.calendar.yahoo.com/"}},
      // Not a subdomain: a name that merely ends in a provider's domain.
      {"a@notme.com", "imap.notme.com", {"https://notme.com/.well-known/caldav"}},
      {"alice@Example.Test", "imap.example.test", {"https://example.test/.well-known/caldav"}},
      {"a@mail.example.co.uk", "imap.example.co.uk", {"https://mail.example.co.uk/.well-known/caldav"}},
      {"a@example.com", "imap.other.net", {}},
      {"a@example.co.uk", "imap.other.co.uk", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(caldav_start_points(account(c.email, c.imap)), c.points) << c.email << " " << c.imap;
}

// The answer is the address to send to, not a yes or no: nullopt refuses, and an allowed URL comes
// back normalised. The host is lowercased and its percent escapes are decoded before it is
// compared, so ex%61mple.test counts as example.test, while a port such as 8443 is kept. Callers
// have to use the returned text, since that is the form that was checked.
TEST(CaldavHostRule, OnlyHttpsHostsOfTheOrganisation) {
  const Account a = account("alice@example.test", "imap.example.test");
  struct Case {
    const char* url;
    std::optional<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"https://example.test/.well-known/caldav", "https://example.test/.well-known/caldav"},
      {"https://CalDAV.Example.Test/dav/", "https://caldav.example.test/dav/"},
      {"https://deep.caldav.example.test:8443/x", "https://deep.caldav.example.test:8443/x"},
      {"http://example.test/", std::nullopt},
      {"https://example.test.evil.net/", std::nullopt},
      {"https://badexample.test/", std::nullopt},
      {"https://other.test/", std::nullopt},
      {"https://[::1]/", std::nullopt},
      {"https://ex%61mple.test/", "https://example.test/"},
      {"/relative", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(calendar_host_allowed(a, c.url), c.sent) << c.url;
  // An account of another organisation has no start point, so nothing is allowed at all.
  EXPECT_EQ(calendar_host_allowed(account("a@example.com", "imap.other.net"), "https://example.com/"), std::nullopt);
  // The IMAP host's own domain is no way in either when the address belongs elsewhere.
  EXPECT_EQ(calendar_host_allowed(account("a@example.com", "imap.other.net"), "https://other.net/"), std::nullopt);
  // A provider's whole organisation is allowed, nothing beyond it.
  const Account cloud = account("a@icloud.com", "imap.mail.me.com");
  EXPECT_TRUE(calendar_host_allowed(cloud, "https://p42-caldav.icloud.com/123/calendars/"));
  // me.com is the domain of this account's IMAP host and is still refused: serving the mail does
  // not make a domain part of the calendar's organisation, which here is icloud.com.
  EXPECT_FALSE(calendar_host_allowed(cloud, "https://me.com/"));
}

// Elements are matched by local name, whatever the prefix, and their content is returned raw and
// untrimmed. A text runs from the opening tag to the first closing tag of that name, not to the
// matching one, which is why the outer of two nested prop elements gives "<a:prop>in". A
// self-closing element adds nothing to the list.
TEST(CaldavXml, TextsIn) {
  using Texts = std::vector<std::string>;
  EXPECT_EQ(texts_in("<d:response><d:href/><d:href>/a</d:href><d:href>/b</d:href></d:response>", "href"),
            (Texts{"/a", "/b"}));
  // An element that is not closed gives no text, so an answer cut off midway does not yield half
  // an address.
  EXPECT_EQ(texts_in("<d:href>/a", "href"), Texts{});
  // Spaces, line breaks and attributes may follow the name inside the tag.
  EXPECT_EQ(texts_in("<href >x</href><D:href\n a='1'> y </D:href>", "href"), (Texts{"x", " y "}));
  // Nested elements of the same name are found in document order; names compare exactly.
  EXPECT_EQ(texts_in("<a:prop><a:prop>in</a:prop></a:prop>", "prop"), (Texts{"<a:prop>in", "in"}));
  EXPECT_EQ(texts_in("<HREF>x</HREF>", "href"), Texts{});
  EXPECT_EQ(texts_in("", "href"), Texts{});
  // Stray angle brackets must end in an empty list, not in an endless scan.
  EXPECT_EQ(texts_in("<<<>", "href"), Texts{});
  EXPECT_EQ(responses("<m><r:response>1</r:response><r:response>2</r:response></m>"), (Texts{"1", "2"}));
}

TEST(CaldavXml, XmlText) {
  // References are decoded once: &amp;lt; becomes &lt; and stops there, since a second pass would
  // turn escaped text into markup. White space around a CDATA section goes, while its inside is
  // kept as it is, spaces and ampersands included. Carriage returns are dropped even when written
  // as &#13;, so line ends come out as a bare \n. Numeric references come out as UTF-8: &#233; is
  // the two bytes C3 A9.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"&amp;lt;", "&lt;"},
      {"  <![CDATA[ a<b>&amp; ]]>  ", " a<b>&amp; "},
      {"<![CDATA[]]>", ""},
      {"<![CDATA[x]]>", "x"},
      {"a&#13;&#10;b", "a\nb"},
      {"&#x41;&#X42;&#67;&#x27;&#233;", "ABC'\xC3\xA9"},
      {"&amp;#10;", "&#10;"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      // Not characters: left as written.
      {"&#0;&#xD800;&#x110000;&#;&#x;&#12a;&#99999999999;", "&#0;&#xD800;&#x110000;&#;&#x;&#12a;&#99999999999;"},
      {"&#65", "&#65"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(xml_text(in), out) << in;
}

TEST(CaldavXml, DiscoveryAnswers) {
  // The response has an href of its own, "/", ahead of the one wanted, so taking the first href in
  // the document would give the wrong address.
  const std::string principal =
      R"(<multistatus xmlns="DAV:"><response><href>/</href><propstat><prop><current-user-principal>)"
      R"(<href>/alice/</href></current-user-principal></prop></propstat></response></multistatus>)";
  EXPECT_EQ(href_inside(principal, "current-user-principal", "https://example.test/.well-known/caldav"),
            "https://example.test/alice/");
  // The element is there but holds no href, as when the server does not know the user; that reads
  // as no answer, just like a missing element.
  EXPECT_EQ(href_inside("<current-user-principal><unauthenticated/></current-user-principal>",
                        "current-user-principal", "https://example.test/"),
            std::nullopt);
  EXPECT_EQ(href_inside("<prop/>", "calendar-home-set", "https://example.test/"), std::nullopt);

  // Five responses, of which two are calendars for events. The first is a plain collection, the
  // third takes only VTODO, and the last has no href to address it by. The one called plain lists
  // no component set and is kept, so a missing set does not rule events out; its empty displayname
  // makes the name fall back to the third argument.
  const std::string listing =
      R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">)"
      R"(<d:response><d:href>/alice/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop></d:propstat></d:response>)"
      R"(<d:response><d:href>/alice/work/</d:href><d:propstat><d:prop><d:displayname>Work &amp; more</d:displayname>)"
      R"(<d:resourcetype><d:collection/><c:calendar/></d:resourcetype><c:supported-calendar-component-set><c:comp name="VEVENT"/></c:supported-calendar-component-set></d:prop></d:propstat></d:response>)"
      R"(<d:response><d:href>/alice/todo/</d:href><d:propstat><d:prop><d:resourcetype><c:calendar/></d:resourcetype>)"
      R"(<c:supported-calendar-component-set><c:comp name="VTODO"/></c:supported-calendar-component-set></d:prop></d:propstat></d:response>)"
      R"(<d:response><d:href>https://caldav.example.test/alice/plain/</d:href><d:propstat><d:prop><d:displayname/><d:resourcetype><c:calendar/></d:resourcetype></d:prop></d:propstat></d:response>)"
      R"(<d:response><d:propstat><d:prop><d:resourcetype><c:calendar/></d:resourcetype></d:prop></d:propstat></d:response>)"
      R"(</d:multistatus>)";
  EXPECT_EQ(event_collections(listing, "https://example.test/alice/", "alice@example.test"),
            (std::vector<FoundCalendar>{{"https://example.test/alice/work/", "Work & more"},
                                        {"https://caldav.example.test/alice/plain/", "alice@example.test"}}));
}

TEST(CaldavXml, EventQueryAnswer) {
  // A weekly series from Monday 4 January 2027 at 09:00 UTC, and an override that moves the second
  // occurrence, 11 January, from 09:00 to 11:00.
  const std::string ics =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:s1\r\nDTSTART:20270104T090000Z\r\nDTEND:20270104T100000Z\r\n"
      "RRULE:FREQ=WEEKLY\r\nSUMMARY:Standup\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:s1\r\n"
      "RECURRENCE-ID:20270111T090000Z\r\nDTSTART:20270111T110000Z\r\nDTEND:20270111T120000Z\r\nSUMMARY:Moved\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  const std::string cancelled =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:c1\r\nDTSTART:20270104T090000Z\r\nSTATUS:CANCELLED\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  // Writes each carriage return as &#13;, because XML line-end handling turns a raw \r\n into \n.
  // The reader therefore meets real carriage returns after decoding and has to drop them itself.
  auto escaped = [](std::string text) {
    std::string out;
    for (char c : text) out += c == '\r' ? std::string("&#13;") : std::string(1, c);
    return out;
  };
  // The calendar data comes once as escaped text and once as CDATA, so both forms are read. The
  // first href is relative and resolves against the collection, /cal/.
  const std::string answer = "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
                             "<d:response><d:href>s1.ics</d:href><d:propstat><d:prop><d:getetag>&quot;e1&quot;</d:getetag>"
                             "<c:calendar-data>" + escaped(ics) + "</c:calendar-data></d:prop></d:propstat></d:response>"
                             "<d:response><d:href>/cal/c1.ics</d:href><d:propstat><d:prop>"
                             "<c:calendar-data><![CDATA[" + cancelled + "]]></c:calendar-data></d:prop></d:propstat></d:response>"
                             "<d:response><d:href>/cal/nodata.ics</d:href></d:response>"
                             "</d:multistatus>";
  const auto events = read_event_query(answer, "https://example.test/cal/", account("a@example.test", "x"), 0);
  // Both events come from s1.ics, the series and its override; the cancelled event and the
  // response without calendar data add none.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event.uid, "s1");
  EXPECT_EQ(events[0].href, "https://example.test/cal/s1.ics");
  EXPECT_EQ(events[0].etag, "\"e1\"");
  // The raw text is the whole calendar object, override included, with bare line feeds and no
  // trailing one.
  EXPECT_EQ(events[0].raw, "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:s1\nDTSTART:20270104T090000Z\nDTEND:20270104T100000Z\n"
                           "RRULE:FREQ=WEEKLY\nSUMMARY:Standup\nEND:VEVENT\nBEGIN:VEVENT\nUID:s1\n"
                           "RECURRENCE-ID:20270111T090000Z\nDTSTART:20270111T110000Z\nDTEND:20270111T120000Z\n"
                           "SUMMARY:Moved\nEND:VEVENT\nEND:VCALENDAR");
  EXPECT_FALSE(events[0].is_override);
  // 1799658000 is 11 January 2027, 09:00 UTC, the start the override replaces. The series gets it
  // as an excluded date, or that week would show both the old and the moved meeting.
  EXPECT_EQ(events[0].event.exdates, std::vector<std::int64_t>{1'799'658'000});
  // The suffix is the start the occurrence was planned for, not the 11:00 it moved to, so the uid
  // stays the same if it moves again.
  EXPECT_EQ(events[1].event.uid, "s1#1799658000");
  EXPECT_TRUE(events[1].is_override);
  EXPECT_EQ(events[1].event.title, "Moved");
}

TEST(CaldavText, QueryTimesAndNewAddresses) {
  EXPECT_EQ(dav_time(1'777'627'800), "20260501T093000Z");
  EXPECT_NE(event_query(0, 1'777'627'800).find(R"(start="19700101T000000Z" end="20260501T093000Z")"),
            std::string::npos);
  // The uid has to stay a single path segment: "/" and "@" become "-", unreserved characters stay,
  // and other bytes are percent-encoded one by one, so "a/b?c#d e" gives a-b%3Fc%23d%20e. The
  // collection may end in no slash, one or several; exactly one is put before the name.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"https://example.test/cal/", "0123abcd@velmio", "https://example.test/cal/0123abcd-velmio.ics"},
      {"https://example.test/cal//", "a.b_c~d-e", "https://example.test/cal/a.b_c~d-e.ics"},
      {"https://example.test/cal", "a/b?c#d e", "https://example.test/cal/a-b%3Fc%23d%20e.ics"},
      {"https://example.test/cal/", "../x%\xC3\xA9", "https://example.test/cal/..-x%25%C3%A9.ics"},
  };
  for (const auto& [collection, uid, address] : cases) EXPECT_EQ(new_event_address(collection, uid), address) << uid;
}

TEST(CaldavHostRule, SameOriginIsSchemeHostAndPort) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"https://graph.example/v1.0/me", "https://graph.example/v1.0/me/calendarView?$skip=10", true},
      {"https://GRAPH.example:443/v1.0/me", "https://graph.example/other", true},
      {"https://graph.example/v1.0/me", "https://graph.example:8443/v1.0/me", false},
      {"https://graph.example/v1.0/me", "http://graph.example/v1.0/me", false},
      {"https://graph.example/v1.0/me", "https://evil.example/v1.0/me", false},
      {"https://graph.example/v1.0/me", "https://graph.example.evil.example/", false},
      {"https://graph.example/v1.0/me", "https://graph.example@evil.example/", false},
      {"https://graph.example/v1.0/me", "/v1.0/me/next", false},
      {"https://graph.example/v1.0/me", "", false},
  };
  for (const auto& [a, b, same] : cases) EXPECT_EQ(same_origin(a, b), same) << b;
}

}  // namespace
}  // namespace velmio::calendar
