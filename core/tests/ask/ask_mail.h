// Mail and calendar events put into a test store the way the Ask tests need them: each message
// through the insert, marked as having passed authentication, and its body through the body's own
// save (which reads its facts); each event on a calendar with its attendees.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ask/passage.h"
#include "base/civil.h"
#include "classify/derived.h"
#include "store/bodies.h"
#include "store/calendar.h"
#include "store/insert.h"
#include "support/store_fixture.h"

namespace velmio::testing {

// "2026-04-10T12:00:00Z".
inline std::string iso(std::int64_t t) {
  const std::int64_t s = ((t % kDay) + kDay) % kDay;
  char clock[16];
  std::snprintf(clock, sizeof clock, "T%02d:%02d:%02dZ", static_cast<int>(s / 3'600), static_cast<int>(s / 60 % 60),
                static_cast<int>(s % 60));
  return civil::utc_day_text(t) + clock;
}

// The Unix time of a UTC wall time.
constexpr std::int64_t utc(std::int64_t y, std::int64_t m, std::int64_t d, std::int64_t h = 0, std::int64_t min = 0) {
  return civil::days_from_civil(y, m, d) * kDay + h * 3'600 + min * 60;
}

// A flight booking block as airlines' mail carries it: the airline's code, where it lands.
inline std::string flight_html(std::string_view airline, std::string_view to, std::int64_t departs) {
  return R"(<html><script type="application/ld+json">{"@type":"FlightReservation","reservationNumber":"B1",)"
         R"("reservationFor":{"flightNumber":"110","airline":{"iataCode":")" +
         std::string(airline) + R"("},"arrivalAirport":{"name":")" + std::string(to) + R"("},"departureTime":")" +
         iso(departs) + R"("}}</script></html>)";
}

// The ids of the passages, in their order.
inline std::vector<std::int64_t> ids_of(const std::vector<ask::Passage>& passages) {
  std::vector<std::int64_t> out;
  for (const ask::Passage& p : passages) out.push_back(p.id);
  return out;
}

struct AskMail {
  std::int64_t folder = 0;
  std::string subject = "Hello";
  std::string from = "ann@example.com";
  std::vector<std::string> to = {"me@home.test"};
  std::vector<std::string> cc = {};
  std::string text = "";
  std::string html = "";
  std::int64_t date = kT0;
  std::string thread = "";  // a Message-ID the mail replies to; empty for a new conversation
};

// Stores the mail with the uid (its Message-ID "<m" uid "@x.test>") in its folder's account;
// answers the message id.
inline std::int64_t put_ask_mail(const Store& store, const AskMail& m, std::uint32_t uid) {
  MailSpec spec;
  spec.uid = uid;
  spec.id = "<m" + std::to_string(uid) + "@x.test>";
  spec.subject = m.subject;
  spec.from = m.from;
  spec.to = m.to;
  spec.cc = m.cc;
  spec.date = m.date;
  if (!m.thread.empty()) spec.refs = spec.in_reply_to = {m.thread};
  const auto account = sql_value<std::int64_t>(store, "SELECT account_id FROM folders WHERE id = ?1", m.folder);
  const std::vector<IncomingMessage> incoming{mail(spec)};
  EXPECT_TRUE(store::insert_found_messages(store, account, m.folder, incoming));
  const auto id = sql_value<std::int64_t>(store, "SELECT id FROM messages WHERE rfc_id = ?1", *spec.id);
  sql(store, "UPDATE messages SET auth = 'pass' WHERE id = ?1", id);
  Body body{m.text.empty() ? std::nullopt : std::optional(m.text), m.html.empty() ? std::nullopt : std::optional(m.html),
            {}, std::nullopt};
  if (body.text || body.html) {
    EXPECT_TRUE(store::save_body(store, id, body, derived::of_body(body)));
  }
  return id;
}

// An hour-long event starting at `starts`, its uid "e" and the number; answers the event id.
inline std::int64_t put_ask_event(const Store& store, std::int64_t calendar, std::string title, std::int64_t starts,
                                  std::vector<std::string> attendees, std::uint32_t uid) {
  ics::IcsEvent e;
  e.uid = "e" + std::to_string(uid);
  e.title = std::move(title);
  e.starts = starts;
  e.ends = starts + 3'600;
  for (std::string& a : attendees) e.attendees.push_back(ics::Attendee{std::move(a), "", ""});
  return ok(store::save_event(store, calendar, std::nullopt, std::nullopt, std::nullopt, false, e, ""));
}

}  // namespace velmio::testing
