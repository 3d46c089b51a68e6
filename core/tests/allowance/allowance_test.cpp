// What AI requests cost and how they are recorded, on an engine over the encrypted store file with
// a fixed clock, and the gate before requests on a host's included key, with a scripted host whose
// permit a test can hold open while another request arrives.
#include "allowance/allowance.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/engine.h"
#include "engine/seams.h"
#include "services/ai_service.h"
#include "services/host.h"
#include "services/included_ai.h"
#include "services/services.h"
#include "store/ai_usage.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "sync/sync.h"

namespace velmio {
namespace {

using testing::kKeyA;
using testing::ok;
using testing::sql;
using testing::sql_value;

constexpr std::int64_t kMarch4 = 1'772'582'400;  // 2026-03-04 00:00 UTC
// The estimate is a fixed output part plus the input: 40,000 + 2 × (2 / 3 + 1) with whole-number
// division gives 40,002, over a million 0.040002.
constexpr double kSonnetSmall = 0.040002;         // rough_cost of a sonnet model, size 2

// The host's included key as a test scripts it: every permit is recorded; `answer` decides it.
class ScriptedIncluded : public IncludedAi {
 public:
  struct Asked {
    bool smart;
    double month;
    double today;
  };

  std::optional<std::string> key() override { return key_value; }
  // The call is recorded before the answer is known, so refused requests show up too. The lock is
  // released before answer runs: a test may block inside answer, and asked() must stay usable from
  // another thread meanwhile.
  Result<bool> permit(bool smart_asked, double month, double today) override {
    {
      std::lock_guard lock(mutex_);
      asked_.push_back({smart_asked, month, today});
    }
    return answer ? answer(smart_asked) : Result<bool>(smart_asked);
  }
  // Returns a copy made under the lock, so a caller can go through it while further permits
  // arrive.
  std::vector<Asked> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  std::optional<std::string> key_value = "included-key";
  std::function<Result<bool>(bool smart)> answer;

 private:
  mutable std::mutex mutex_;
  std::vector<Asked> asked_;
};

// Counts the statements the store's writer starts while it lives.
class StatementCount {
 public:
  // SQLite keeps the address of count_ as the callback's context, so the object must stay where it
  // is until the destructor has removed the hook.
  explicit StatementCount(const Store& store) : store_(store) {
    sqlite3_trace_v2(store_.db()->raw(), SQLITE_TRACE_STMT, &StatementCount::seen, &count_);
  }
  // An empty event mask with a null callback turns tracing off. Without this the connection would
  // go on writing to a counter that no longer exists.
  ~StatementCount() { sqlite3_trace_v2(store_.db()->raw(), 0, nullptr, nullptr); }
  int count() const { return count_.load(); }

 private:
  static int seen(unsigned, void* count, void*, void*) {
    static_cast<std::atomic<int>*>(count)->fetch_add(1);
    return 0;
  }
  const Store& store_;
  std::atomic<int> count_{0};
};

// A test calls start() first; engine is null until then. The clock and the host's key belong to
// the fixture, so tests can change them while the engine is running.
class AllowanceTest : public ::testing::Test {
 protected:
  // An engine over a new encrypted store file, with the included key when `included` is set.
  void start(std::shared_ptr<ScriptedIncluded> with = nullptr) {
    included = std::move(with);
    auto opened = Store::open_with_key(dir / "mail.db", kKeyA);
    // A failed ASSERT returns from start() alone, not from the test that called it.
    ASSERT_TRUE(opened) << opened.error().message();
    Host host;
    host.included_ai = included;
    Seams seams;
    // The clock reads now on every call, so assigning to now moves the engine's time without a
    // restart.
    seams.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); };
    engine = std::make_unique<Engine>(std::move(*opened), secrets, std::move(host), sync::Limits{}, std::move(seams));
  }
  Services services() { return engine->services(); }
  const Store& store() const { return engine->store(); }
  std::int64_t count(std::string_view query) const { return sql_value<std::int64_t>(store(), query); }

  testing::TempDir dir{"velmio-allowance"};
  std::shared_ptr<testing::MemorySecretStore> secrets = std::make_shared<testing::MemorySecretStore>();
  std::shared_ptr<ScriptedIncluded> included;
  // One hour into March 4, which is the 1772586000 the recorded rows are checked against.
  std::atomic<std::int64_t> now{kMarch4 + 3'600};
  // Declared last and so destroyed first: the engine closes its store before the temporary folder
  // goes, and its clock, which reads now through the fixture, is gone before now is.
  std::unique_ptr<Engine> engine;
};

// ---- prices

TEST(AllowancePrices, FamilyRatesAndTheFourCounts) {
  // Rates are dollars per million tokens, with the counts in the order input, output, cache read,
  // cache write. A cache read costs a tenth of the input rate and a cache write one and a quarter
  // times it: 0.2 and 2.5 for sonnet's 2.
  struct Case {
    std::string_view model;
    TokenUsage usage;
    double dollars;
  };
  const Case cases[] = {
      {"claude-opus-4", {1'000'000, 0, 0, 0}, 4},
      {"claude-opus-4", {0, 1'000'000, 0, 0}, 20},
      {"claude-sonnet-4", {0, 0, 1'000'000, 0}, 0.2},
      {"claude-sonnet-4", {0, 0, 0, 1'000'000}, 2.5},
      {"claude-haiku-3", {1'000'000, 1'000'000, 0, 0}, 0.6},
      {"x-opus-haiku", {1'000'000, 0, 0, 0}, 4},  // the first family in the table's order
      {"haiku-sonnet", {1'000'000, 0, 0, 0}, 2},
      {"SONNET", {1'000'000, 1'000'000, 1'000'000, 1'000'000}, 0},
      {"gpt-4o", {1'000'000, 1'000'000, 0, 0}, 0},
      {"", {}, 0},
      {"claude-sonnet-4", {1'000, 200, 10'000, 4'000}, (2 * (1'000 + 1'000 + 5'000) + 10 * 200) / 1e6},
  };
  // In the mixed case 10,000 cache reads weigh as 1,000 input tokens and 4,000 cache writes as
  // 5,000, so 2 × 7,000 + 10 × 200 = 16,000, or 0.016 dollars. Family names match in small
  // letters, and a model of no known family costs 0.
  for (const Case& c : cases) EXPECT_NEAR(allowance::cost_of(c.usage, c.model), c.dollars, 1e-12) << c.model;
}

TEST(AllowancePrices, RoughCostOfARequestNotYetSent) {
  EXPECT_NEAR(allowance::rough_cost("claude-sonnet-4", 2), kSonnetSmall, 1e-12);
  EXPECT_NEAR(allowance::rough_cost("claude-sonnet-4", 5), (40'000 + 2 * 2) / 1e6, 1e-12);  // 5 / 3 is 1
  // The input estimate is size / 3 + 1 tokens, here 1,001 at opus's rate of 4. The fixed part is
  // 4,000 output tokens at the family's rate, 80,000 for opus and 2,000 for haiku. The added 1
  // means even size 0 costs a little.
  EXPECT_NEAR(allowance::rough_cost("claude-opus-4", 3'000), (80'000 + 4 * 1'001) / 1e6, 1e-12);
  EXPECT_NEAR(allowance::rough_cost("claude-haiku", 0), (2'000 + 0.1) / 1e6, 1e-12);
  EXPECT_EQ(allowance::rough_cost("local", 1'000'000), 0);
  // The largest possible size must still give a finite number, because the result goes into a
  // running sum that an infinity would spoil for good.
  EXPECT_TRUE(std::isfinite(allowance::rough_cost("claude-opus-4", UINT64_MAX)));
}

// ---- recording

TEST_F(AllowanceTest, ARequestIsRecordedInTheDayTotalsAndAsARow) {
  start();
  // One call writes to two places: the totals of the day, which the usage figures come from, and a
  // row of its own in ai_requests.
  allowance::note_ai_usage(services(), {1'000, 200, 10'000, 4'000}, "claude-sonnet-4", false);
  const double dollars = (2 * (1'000 + 1'000 + 5'000) + 10 * 200) / 1e6;
  // The day's input total takes in the cache counts: 1,000 + 10,000 + 4,000 = 15,000. The row
  // checked below keeps the four counts apart.
  EXPECT_EQ(ok(store::ai_usage(store(), "2026-03-04")), (store::AiUsage{15'000, 200, 1}));
  EXPECT_NEAR(ok(store::ai_dollars(store(), "2026-03")), dollars, 1e-12);
  EXPECT_EQ(count("SELECT count(*) FROM ai_requests WHERE at = 1772586000 AND day = '2026-03-04' AND "
                  "model = 'claude-sonnet-4' AND input = 1000 AND output = 200 AND cache_read = 10000 AND "
                  "cache_write = 4000 AND included = 0"),
            1);

  // An AI program's request: no model, no tokens, no cost, but one more call of the day.
  allowance::note_ai_usage(services(), {}, "", false);
  EXPECT_EQ(ok(store::ai_usage(store(), "2026-03-04")), (store::AiUsage{15'000, 200, 2}));
  EXPECT_NEAR(ok(store::ai_dollars(store(), "2026-03")), dollars, 1e-12);
  EXPECT_EQ(count("SELECT count(*) FROM ai_requests WHERE model = '' AND input = 0 AND output = 0 AND "
                  "cache_read = 0 AND cache_write = 0 AND dollars = 0 AND included = 0"),
            1);
}

TEST_F(AllowanceTest, ARequestJustAfterMidnightEastOfUtcCountsOnTheUtcDay) {
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  // This instant is 59,400 seconds into February 28 in UTC, while Tokyo, nine hours ahead, is
  // already on March 1. A day taken from local time would land in the wrong month as well as on
  // the wrong day.
  now = 1'772'296'200;  // 2026-03-01 00:30 in Tokyo, 2026-02-28 15:30 UTC
  start();
  allowance::note_ai_usage(services(), {10, 1, 0, 0}, "claude-haiku", true);
  ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(ok(store::ai_usage(store(), "2026-02-28")).calls, 1);
  // A shorter text sums every day that begins with it, so "2026-03" asks for the whole month.
  EXPECT_EQ(ok(store::ai_usage(store(), "2026-03")).calls, 0);
  EXPECT_EQ(count("SELECT count(*) FROM ai_requests WHERE day = '2026-02-28'"), 1);
}

// A total that was read, added to and written back in separate steps would lose updates here and
// end below the 200 calls expected.
TEST_F(AllowanceTest, RecordingOnEightThreadsAtOnceAddsUpExactly) {
  start();
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < kEach; ++i) allowance::note_ai_usage(services(), {100, 10, 20, 0}, "claude-opus", true);
    });
  }
  for (auto& t : threads) t.join();
  constexpr int kAll = kThreads * kEach;
  // Each request adds 100 input and 20 cache read tokens, 120 in all, so 200 of them make 24,000
  // in, 2,000 out and 200 calls.
  EXPECT_EQ(ok(store::ai_usage(store(), "2026-03")), (store::AiUsage{120 * kAll, 10 * kAll, kAll}));
  const double each = (4 * (100 + 2.0) + 20 * 10) / 1e6;
  // The cost of one is (4 × 102 + 200) / 1,000,000 = 0.000608 dollars, 0.1216 for all. The
  // tolerance is wider than elsewhere since 200 floating-point additions gather rounding errors.
  EXPECT_NEAR(ok(store::ai_dollars(store(), "2026-03")), each * kAll, 1e-9);
  EXPECT_NEAR(ok(store::included_dollars(store(), "2026-03-04")), each * kAll, 1e-9);
  EXPECT_EQ(count("SELECT count(*) FROM ai_requests"), kAll);
}

TEST_F(AllowanceTest, AStoreThatRefusesItsWritesLeavesRecordingSilent) {
  start();
  // The day totals refuse: the request row is still written.
  sql(store(), "CREATE TEMP TRIGGER refuse_usage BEFORE INSERT ON main.ai_usage BEGIN SELECT RAISE(ABORT, 'no'); END");
  // Totals and row are written independently: the trigger aborts the first insert, and the second
  // must neither be skipped nor rolled back with it.
  allowance::note_ai_usage(services(), {1, 1, 0, 0}, "claude-opus", false);
  EXPECT_EQ(count("SELECT count(*) FROM ai_usage"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM ai_requests"), 1);
  // Both refuse: nothing is recorded and nothing is raised.
  sql(store(), "CREATE TEMP TRIGGER refuse_rows BEFORE INSERT ON main.ai_requests BEGIN SELECT RAISE(ABORT, 'no'); END");
  allowance::note_ai_usage(services(), {1, 1, 0, 0}, "claude-opus", false);
  EXPECT_EQ(count("SELECT count(*) FROM ai_requests"), 1);
}

// ---- the included key

TEST_F(AllowanceTest, WithoutAnIncludedKeyNothingIsRestrictedOrRead) {
  // Users without an included key should pay nothing for the gate, so this checks for zero
  // statements, zero secret reads and zero model lookups, not just for the right result.
  start();
  EXPECT_EQ(allowance::included_key(services()), std::nullopt);
  const int reads_before = secrets->reads;
  EXPECT_FALSE(allowance::on_included_ai(services()));
  int models_asked = 0;
  const allowance::ModelFor model_for = [&](bool) {
    ++models_asked;
    return std::string("claude-opus");
  };
  StatementCount statements(store());
  for (bool smart : {true, false}) {
    auto gated = allowance::included_gate(services(), smart, model_for, 10'000);
    ASSERT_TRUE(gated);
    // The wish for the smart model is passed through untouched, and the Held that comes back is
    // empty, so dropping it changes no reservation.
    EXPECT_EQ(gated->smart, smart);
    EXPECT_EQ(gated->held.dollars(), 0);
  }
  EXPECT_EQ(statements.count(), 0);
  EXPECT_EQ(secrets->reads, reads_before);
  EXPECT_EQ(models_asked, 0);
  EXPECT_EQ(services().ai.reserved(), 0);
}

TEST_F(AllowanceTest, TheIncludedKeyIsUsedOnlyWithoutAProgramOrAKeyOfTheUsers) {
  start(std::make_shared<ScriptedIncluded>());
  EXPECT_EQ(allowance::included_key(services()), "included-key");
  // The key stays unset for all the cases below, yet some of them expect true: on_included_ai goes
  // by the host having an included_ai and by the user's own choices, not by what key() returns.
  included->key_value.reset();
  EXPECT_EQ(allowance::included_key(services()), std::nullopt);

  struct Case {
    std::optional<std::string_view> via;
    bool user_key;
    bool failing_secrets;
    bool on_included;
  };
  // Only a program chosen in ai_via or a readable key of the user's turns the included AI off;
  // "api_key" is not a program. In the last case the user's key exists but cannot be read, which
  // counts as having none.
  const Case cases[] = {
      {std::nullopt, false, false, true},  {"api_key", false, false, true},  {"codex", false, false, false},
      {"claude_code", false, false, false}, {std::nullopt, true, false, false}, {std::nullopt, true, true, true},
  };
  for (const Case& c : cases) {
    // Setting and secrets carry over between rounds unless cleared, and a leftover "claude_code"
    // would decide the next case.
    sql(store(), "DELETE FROM settings WHERE key = 'ai_via'");
    if (c.via) testing::put_setting(store(), "ai_via", *c.via);
    secrets->items.clear();
    if (c.user_key) secrets->items["ai-key"] = "sk-user";
    secrets->fail_reads = c.failing_secrets;
    EXPECT_EQ(allowance::on_included_ai(services()), c.on_included) << c.via.value_or("-") << " " << c.user_key;
  }
  secrets->fail_reads = false;
  // A setting that cannot be read counts as no program chosen.
  sql(store(), "DROP TABLE settings");
  secrets->items.clear();
  EXPECT_TRUE(allowance::on_included_ai(services()));
}

TEST_F(AllowanceTest, TheMonthAndTheDaySumTheIncludedRequests) {
  start(std::make_shared<ScriptedIncluded>());
  const std::int64_t jan31 = 1'769'817'600;  // 2026-01-31 00:00 UTC
  // All four rows carry the same time and differ in their day text, so the sums must go by the
  // day. For January 31 the month is 1 + 2 = 3 and the day 2; the 50 was not on the included key
  // and the 8 belongs to December.
  ASSERT_TRUE(store::note_ai_request(store(), jan31, "2026-01-01", "m", {}, true, 1));
  ASSERT_TRUE(store::note_ai_request(store(), jan31, "2026-01-31", "m", {}, true, 2));
  ASSERT_TRUE(store::note_ai_request(store(), jan31, "2026-01-31", "m", {}, false, 50));
  ASSERT_TRUE(store::note_ai_request(store(), jan31, "2025-12-31", "m", {}, true, 8));
  // The last second of January 31. One second later both sums start again from zero.
  now = jan31 + 86'399;
  EXPECT_EQ(ok(allowance::included_ai_spent(services())), (std::pair{3.0, 2.0}));
  now = jan31 + 86'400;  // the first of February starts again
  EXPECT_EQ(ok(allowance::included_ai_spent(services())), (std::pair{0.0, 0.0}));
  ASSERT_TRUE(store::note_ai_request(store(), now, "2026-02-01", "m", {}, true, 0.5));
  EXPECT_EQ(ok(allowance::included_ai_spent(services())), (std::pair{0.5, 0.5}));
}

// Follows two overlapping requests through the gate. What the host is told is always recorded
// spending plus the estimates still held, so requests under way cannot be overlooked.
TEST_F(AllowanceTest, AGatedRequestIsReservedUntilItsHeldDropsAndThenCountedAsRecorded) {
  start(std::make_shared<ScriptedIncluded>());
  ASSERT_TRUE(store::note_ai_request(store(), now, "2026-03-01", "m", {}, true, 1));
  ASSERT_TRUE(store::note_ai_request(store(), now, "2026-03-04", "m", {}, true, 0.5));
  const allowance::ModelFor sonnet = [](bool) { return std::string("claude-sonnet"); };

  auto first = allowance::included_gate(services(), true, sonnet, 2);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->smart);
  EXPECT_NEAR(first->held.dollars(), kSonnetSmall, 1e-12);
  EXPECT_NEAR(services().ai.reserved(), kSonnetSmall, 1e-12);

  // The second sees the first's estimate in both sums.
  auto second = allowance::included_gate(services(), false, sonnet, 2);
  ASSERT_TRUE(second);
  ASSERT_EQ(included->asked().size(), 2u);
  // No estimate was held yet, so the first request saw recorded spending alone: 1 + 0.5 for the
  // month and 0.5 for today.
  EXPECT_EQ(included->asked()[0].month, 1.5);
  EXPECT_EQ(included->asked()[0].today, 0.5);
  EXPECT_FALSE(included->asked()[1].smart);
  EXPECT_NEAR(included->asked()[1].month, 1.5 + kSonnetSmall, 1e-12);
  EXPECT_NEAR(included->asked()[1].today, 0.5 + kSonnetSmall, 1e-12);
  EXPECT_NEAR(services().ai.reserved(), 2 * kSonnetSmall, 1e-12);

  // The first finishes: its recorded cost replaces its estimate.
  allowance::note_ai_usage(services(), {0, 1'000, 0, 0}, "claude-sonnet", true);  // 0.01 dollars
  // Overwriting the result with an error destroys the Held inside it, which gives the estimate
  // back. The cost was recorded just before, so there is no moment at which the request is missing
  // from both sums.
  first = tl::unexpected(CoreError::invalid("dropped"));
  EXPECT_NEAR(services().ai.reserved(), kSonnetSmall, 1e-12);
  second = tl::unexpected(CoreError::invalid("dropped"));
  EXPECT_EQ(services().ai.reserved(), 0);
  // The result is a temporary, so its own reservation is gone by the end of this statement. The
  // sums it showed the host are 1.5 + 0.01 and 0.5 + 0.01, with no trace of the estimates.
  ASSERT_TRUE(allowance::included_gate(services(), true, sonnet, 2));
  EXPECT_NEAR(included->asked()[2].month, 1.51, 1e-12);
  EXPECT_NEAR(included->asked()[2].today, 0.51, 1e-12);
}

TEST_F(AllowanceTest, TheHostsRefusalComesBackUnchangedWithNothingReserved) {
  start(std::make_shared<ScriptedIncluded>());
  included->answer = [](bool) -> Result<bool> { return fail(CoreError::ai("plan_spent", "You've used this month's AI.")); };
  bool model_asked = false;
  auto gated = allowance::included_gate(
      services(), true,
      [&](bool) {
        model_asked = true;
        return std::string("claude-opus");
      },
      100);
  ASSERT_FALSE(gated);
  EXPECT_EQ(gated.error().kind(), CoreError::Kind::Ai);
  EXPECT_EQ(gated.error().code(), "plan_spent");
  EXPECT_EQ(gated.error().message(), "You've used this month's AI.");
  // The model is looked up after the host has agreed, since its answer decides between smart and
  // fast. A refusal therefore ends before any estimate exists.
  EXPECT_FALSE(model_asked);
  EXPECT_EQ(services().ai.reserved(), 0);
}

TEST_F(AllowanceTest, ADowngradedRequestIsEstimatedOnTheFastModel) {
  start(std::make_shared<ScriptedIncluded>());
  // False here is a permit, not a refusal: the request may go ahead, but on the fast model.
  included->answer = [](bool) -> Result<bool> { return false; };
  std::vector<bool> models_asked;
  const allowance::ModelFor model_for = [&](bool smart) {
    models_asked.push_back(smart);
    return std::string(smart ? "claude-opus" : "claude-haiku");
  };
  auto gated = allowance::included_gate(services(), true, model_for, 3'000);
  ASSERT_TRUE(gated);
  EXPECT_FALSE(gated->smart);
  EXPECT_EQ(models_asked, std::vector<bool>{false});
  EXPECT_NEAR(gated->held.dollars(), allowance::rough_cost("claude-haiku", 3'000), 1e-15);
  // Haiku's fixed 2,000 plus 0.1 × 1,001 comes to 2,100.1, or 0.0021001 dollars. An estimate made
  // for the model first asked for would be 0.084004, about forty times as much.
  EXPECT_NEAR(services().ai.reserved(), (2'000 + 0.1 * 1'001) / 1e6, 1e-15);
}

TEST_F(AllowanceTest, AStoreErrorWhileSummingFailsTheGateWithNothingReserved) {
  start(std::make_shared<ScriptedIncluded>());
  sql(store(), "DROP TABLE ai_requests");
  auto gated = allowance::included_gate(services(), true, [](bool) { return std::string("claude-opus"); }, 10);
  ASSERT_FALSE(gated);
  EXPECT_EQ(gated.error().kind(), CoreError::Kind::Db);
  // The sums are read before the host is asked, and a failure there stops the gate. The host is
  // not asked to decide on spending that is unknown.
  EXPECT_TRUE(included->asked().empty());
  EXPECT_EQ(services().ai.reserved(), 0);
}

// Without one-at-a-time passage, two requests could both read the sums before either had reserved,
// and both be permitted on the same remaining money.
TEST_F(AllowanceTest, ARequestArrivingWhileAnotherIsInsideTheGateWaitsAndSeesItsEstimate) {
  start(std::make_shared<ScriptedIncluded>());
  std::promise<void> first_inside;
  std::promise<void> let_first_go;
  std::shared_future<void> first_may_go = let_first_go.get_future().share();
  std::promise<void> second_inside;
  std::atomic<int> calls{0};
  included->answer = [&](bool smart) -> Result<bool> {
    // The first caller reports that it is inside and then blocks until the test releases it; the
    // next one just reports its arrival.
    if (calls.fetch_add(1) == 0) {
      first_inside.set_value();
      first_may_go.wait();
    } else {
      second_inside.set_value();
    }
    return smart;
  };
  const allowance::ModelFor sonnet = [](bool) { return std::string("claude-sonnet"); };

  std::optional<allowance::Held> first_held;
  std::thread first([&] {
    auto gated = allowance::included_gate(services(), true, sonnet, 2);
    ASSERT_TRUE(gated);
    // Moving the Held out keeps the reservation alive after the thread's result is gone. Otherwise
    // the second request might find the estimate already given back.
    first_held = std::move(gated->held);
  });
  // The second thread starts after the first is known to be inside the host's permit, which fixes
  // the order of the recorded calls.
  first_inside.get_future().wait();
  std::optional<allowance::Held> second_held;
  std::thread second([&] {
    auto gated = allowance::included_gate(services(), true, sonnet, 2);
    ASSERT_TRUE(gated);
    second_held = std::move(gated->held);
  });
  auto second_seen = second_inside.get_future();
  // A ready future here would mean the second request reached the host early. The time limit is
  // needed because the expected outcome is that nothing happens.
  EXPECT_EQ(second_seen.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the second request passed the host while the first was still inside the gate";
  let_first_go.set_value();
  second_seen.wait();
  first.join();
  second.join();
  const auto asked = included->asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].month, 0);
  EXPECT_NEAR(asked[1].month, kSonnetSmall, 1e-12);
  EXPECT_NEAR(asked[1].today, kSonnetSmall, 1e-12);

  // Dropped on other threads, the reservations go back to 0.
  std::thread([&] { first_held.reset(); }).join();
  std::thread([&] { second_held.reset(); }).join();
  EXPECT_EQ(services().ai.reserved(), 0);
}

TEST(AllowanceHeld, GivesBackItsAmountOnceAndNeverBelowZero) {
  AiService ai;
  // A Held does not reserve; it takes charge of giving back an amount reserved elsewhere. Giving
  // back 0.04 when 0.01 is reserved stops at 0.
  ai.allowance().reserve(0.01);
  { allowance::Held held(ai, 0.04); }
  EXPECT_EQ(ai.reserved(), 0);

  ai.allowance().reserve(0.5);
  {
    allowance::Held held(ai, 0.25);
    allowance::Held moved(std::move(held));
    EXPECT_EQ(held.dollars(), 0);  // NOLINT(bugprone-use-after-move): a moved Held is empty
    allowance::Held assigned;
    assigned = std::move(moved);
    // Two moves have passed the 0.25 along without giving any of it back. The amounts are powers
    // of two, so these sums are exact and can be compared with EXPECT_EQ.
    EXPECT_EQ(ai.reserved(), 0.5);
  }
  EXPECT_EQ(ai.reserved(), 0.25);
  {
    allowance::Held a(ai, 0.125);
    allowance::Held b(ai, 0.125);
    // Of the 0.25 still reserved, a returns its own 0.125 at the assignment, leaving 0.125. At the
    // end of the block a returns what it took from b, while the emptied b returns nothing, and the
    // sum reaches 0.
    a = std::move(b);  // a gives back its own amount and takes b's
    EXPECT_EQ(ai.reserved(), 0.125);
  }
  EXPECT_EQ(ai.reserved(), 0);
}

}  // namespace
}  // namespace velmio
