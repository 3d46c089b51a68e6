// The access-token cache on its own: when a cached token serves, what a renewal leaves behind,
// and that dropping never waits for a renewal in progress.
#include "signin/token_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

namespace velmio::signin {
namespace {

constexpr std::int64_t kStart = 1'800'000'000;

class TokenCacheTest : public ::testing::Test {
 protected:
  // A renewal handing out "t1", "t2", ... with this lifetime, counting its calls.
  std::function<Result<Renewed>()> renewal(std::optional<std::int64_t> expires_in) {
    return [this, expires_in]() -> Result<Renewed> { return Renewed{std::string("t").append(std::to_string(++renewals_)), expires_in}; };
  }

  std::atomic<std::int64_t> now_{kStart};
  TokenCache cache_{[this] { return now_.load(); }};
  int renewals_ = 0;
};

TEST_F(TokenCacheTest, ATokenServesWhileMoreThanSixtySecondsAreLeft) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> expires_in;
    std::int64_t expires_at;
    std::int64_t last_serving;  // the last moment the cached token is handed out
  };
  const Case cases[] = {
      {"no lifetime: an hour", std::nullopt, kStart + 3600, kStart + 3600 - 61},
      {"61 s: serves only at once", 61, kStart + 61, kStart},
      {"an absurd lifetime stops at the largest time", INT64_MAX, INT64_MAX, INT64_MAX - 61},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TokenCache cache([this] { return now_.load(); });
    now_ = kStart;
    renewals_ = 0;
    ASSERT_EQ(*cache.token(1, "s1", renewal(c.expires_in)), "t1");
    EXPECT_EQ(cache.cached(1)->second, c.expires_at);
    now_ = c.last_serving;
    EXPECT_EQ(*cache.token(1, "s1", renewal(c.expires_in)), "t1");
    now_ = c.last_serving + 1;
    EXPECT_EQ(*cache.token(1, "s1", renewal(c.expires_in)), "t2");
  }
  // A lifetime of 60 s or less is cached but never serves.
  now_ = kStart;
  renewals_ = 0;
  ASSERT_EQ(*cache_.token(2, "s2", renewal(60)), "t1");
  EXPECT_EQ(*cache_.token(2, "s2", renewal(60)), "t2");
}

TEST_F(TokenCacheTest, AnotherSyncIdRenewsAndAFailedRenewalKeepsTheEntry) {
  ASSERT_EQ(*cache_.token(1, "old", renewal(3600)), "t1");
  // The id came back for another account: the old account's token must not serve it.
  ASSERT_EQ(*cache_.token(1, "new", renewal(3600)), "t2");
  EXPECT_EQ(cache_.cached(1)->first, "t2");

  now_ = kStart + 3600;  // expired
  auto refused = cache_.token(1, "new", [] { return Result<Renewed>(fail(CoreError::needs_sign_in("a@example.test"))); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::needs_sign_in("a@example.test"));
  EXPECT_EQ(cache_.cached(1)->first, "t2");

  cache_.forget(1);
  EXPECT_FALSE(cache_.cached(1));
}

TEST_F(TokenCacheTest, RenewalsRunOneAtATimeAndDroppingNeverWaits) {
  cache_.remember(2, "s2", "kept", 3600);
  std::promise<void> entered;
  std::promise<void> finish;
  auto first = std::async(std::launch::async, [&] {
    return cache_.token(1, "s1", [&]() -> Result<Renewed> {
      entered.set_value();
      finish.get_future().wait();
      return Renewed{"slow", 3600};
    });
  });
  entered.get_future().wait();
  // The cache is held by the renewal: dropping gives up at once (this returns), leaving the entry.
  cache_.drop_if_free(2);
  // A second caller waits for the renewal and then finds its token instead of renewing again.
  auto second = std::async(std::launch::async, [&] { return cache_.token(1, "s1", renewal(3600)); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  finish.set_value();
  EXPECT_EQ(*first.get(), "slow");
  EXPECT_EQ(*second.get(), "slow");
  EXPECT_EQ(renewals_, 0);
  EXPECT_EQ(cache_.cached(2)->first, "kept") << "nothing dropped while a renewal held the cache";

  cache_.drop_if_free(2);
  EXPECT_FALSE(cache_.cached(2));
}

}  // namespace
}  // namespace velmio::signin
