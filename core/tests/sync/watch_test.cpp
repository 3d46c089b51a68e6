// The IDLE watch's pieces that need no server. Its rounds run against a real Dovecot in the
// engine's watch tests, through "mail_wait".
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "sync/watch.h"

namespace velmio {
namespace {

using namespace std::chrono_literals;
using sync::WatchChannel;
using sync::WatchPair;

// The channel through which a replaced waiter gets the newer round's pair.
TEST(WatchChannel, KeepsItsOneValueForLateReadersAndAnswersNoneWhenClosedEmpty) {
  WatchChannel sent_first;
  sent_first.send({true, true});
  sent_first.send({false, false});  // room for one value: the first stays
  sent_first.close();
  EXPECT_EQ(sent_first.receive(), (WatchPair{true, true}));

  WatchChannel closed_empty;
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    closed_empty.close();
  });
  EXPECT_EQ(closed_empty.receive(), std::nullopt);
  closer.join();

  WatchChannel later;
  auto reader = std::async(std::launch::async, [&] { return later.receive(); });
  later.send({true, false});
  EXPECT_EQ(reader.get(), (WatchPair{true, false}));
}

}  // namespace
}  // namespace velmio
