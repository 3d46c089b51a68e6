/*
 * Checks how an automatic reply moves between the app's own form and the JSON of Graph and Gmail.
 * Times are held as seconds since 1970 in UTC, so the time tests pin the readers and writers that
 * the later setting tests lean on: to_graph writes dates with iso, and from_graph has to read them
 * back unchanged. The rule tests cover what check refuses, which providers get an unsupported
 * answer, and what the settings readers do with values of the wrong type. The current time is
 * passed in as a number, so results do not depend on the clock.
 */
#include "autoreply/autoreply.h"

#include <gtest/gtest.h>

#include <limits>

// The cases name only the members they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velmio::autoreply {
namespace {

constexpr std::int64_t k2030 = 1'893'456'000;  // 2030-01-01T00:00:00Z

TEST(AutoReplyTimes, IsoAndBack) {
  EXPECT_EQ(iso(k2030 + 8 * 3600), "2030-01-01T08:00:00");
  EXPECT_EQ(iso(0), "1970-01-01T00:00:00");
  // One second before the epoch belongs to the previous day, so the split into days and time of
  // day must round down. Rounding toward zero would leave -1 on 1970-01-01.
  EXPECT_EQ(iso(-1), "1969-12-31T23:59:59");
  // Held at the ends of four-digit years.
  EXPECT_EQ(iso(std::numeric_limits<std::int64_t>::max()), "9999-12-31T23:59:59");
  // Year 0000 is the lower stop, so the text keeps its fixed width and has no minus sign.
  EXPECT_EQ(iso(std::numeric_limits<std::int64_t>::min()), "0000-01-01T00:00:00");

  struct Case {
    std::string text;
    // No value means the text must be refused.
    std::optional<std::int64_t> seconds;
  };
  // Text without a zone is read as UTC, and an offset is subtracted: 08:00 at +01:00 is 07:00 UTC,
  // and at -05:00 it is 13:00. Fractions are dropped, but a dot needs at least one digit after it.
  // The offset must have hours, a colon and minutes, so "+0100" and "-05" are refused. The day is
  // checked against its month and year, which is why 29 February passes in 2024 and fails in 2023.
  const std::vector<Case> cases = {
      {"2030-01-01T08:00:00", k2030 + 8 * 3600},
      {"2030-01-01T08:00:00.0000000", k2030 + 8 * 3600},  // Graph's seven fraction digits
      {"2030-01-01T08:00:00Z", k2030 + 8 * 3600},
      {"2030-01-01T08:00:00.5Z", k2030 + 8 * 3600},
      {"2030-01-01T08:00:00+01:00", k2030 + 7 * 3600},
      {"2030-01-01T08:00:00-05:00", k2030 + 13 * 3600},  // a negative offset is a zone too
      {"2030-01-01t08:00:00z", k2030 + 8 * 3600},
      {"2024-02-29T00:00:00", 1'709'164'800},
      {"2023-02-29T00:00:00", std::nullopt},
      {"2030-13-01T00:00:00", std::nullopt},
      {"2030-01-01T24:00:00", std::nullopt},
      {"2030-01-01 08:00:00", std::nullopt},
      {"2030-01-01", std::nullopt},
      {"2030-01-01T08:00:00+0100", std::nullopt},
      {"2030-01-01T08:00:00-05", std::nullopt},
      {"2030-01-01T08:00:00.Z", std::nullopt},
      {"", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(from_iso(c.text), c.seconds) << c.text;
}

// Graph sends a wall-clock time and the zone's name as two fields, so the zone's offset on that
// very date decides the result.
TEST(AutoReplyTimes, GraphTimesAreReadInTheirZone) {
  const std::int64_t eight_utc = k2030 + 8 * 3600;
  struct Case {
    Json value;
    std::optional<std::int64_t> seconds;
  };
  // Both IANA names and Windows names are understood. 08:00 in New York is 13:00 UTC in January
  // but 12:00 in July, hence five hours added in one row and four in the other. An offset inside
  // the text wins over the timeZone field: the -05:00 row adds five hours, not Pacific's eight. A
  // missing or unknown zone falls back to UTC, while a dateTime that is missing or not a string
  // gives no time.
  const std::vector<Case> cases = {
      {{{"dateTime", "2030-01-01T08:00:00.0000000"}, {"timeZone", "UTC"}}, eight_utc},
      {{{"dateTime", "2030-01-01T08:00:00.0000000"}, {"timeZone", "America/New_York"}}, eight_utc + 5 * 3600},
      // Summer time in New York.
      {{{"dateTime", "2030-07-01T08:00:00"}, {"timeZone", "America/New_York"}}, 1'909'094'400 + 8 * 3600 + 4 * 3600},
      {{{"dateTime", "2030-01-01T08:00:00.0000000"}, {"timeZone", "Pacific Standard Time"}}, eight_utc + 8 * 3600},
      {{{"dateTime", "2030-01-01T08:00:00.0000000"}, {"timeZone", "W. Europe Standard Time"}}, eight_utc - 3600},
      {{{"dateTime", "2030-01-01T08:00:00"}, {"timeZone", "Nowhere/Special"}}, eight_utc},  // unknown: UTC
      {{{"dateTime", "2030-01-01T08:00:00"}}, eight_utc},
      {{{"dateTime", "2030-01-01T08:00:00-05:00"}, {"timeZone", "Pacific Standard Time"}}, eight_utc + 5 * 3600},
      {{{"dateTime", 5}, {"timeZone", "UTC"}}, std::nullopt},
      {{{"timeZone", "UTC"}}, std::nullopt},
      {"2030-01-01T08:00:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(from_graph_time(c.value), c.seconds) << c.value.dump();
}

// Gmail counts in milliseconds and may send them as text or as a number, so both forms must give
// the same seconds.
TEST(AutoReplyTimes, GmailMilliseconds) {
  struct Case {
    Json value;
    std::optional<std::int64_t> seconds;
  };
  // Division by 1000 cuts toward zero, so -1999 becomes -1 and not -2. The millisecond count must
  // fit a signed 64-bit integer before it is divided: 9223372036854775807 passes and one more is
  // refused. A floating-point number is taken when it is whole, so 1700000000999.0 passes and 1.5
  // does not.
  const std::vector<Case> cases = {
      {"1700000000999", 1'700'000'000},
      {"+1700000000999", 1'700'000'000},
      {"-1999", -1},  // the remainder dropped
      {"9223372036854775807", 9'223'372'036'854'775},
      {"-9223372036854775808", -9'223'372'036'854'775},
      {"9223372036854775808", std::nullopt},
      {"17000x", std::nullopt},
      {"soon", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {" 1000", std::nullopt},
      {1700000000999, 1'700'000'000},
      {1700000000999.0, 1'700'000'000},
      {1.5, std::nullopt},
      {std::numeric_limits<std::uint64_t>::max(), std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(from_gmail_time(c.value), c.seconds) << c.value.dump();
  EXPECT_EQ(gmail_time(1'700'000'000), "1700000000000");
  EXPECT_EQ(gmail_time(0), "0");
  EXPECT_EQ(gmail_time(-5), "-5000");
  // The count of milliseconds here is far beyond 64 bits, so multiplying the seconds by 1000 in
  // that type would overflow. The full digits are still expected.
  EXPECT_EQ(gmail_time(std::numeric_limits<std::int64_t>::max()), "9223372036854775807000");
}

// Only the first fault found is reported, so the order of the checks decides which sentence the
// user sees.
TEST(AutoReplyRules, ChecksInOrder) {
  const std::int64_t now = k2030;
  struct Case {
    AutoReply reply;
    std::string error;  // empty: passes
  };
  // A message of white space counts as empty, but only while the reply is on. The order of start
  // and end is checked even when it is off, and equal times fail. An end equal to now has already
  // passed; one second later is accepted.
  const std::vector<Case> cases = {
      {{.on = true, .message = " \t\n"}, "Write the message people should get."},
      // The message comes first, even with the other faults.
      {{.on = true, .message = "", .starts = now + 10, .ends = now - 10}, "Write the message people should get."},
      {{.on = true, .message = "Away", .starts = now + 10, .ends = now + 10}, "It has to end after it starts."},
      {{.on = false, .starts = now + 10, .ends = now + 10}, "It has to end after it starts."},
      {{.on = true, .message = "Away", .ends = now}, "That end date has already passed."},
      {{.on = false, .ends = now - 100}, ""},  // an end in the past only matters while on
      {{.on = false}, ""},                     // off with no message switches replies off
      {{.on = true, .message = "Away", .ends = now + 1}, ""},
  };
  for (const auto& c : cases) {
    auto r = check(c.reply, now);
    if (c.error.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(r) << r.error().message();
    } else {
      // Must be an ASSERT: it leaves the test before the next line asks a successful result for
      // its error.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), CoreError::invalid(c.error));
    }
  }
}

TEST(AutoReplyRules, ProvidersFromTheImapHost) {
  struct Case {
    std::string host;
    std::string provider;
    std::optional<std::string> link;
  };
  // Matching ignores case and takes the bare domain or a name below it, so "MIGADU.COM" matches
  // and "notfastmail.com" does not. Zoho is found by its name between two dots, which lets
  // "imap.zoho.eu" match without listing each country ending; its link stays the .com one. Hosts
  // that match nothing get the general wording and no link.
  const std::vector<Case> cases = {
      {"imap.migadu.com", "Migadu", "https://admin.migadu.com/"},
      {"MIGADU.COM", "Migadu", "https://admin.migadu.com/"},
      {"imap.mail.me.com", "iCloud", "https://www.icloud.com/mail/"},
      {"imap.icloud.com", "iCloud", "https://www.icloud.com/mail/"},
      {"imap.mail.yahoo.com", "Yahoo", "https://mail.yahoo.com/"},
      {"imap.zoho.eu", "Zoho", "https://mail.zoho.com/"},
      {"imap.fastmail.com", "Fastmail", "https://app.fastmail.com/settings/"},
      {"notfastmail.com", "your email provider", std::nullopt},  // a domain only matches whole
      {"zoho.com", "your email provider", std::nullopt},         // needs a dot on each side
      {"imap.example.test", "your email provider", std::nullopt},
      {"imap.gmail.com", "your email provider", std::nullopt},
  };
  for (const auto& c : cases) {
    // Only the IMAP host is set, so the answer has to come from it alone.
    Account a;
    a.imap_host = c.host;
    EXPECT_EQ(unsupported(a), (Unsupported{c.provider, c.link})) << c.host;
  }
  // A missing link is written as null; the key itself stays in the answer.
  EXPECT_EQ(unsupported_answer({"your email provider", std::nullopt}),
            (Json{{"supported", false}, {"provider", "your email provider"}, {"link", nullptr}}));
}

TEST(AutoReplyRules, GraphSettingFromTheReply) {
  const std::int64_t now = k2030;
  const std::int64_t start = now + 86'400;
  struct Case {
    AutoReply reply;
    std::string status;
    // The start and end expected in the setting; no value means that neither date may be written.
    std::optional<std::pair<std::int64_t, std::int64_t>> span;
  };
  // A scheduled setting needs both ends, so the missing one is filled in: the start becomes now,
  // and the end becomes the start plus 2,592,000 seconds, which is 30 days. A reply that is off
  // drops its dates.
  const std::vector<Case> cases = {
      {{.on = true, .message = "Away"}, "alwaysEnabled", std::nullopt},
      {{.on = true, .message = "Away", .ends = now + 100}, "scheduled", std::pair{now, now + 100}},
      {{.on = true, .message = "Away", .starts = start}, "scheduled", std::pair{start, start + 2'592'000}},
      {{.on = false, .message = "Away", .starts = start}, "disabled", std::nullopt},
      {{.on = false, .ends = now + 100}, "disabled", std::nullopt},
  };
  for (const auto& c : cases) {
    // The last argument says whether an outside audience of "none" is to be kept; with false it
    // becomes "all".
    const Json s = to_graph(c.reply, now, false);
    EXPECT_EQ(s["status"], c.status);
    EXPECT_EQ(s["externalAudience"], "all");
    EXPECT_EQ(s["internalReplyMessage"], c.reply.message);
    EXPECT_EQ(s["externalReplyMessage"], c.reply.message);
    EXPECT_EQ(s.contains("scheduledStartDateTime"), c.span.has_value());
    if (c.span) {
      // iso writes no zone, so the timeZone field beside it is what marks the time as UTC.
      EXPECT_EQ(s["scheduledStartDateTime"], (Json{{"dateTime", iso(c.span->first)}, {"timeZone", "UTC"}}));
      EXPECT_EQ(s["scheduledEndDateTime"], (Json{{"dateTime", iso(c.span->second)}, {"timeZone", "UTC"}}));
      // What is written reads back as the same times.
      const AutoReply back = from_graph(s);
      EXPECT_EQ(back.starts, c.span->first);
      EXPECT_EQ(back.ends, c.span->second);
    }
  }
  // The audience: contacts only wins over a kept "none".
  EXPECT_EQ(to_graph({.on = true, .message = "x", .contacts_only = true}, now, true)["externalAudience"], "contactsOnly");
  // With contacts_only unset, the flag alone turns the audience into "none".
  EXPECT_EQ(to_graph({.on = true, .message = "x"}, now, true)["externalAudience"], "none");
  // A start near the end of time does not overflow into the past.
  const Json late = to_graph({.on = true, .message = "x", .starts = std::numeric_limits<std::int64_t>::max() - 5}, now, false);
  // Adding 30 days to this start would wrap to a huge negative number, which iso would show as
  // year 0000.
  EXPECT_EQ(late["scheduledEndDateTime"]["dateTime"], "9999-12-31T23:59:59");
}

TEST(AutoReplyRules, ReadingTheProvidersSettings) {
  // Graph: anything but "disabled" is on; dates only when scheduled; "none" reads as not contacts only.
  EXPECT_EQ(from_graph(Json::parse(R"({"status":"alwaysEnabled","externalAudience":"none","externalReplyMessage":"Away",
      "scheduledStartDateTime":{"dateTime":"2030-01-01T08:00:00","timeZone":"UTC"}})")),
            (AutoReply{.on = true, .message = "Away"}));
  // A status that is not a string reads as off, and a message that is not a string leaves the
  // default, while the valid audience beside them is still used.
  EXPECT_EQ(from_graph(Json::parse(R"({"status":5,"externalAudience":"contactsOnly","externalReplyMessage":7})")),
            (AutoReply{.on = false, .contacts_only = true}));
  EXPECT_EQ(from_graph(Json(nullptr)), AutoReply{});
  // from_graph cannot express "none" in an AutoReply, so this separate question keeps it from
  // being lost; to_graph takes the answer as its flag.
  EXPECT_TRUE(answers_no_outside_sender(Json::parse(R"({"externalAudience":"none"})")));

  // Gmail.
  EXPECT_EQ(from_vacation(Json::parse(R"({"enableAutoReply":true,"responseSubject":"Out","responseBodyPlainText":"Away",
      "startTime":"1700000000999","endTime":"later","restrictToContacts":true})")),
            (AutoReply{.on = true, .subject = "Out", .message = "Away", .starts = 1'700'000'000, .contacts_only = true}));
  // Only real JSON booleans count: the text "true" and the number 1 both leave the defaults.
  EXPECT_EQ(from_vacation(Json::parse(R"({"enableAutoReply":"true","restrictToContacts":1})")), AutoReply{});
  // The second argument becomes restrictToDomain, which AutoReply has no member for. A start that
  // is not set leaves startTime out altogether, whereas the false contact limit is written.
  EXPECT_EQ(to_vacation({.on = true, .subject = "Out", .message = "Away", .ends = 1'700'000'000}, true),
            Json::parse(R"({"enableAutoReply":true,"responseSubject":"Out","responseBodyPlainText":"Away",
                "restrictToContacts":false,"restrictToDomain":true,"endTime":"1700000000000"})"));
  EXPECT_TRUE(restricts_to_domain(Json::parse(R"({"restrictToDomain":true})")));
  // Text does not count as true, so a malformed setting reads as no restriction.
  EXPECT_FALSE(restricts_to_domain(Json::parse(R"({"restrictToDomain":"yes"})")));
  EXPECT_FALSE(restricts_to_domain(Json(nullptr)));
}

}  // namespace
}  // namespace velmio::autoreply
