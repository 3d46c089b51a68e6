// The calendar's pure helpers: repeat choices, references against a base, registrable domains,
// the user's own answer and this computer's zone name read from TZ.
#include "calendar/calendar.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmio {
namespace {

// Success and having a rule are separate things: rule_for returns a result that may hold an empty
// optional. A missing choice, "" and "none" succeed without a rule, while an unknown word, a
// capital or a leading space is an error.
TEST(CalendarHelpers, RepeatChoicesAreComparedExactly) {
  struct Case {
    std::optional<std::string> repeat;
    std::optional<std::string> rule;
    bool refused;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false}, {"", std::nullopt, false},
      {"none", std::nullopt, false},       {"daily", "FREQ=DAILY", false},
      {"weekly", "FREQ=WEEKLY", false},    {"monthly", "FREQ=MONTHLY", false},
      {"yearly", "FREQ=YEARLY", false},    {"Weekly", std::nullopt, true},
      {" daily", std::nullopt, true},      {"hourly", std::nullopt, true},
  };
  for (const Case& c : cases) {
    auto rule = calendar::rule_for(c.repeat);
    if (c.refused) {
      ASSERT_FALSE(rule) << c.repeat.value_or("(none)");
      EXPECT_EQ(rule.error().text(), "Bad request.");
    } else {
      ASSERT_TRUE(rule) << c.repeat.value_or("(none)");
      EXPECT_EQ(*rule, c.rule) << c.repeat.value_or("(none)");
    }
  }
}

// White space around the reference is trimmed before it is resolved. When the base is no URL, or
// is empty, the trimmed reference comes back unresolved, so the result is not sure to be absolute.
TEST(CalendarHelpers, ReferencesResolveAgainstTheBase) {
  EXPECT_EQ(calendar::absolute("https://dav.example.com/one/", " /cal/two/ "), "https://dav.example.com/cal/two/");
  EXPECT_EQ(calendar::absolute("https://dav.example.com/one/", "two/"), "https://dav.example.com/one/two/");
  EXPECT_EQ(calendar::absolute("https://dav.example.com/one/", "https://other.example/x"), "https://other.example/x");
  EXPECT_EQ(calendar::absolute("not a url", " /cal/two/ "), "/cal/two/");
  EXPECT_EQ(calendar::absolute("", "\t/cal/\n"), "/cal/");
}

TEST(CalendarHelpers, RegistrableDomains) {
  // Usually the last two labels, but three under a country's shared suffix: mail.shop.co.uk gives
  // shop.co.uk. A name with nothing left to cut, such as localhost or co.uk, comes back whole.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"mail.shop.co.uk", "shop.co.uk"},   {"a.b.shop.com.au", "shop.com.au"}, {"imap.mail.example.com", "example.com"},
      {"caldav.host.test", "host.test"},   {"example.com", "example.com"},     {"localhost", "localhost"},
      {"x.ac.jp", "x.ac.jp"},              {"mail.example.de", "example.de"},   {"co.uk", "co.uk"},
  };
  for (const auto& [domain, owned] : cases) EXPECT_EQ(calendar::owned_domain(domain), owned) << domain;
}

TEST(CalendarHelpers, MyStatusIsTheMainAddressesAnswer) {
  Account me;
  me.email = "Me@Example.com";
  ics::IcsEvent e;
  // The alias comes first and must be passed over. Two entries then match the account's address
  // when case is ignored, and the earlier one, ACCEPTED, decides.
  e.attendees = {{"alias@example.com", "", "DECLINED"}, {"me@example.COM", "Me", "ACCEPTED"},
                 {"me@example.com", "", "TENTATIVE"}};
  EXPECT_EQ(calendar::my_status_in(e, me), "ACCEPTED");
  // Only the alias is left, so there is no answer of the user's own, which reads as an empty
  // string rather than as NEEDS-ACTION.
  e.attendees.resize(1);
  EXPECT_EQ(calendar::my_status_in(e, me), "");
}

TEST(CalendarHelpers, WhoMaySpeakForAnOrganiser) {
  struct Case {
    const char* organiser;
    const char* sender;
    bool same;
  };
  // Sharing a registrable domain is enough for a company but not for a public mail service, where
  // it says nothing about who the sender is. The calendar services are the opposite case: their
  // domain differs from the organiser's and they are still accepted. An empty sender matches
  // nobody.
  const Case cases[] = {
      {"Ann@Example.ORG", "ann@example.org", true},                  // the same address, other case
      {"ann@example.org", "bob@example.org", true},                  // a colleague at the company
      {"ann@example.org", "bob@mail.example.org", true},             // a subdomain of the company
      {"ann@dept.example.co.uk", "bob@example.co.uk", true},         // registrable under a country
      {"ann@gmail.com", "bob@gmail.com", false},                     // two users of a public service
      {"ann@example.org", "calendar-notification@google.com", true},  // a calendar service speaks
      {"ann@example.org", "noreply@email.apple.com", true},
      {"ann@example.org", "bob@gmail.com", false},
      {"ann@example.org", "bob@example.net", false},
      {"ann@example.org", "tenant@contoso.onmicrosoft.com", false},  // anyone's tenant: no
      {"ann@example.org", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(calendar::same_sender(c.organiser, c.sender), c.same) << c.organiser << " / " << c.sender;
}

TEST(CalendarHelpers, ZoneNameFromTz) {
  const char* before = std::getenv("TZ");
  // Copied before the first setenv, since the pointer from getenv may dangle or show the new value
  // once the variable changes.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Europe/Berlin", "Europe/Berlin"}, {":America/New_York", "America/New_York"},
      {"Nowhere/Atlantis", std::nullopt}, {"CET-1CEST,M3.5.0,M10.5.0/3", std::nullopt},
  };
  // The test calls no tzset between cases, so the name has to follow the variable's present value.
  // A leading colon is dropped; a zone that does not exist and a POSIX rule string, which holds no
  // zone name, both give nullopt.
  for (const auto& [tz, name] : cases) {
    ::setenv("TZ", tz, 1);
    EXPECT_EQ(calendar::local_zone_name(), name) << tz;
  }
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // Central European time is one hour east in winter, two in summer.
  EXPECT_TRUE(calendar::local_offset() == 3600 || calendar::local_offset() == 7200);
  // TZ belongs to the whole process, so later tests would see Berlin if it stayed. The checks
  // above are EXPECTs, which do not leave the function, so this runs after a failed one too. A
  // variable that was unset is removed again, not set to an empty string.
  if (saved) ::setenv("TZ", saved->c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace velmio
