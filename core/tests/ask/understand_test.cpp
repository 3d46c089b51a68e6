// Questions with their people found, and "search_understand" through Engine::call, over an
// in-memory store holding saved people and mail, with the engine's clock pinned: the typed
// answer and when it is given, the kept words, "from" and the range, the summary, the offset
// rules and the argument record; a store failure passed on.
#include "ask/understand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/civil.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "search/search.h"
#include "services/host.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using Strings = std::vector<std::string>;
using testing::add_folder;
using testing::add_message;
using testing::MessageRow;

// Wednesday 13 March 2024, 12:00 UTC.
constexpr std::int64_t kNow = 1'710'331'200;

// Gives the Unix second at which a date begins in UTC: days since 1970 times 86,400. Expected
// ranges are built from it, and a local midnight is written as this value plus or minus the
// offset.
constexpr std::int64_t day(std::int64_t y, std::int64_t m, std::int64_t d) {
  return civil::days_from_civil(y, m, d) * 86'400;
}

// Fixture that builds a new engine for each test, so one test can drop a table without touching
// the next. The saved person covers lookup by name, and the two mails cover lookup by domain.
class Understanding : public ::testing::Test {
 protected:
  // Throws on a failed open because gtest's ASSERT macros cannot be used in a constructor. The
  // account and inbox are added while the store is still a local; once it is moved into the
  // engine, it is reached only through store().
  Understanding() {
    auto store = Store::open_in_memory();
    if (!store) throw std::runtime_error(store.error().message());
    const std::int64_t account = testing::add_account(*store, "me@example.com");
    inbox_ = add_folder(*store, account, "INBOX", "inbox");
    Seams seams;
    // Relative words such as "yesterday" are resolved against this clock, not against the "today"
    // argument, so the expected dates hold on whatever day the tests run.
    seams.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
    engine_ = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>(), Host{},
                                       sync::Limits{}, std::move(seams));
    ok("person_save", Json{{"name", "Anna Berg"}, {"emails", {"anna@acme.test", "anna.b@home.test"}}});
    // A company known only by the domain its mail comes from.
    mail_from("billing@globex.com", "Billing");
    mail_from("news@globex.com", "Newsletter");
  }

  const Store& store() const { return engine_->store(); }
  Result<Json> call(std::string_view name, Json args) { return engine_->call(name, std::move(args)); }
  // Uses EXPECT rather than ASSERT because it returns a value. A failed call is recorded and
  // yields a null Json, so the test runs on; the error is read only when the check fails.
  Json ok(std::string_view name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message();
    return r ? *r : Json{};
  }
  Json understood(std::string_view text, std::int64_t offset = 0) {
    return ok("search_understand", Json{{"text", text}, {"today", "2024-03-13"}, {"utc_offset_minutes", offset}});
  }
  // Each call takes the next uid and derives the thread id from it, so no two mails share either.
  // It needs engine_ and inbox_ to be set already.
  void mail_from(const std::string& from, const std::string& name) {
    add_message(store(), MessageRow{.folder_id = inbox_, .uid = ++uid_, .thread_id = "t" + std::to_string(uid_),
                                    .from_name = name, .from_addr = from, .date = kNow - 100});
  }

  std::unique_ptr<Engine> engine_;
  std::int64_t inbox_ = 0;
  std::uint32_t uid_ = 0;
};

TEST_F(Understanding, PeopleFoundAndTheWordsOfThoseNotFound) {
  // Two names followed by thirty filler words, k1 to k30, enough to show that the pieces of an
  // unfound name are added after a long list and not cut off.
  std::string text = "from Anna and with Zed Quux about";
  for (int i = 1; i <= 30; ++i) text += " k" + std::to_string(i);
  auto u = ask::understand(store(), text, kNow, question::Zone{});
  ASSERT_TRUE(u) << u.error().message();
  ASSERT_EQ(u->question.names, (Strings{"Anna", "Zed Quux"}));
  ASSERT_EQ(u->people.size(), 2u);
  EXPECT_EQ(u->people[0].addresses, (Strings{"anna@acme.test", "anna.b@home.test"}));
  // A name nobody matches still has its entry, with both lists empty, so people[i] keeps matching
  // names[i].
  EXPECT_TRUE(u->people[1].addresses.empty() && u->people[1].domains.empty());
  // The 30 words the reader kept, then the pieces of the name nothing was found for.
  ASSERT_EQ(u->question.words.size(), 32u);
  EXPECT_EQ(u->question.words[29], "k30");
  // The pieces arrive here in lower case, while the name itself keeps its capitals in
  // question.names.
  EXPECT_EQ((Strings{u->question.words[30], u->question.words[31]}), (Strings{"zed", "quux"}));

  auto none = ask::understand(store(), "what happened", kNow, question::Zone{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->people.empty());
}

TEST_F(Understanding, AStoreFailureIsTheAnswer) {
  // With the table gone, looking up Anna must fail, and the call has to return that error rather
  // than a typed answer that would look like "nobody found".
  testing::sql(store(), "DROP TABLE people");
  auto r = call("search_understand", Json{{"text", "invoices from Anna"}, {"today", ""}, {"utc_offset_minutes", 0}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "db");
  // Search syntax is answered before anything is read.
  EXPECT_TRUE(call("search_understand", Json{{"text", "from:anna"}, {"today", ""}, {"utc_offset_minutes", 0}}));
}

struct Row {
  const char* name;
  const char* text;
  std::int64_t offset;
  // The typed answer: the sentence's own filters and no "summary" key.
  bool typed;
  // Compared only when typed is false, as are the fields below it; typed rows leave them empty.
  const char* summary;
  Strings words;
  Strings from;
  std::optional<std::int64_t> after, before;
};

TEST_F(Understanding, SearchSentences) {
  const Strings anna{"anna@acme.test", "anna.b@home.test"};
  // The pinned day is a Wednesday, so last week runs from Monday 4 March up to, but not including,
  // Monday 11 March. The summary names the last day inside the range, hence "10 Mar".
  const auto last_week = std::pair{day(2024, 3, 4), day(2024, 3, 11)};
  // In the -780 row, noon UTC on 13 March is 23:00 on 12 March local time, so yesterday is 11
  // March. Its local midnight falls at 13:00 UTC, which is why 13 hours are added to both ends.
  const Row rows[] = {
      {"search syntax: a colon", "from:anna invoices", 0, true, "", {}, {}, {}, {}},
      {"search syntax: a double quote", "invoices \"from Anna\" last week", 0, true, "", {}, {}, {}, {}},
      {"no time and nobody: typed, stop words kept", "invoices about the lease", 0, true, "", {}, {}, {}, {}},
      {"a name that resolves to nothing", "invoices from Nobody", 0, true, "", {}, {}, {}, {}},
      {"a person at two addresses and last week", "invoices from Anna last week", 0, false,
       "From Anna · 4 Mar – 10 Mar · 'invoices'", {"invoices"}, anna, last_week.first, last_week.second},
      {"one day gives one date", "emails from yesterday", 0, false, "12 Mar", {}, {}, day(2024, 3, 12),
       day(2024, 3, 13)},
      {"numbers kept without a time", "invoice 4711 from Anna", 0, false, "From Anna · 'invoice' · '4711'",
       {"invoice", "4711"}, anna, {}, {}},
      {"numbers dropped with a time", "invoice 4711 from Anna last week", 0, false,
       "From Anna · 4 Mar – 10 Mar · 'invoice'", {"invoice"}, anna, last_week.first, last_week.second},
      {"nobody found, but a time", "invoices from Nobody last week", 0, false,
       "4 Mar – 10 Mar · 'invoices' · 'Nobody'", {"invoices", "Nobody"}, {}, last_week.first, last_week.second},
      {"a company known by its domain", "invoices from Globex", 0, false, "From Globex · 'invoices'",
       {"invoices"}, {"globex.com"}, {}, {}},
      {"a possessive name piece", "Anna's invoices", 0, false, "From Anna · 'invoices'", {"invoices"}, anna, {}, {}},
      {"only after: no date part, date words and numbers still dropped",
       "invoices 2024 from Anna since monday", 0, false, "From Anna · 'invoices'", {"invoices"}, anna,
       day(2024, 3, 11), {}},
      {"no parts: an empty summary, still given", "emails since monday", 0, false, "", {}, {}, day(2024, 3, 11), {}},
      {"the caller's offset moves the day", "emails from yesterday", -780, false, "11 Mar", {}, {},
       day(2024, 3, 11) + 13 * 3'600, day(2024, 3, 12) + 13 * 3'600},
      {"a whole day east is UTC", "emails from yesterday", 1'440, false, "12 Mar", {}, {}, day(2024, 3, 12),
       day(2024, 3, 13)},
      {"a whole day west is UTC", "emails from yesterday", -1'440, false, "12 Mar", {}, {}, day(2024, 3, 12),
       day(2024, 3, 13)},
      {"2^62 minutes is UTC", "emails from yesterday", std::int64_t{1} << 62, false, "12 Mar", {}, {},
       day(2024, 3, 12), day(2024, 3, 13)},
      {"-2^63 minutes is UTC", "emails from yesterday", INT64_MIN, false, "12 Mar", {}, {}, day(2024, 3, 12),
       day(2024, 3, 13)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const Json got = understood(r.text, r.offset);
    EXPECT_EQ(got["used_ai"], false);
    if (r.typed) {
      // Compares the whole object, so a stray "summary" key would fail the row as surely as wrong
      // filters.
      EXPECT_EQ(got, (Json{{"used_ai", false}, {"filters", to_json(search::parse_plain(r.text))}}));
      continue;
    }
    // Fields not set here keep their defaults, so a filter the sentence did not ask for also fails
    // the comparison.
    SearchFilters want;
    want.words = r.words;
    want.from = r.from;
    want.after = r.after;
    want.before = r.before;
    EXPECT_EQ(got["filters"], to_json(want));
    // The fallback text separates a missing key from an empty summary, which one row expects.
    EXPECT_EQ(got.value("summary", "(none)"), r.summary);
  }
}

TEST_F(Understanding, ArgumentRecord) {
  // Turns acceptance into a plain word, so accepted and refused calls can be checked in the same
  // way.
  auto refusal = [&](Json args) {
    auto r = call("search_understand", std::move(args));
    return r ? std::string("accepted") : r.error().message();
  };
  // The first three calls each leave out one key, showing that all three are required; the fourth
  // has them all but gives a fractional offset.
  EXPECT_EQ(refusal(Json{{"text", "a b c"}, {"today", "2024-03-13"}}), "Bad request.");
  EXPECT_EQ(refusal(Json{{"text", "a b c"}, {"utc_offset_minutes", 0}}), "Bad request.");
  EXPECT_EQ(refusal(Json{{"today", ""}, {"utc_offset_minutes", 0}}), "Bad request.");
  EXPECT_EQ(refusal(Json{{"text", "a b c"}, {"today", ""}, {"utc_offset_minutes", 5.5}}), "Bad request.");
  EXPECT_EQ(refusal(Json{{"text", "a b c"}, {"today", "not a date"}, {"utc_offset_minutes", -300}}), "accepted")
      << "today is not read";
}

TEST(DayText, DayAndMonthInTheOffset) {
  EXPECT_EQ(ask::day_text(day(2024, 3, 3), 0), "3 Mar");
  // One second before midnight plus one minute is 00:00:59 on 1 January, so the offset carries the
  // date over the year's end.
  EXPECT_EQ(ask::day_text(day(2024, 12, 31) + 86'399, 1), "1 Jan");
  EXPECT_EQ(ask::day_text(day(2024, 1, 1), -1), "31 Dec");
  // Adding the 60 seconds of offset would overflow the integer; the expected result is empty text.
  EXPECT_EQ(ask::day_text(INT64_MAX, 1), "");
}

}  // namespace
}  // namespace velmio
