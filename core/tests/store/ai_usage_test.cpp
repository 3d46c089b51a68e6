// The AI cost ledger on the encrypted store file: the day totals add up (on several threads at
// once too), a month's sums read 0 when nothing matches and leave other months out, and request
// rows are kept for exactly 400 days.
#include "store/ai_usage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::kKeyA;
using testing::ok;
using testing::sql;
using testing::sql_value;

// Googletest builds a new fixture object for each test, so a test starts with an empty ledger in
// its own directory and can't see rows another test wrote.
class AiLedger : public ::testing::Test {
 protected:
  std::int64_t request_rows() const { return sql_value<std::int64_t>(store, "SELECT count(*) FROM ai_requests"); }

  // Must stay declared before store: members are built in this order and destroyed in reverse, so
  // the directory exists when the file is opened and outlives the open store.
  testing::TempDir dir{"velmio-ai-ledger"};
  // A failed open throws, because an initializer has to return a Store and can't use an ASSERT;
  // googletest reports the exception as a failed test.
  Store store = [this] {
    auto opened = Store::open_with_key(dir / "mail.db", kKeyA);
    if (!opened) throw std::runtime_error(opened.error().message());
    return std::move(*opened);
  }();
};

TEST_F(AiLedger, TheDaysFirstRequestMakesTheRowAndTheNextAddToIt) {
  ASSERT_TRUE(store::add_ai_usage(store, "2026-03-04", 100, 20, 0.5));
  EXPECT_EQ(ok(store::ai_usage(store, "2026-03-04")), (store::AiUsage{100, 20, 1}));
  // 0.5 and 0.25 are exact in binary, so the sum of 0.75 carries no rounding.
  ASSERT_TRUE(store::add_ai_usage(store, "2026-03-04", 7, 3, 0.25));
  EXPECT_EQ(ok(store::ai_usage(store, "2026-03-04")), (store::AiUsage{107, 23, 2}));
  EXPECT_DOUBLE_EQ(ok(store::ai_dollars(store, "2026-03-04")), 0.75);
  // One row after two calls shows that the second call updated the day's row and did not insert
  // another.
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT count(*) FROM ai_usage"), 1);
}

TEST_F(AiLedger, AMonthSumsItsOwnDaysOnlyAndNothingIsZero) {
  // An SQL SUM over no rows gives NULL, so an empty month has to be turned into zeros and must not
  // come back as an error.
  EXPECT_EQ(ok(store::ai_usage(store, "2026-03")), (store::AiUsage{0, 0, 0}));
  EXPECT_EQ(ok(store::ai_dollars(store, "2026-03")), 0.0);
  EXPECT_EQ(ok(store::included_dollars(store, "2026-03")), 0.0);

  // The neighbouring days carry amounts far above March's own, so a day leaking in from either
  // side would show at once in the expected 30, 3 and 2.
  ASSERT_TRUE(store::add_ai_usage(store, "2026-02-28", 1000, 1000, 4));  // last month
  ASSERT_TRUE(store::add_ai_usage(store, "2026-03-01", 10, 1, 1));
  ASSERT_TRUE(store::add_ai_usage(store, "2026-03-31", 20, 2, 2));
  ASSERT_TRUE(store::add_ai_usage(store, "2026-04-01", 1000, 1000, 8));  // next month
  EXPECT_EQ(ok(store::ai_usage(store, "2026-03")), (store::AiUsage{30, 3, 2}));
  EXPECT_DOUBLE_EQ(ok(store::ai_dollars(store, "2026-03")), 3.0);
  EXPECT_EQ(ok(store::ai_usage(store, "2026-05")), (store::AiUsage{0, 0, 0}));

  // The allowance sums the included requests only, of the month or of one day.
  const std::int64_t at = 1'772'323'200;  // 2026-03-01
  // All four rows share one timestamp and differ in day, so the sums below can only be right if
  // they select by the day text and not by the time.
  ASSERT_TRUE(store::note_ai_request(store, at, "2026-02-28", "m", {}, true, 9));
  ASSERT_TRUE(store::note_ai_request(store, at, "2026-03-01", "m", {}, true, 1.5));
  ASSERT_TRUE(store::note_ai_request(store, at, "2026-03-01", "m", {}, false, 100));
  ASSERT_TRUE(store::note_ai_request(store, at, "2026-03-02", "m", {}, true, 0.25));
  // 1.5 + 0.25; the 9 belongs to February and the 100 was not an included request.
  EXPECT_DOUBLE_EQ(ok(store::included_dollars(store, "2026-03")), 1.75);
  EXPECT_DOUBLE_EQ(ok(store::included_dollars(store, "2026-03-01")), 1.5);
}

TEST_F(AiLedger, APrefixIsBoundNeverWrittenIntoTheStatement) {
  ASSERT_TRUE(store::add_ai_usage(store, "2026-03-04", 1, 1, 1));
  // Pasted into the SQL, this text would close the quote and make the condition true for the row
  // added above; zeros show it was only compared as a value.
  EXPECT_EQ(ok(store::ai_usage(store, "' OR 1=1 --")), (store::AiUsage{0, 0, 0}));
  EXPECT_EQ(ok(store::ai_dollars(store, "x'")), 0.0);
}

TEST_F(AiLedger, RequestRowsStayExactly400Days) {
  const std::int64_t now = 1'800'000'000;
  ASSERT_EQ(store::kAiRequestKeptSeconds, 34'560'000);
  // One row sits exactly on the cutoff (400 * 86,400 = 34,560,000 seconds before now) and the
  // other a single second past it; the next noted request must delete only the second.
  sql(store, "INSERT INTO ai_requests (at, day, model, input, output, dollars, included) VALUES "
             "(?1, 'a', '', 0, 0, 0, 0), (?2, 'b', '', 0, 0, 0, 0)",
      now - 34'560'000, now - 34'560'001);
  // Four different counts, so that two swapped columns would fail the check below.
  const TokenUsage usage{1, 2, 3, 4};
  ASSERT_TRUE(store::note_ai_request(store, now, "2027-01-15", "claude-sonnet", usage, true, 0.5));
  EXPECT_EQ(request_rows(), 2);
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT count(*) FROM ai_requests WHERE day = 'a'"), 1);
  EXPECT_EQ(sql_value<std::int64_t>(store,
                                    "SELECT count(*) FROM ai_requests WHERE at = ?1 AND day = '2027-01-15' AND "
                                    "model = 'claude-sonnet' AND input = 1 AND output = 2 AND cache_read = 3 AND "
                                    "cache_write = 4 AND dollars = 0.5 AND included = 1",
                                    now),
            1);
  // A clock at the bottom of the range keeps every row instead of wrapping round.
  ASSERT_TRUE(store::note_ai_request(store, INT64_MIN, "x", "", {}, false, 0));
  // The row kept at the cutoff, the first noted request and this one. Subtracting 400 days from
  // INT64_MIN would overflow, and a wrapped cutoff would land in the far future and delete them.
  EXPECT_EQ(request_rows(), 3);
}

TEST_F(AiLedger, AFailedInsertIsReturnedAndNothingIsCleanedUp) {
  // Time 1 is far more than 400 days before the request below, so a cleanup would remove this row;
  // that it survives shows that none took effect.
  sql(store, "INSERT INTO ai_requests (at, day, model, input, output, dollars, included) VALUES (1, 'old', '', 0, 0, 0, 0)");
  sql(store, "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.ai_requests BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto noted = store::note_ai_request(store, 1'800'000'000, "d", "", {}, false, 0);
  ASSERT_FALSE(noted);
  EXPECT_EQ(noted.error().kind(), CoreError::Kind::Db);
  EXPECT_EQ(request_rows(), 1);
}

TEST_F(AiLedger, RequestsFinishingOnEightThreadsAtOnceAddUpExactly) {
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each thread alternates between 2026-06-01 and 2026-06-02, so all eight compete for the
        // same two rows and a lost update would leave the totals short.
        EXPECT_TRUE(store::add_ai_usage(store, "2026-06-0" + std::to_string(1 + i % 2), t + 1, 2, 0.25));
      }
    });
  }
  for (auto& t : threads) t.join();
  // 1 + 2 + ... + 8 input tokens, 40 times each.
  EXPECT_EQ(ok(store::ai_usage(store, "2026-06")), (store::AiUsage{36 * kEach, 2 * kThreads * kEach, kThreads * kEach}));
  // 0.25 * 320 calls = 80 dollars, exact in binary whatever order the threads finish in.
  EXPECT_DOUBLE_EQ(ok(store::ai_dollars(store, "2026-06")), 0.25 * kThreads * kEach);
  // Even values of i go to the first day: 20 calls from each of 8 threads, 160 in all.
  EXPECT_EQ(ok(store::ai_usage(store, "2026-06-01")).calls, kThreads * kEach / 2);
}

}  // namespace
}  // namespace velmio
