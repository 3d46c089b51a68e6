// The list of emails waiting for the user's answer and its notifier, without a store: the places
// reserved before a draft is made, the 50 records kept (waiting ones never dropped), states that
// only leave waiting, and the one wake-up kept when nobody waits.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "mcp/sends.h"

namespace velmio {
namespace {

using mcp::SendState;
using std::chrono::milliseconds;

TEST(Sends, FiveWaitingPlacesCountReservationsAndAnswersFreeThem) {
  mcp::Sends sends;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(sends.reserve());
    sends.add("s" + std::to_string(i), i);
  }
  ASSERT_TRUE(sends.reserve());  // a draft being made holds the fifth place
  EXPECT_FALSE(sends.reserve());
  sends.release();  // its draft failed
  ASSERT_TRUE(sends.reserve());
  sends.add("s4", 4);
  EXPECT_FALSE(sends.reserve());

  EXPECT_TRUE(sends.answer("s1", SendState::Sent));
  EXPECT_FALSE(sends.answer("s1", SendState::Declined));  // never back, never again
  EXPECT_EQ(sends.state_of("s1"), SendState::Sent);
  EXPECT_EQ(sends.state_of("nope"), std::nullopt);
  EXPECT_EQ(sends.waiting_draft("s1"), std::nullopt);
  EXPECT_EQ(sends.waiting_draft("s2"), 2);
  EXPECT_TRUE(sends.reserve());
  const auto waiting = sends.waiting();
  ASSERT_EQ(waiting.size(), 4u);
  EXPECT_EQ(waiting.front().first, "s0");
  EXPECT_EQ(waiting.back().first, "s4");
}

TEST(Sends, FiftyRecordsKeptDroppingAnsweredOnesOldestFirst) {
  mcp::Sends sends;
  // Two that wait forever, among many answered ones.
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(sends.reserve());
    sends.add("s" + std::to_string(i), i);
    if (i != 3 && i != 10) sends.answer("s" + std::to_string(i), SendState::Declined);
  }
  EXPECT_EQ(sends.state_of("s3"), SendState::Waiting);
  EXPECT_EQ(sends.state_of("s10"), SendState::Waiting);
  // 60 added, so 10 dropped: the ten oldest answered ones.
  for (const char* gone : {"s0", "s1", "s2", "s4", "s5", "s6", "s7", "s8", "s9", "s11"}) {
    EXPECT_EQ(sends.state_of(gone), std::nullopt) << gone;
  }
  EXPECT_EQ(sends.state_of("s12"), SendState::Declined);
  EXPECT_EQ(sends.state_of("s59"), SendState::Declined);
}

TEST(Sends, OneWakeUpIsKeptWhenNobodyWaits) {
  mcp::Sends sends;
  EXPECT_FALSE(sends.wait(milliseconds(1)));
  sends.signal();
  sends.signal();  // still one
  EXPECT_TRUE(sends.wait(milliseconds(10'000)));
  EXPECT_FALSE(sends.wait(milliseconds(1)));

  // A waiter is woken by the next signal.
  bool woken = false;
  std::thread waiter([&] { woken = sends.wait(milliseconds(60'000)); });
  sends.signal();
  waiter.join();
  EXPECT_TRUE(woken);
}

}  // namespace
}  // namespace velmio
