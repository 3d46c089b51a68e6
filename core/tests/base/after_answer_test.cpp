// Work left for after a command's answer: at once where no scope is open, else in order once the
// scope runs it (work it queues included), never dropped, and a failure is a log line, not an
// exception out of the scope.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/after_answer.h"

namespace velmio {
namespace {

TEST(AfterAnswerTest, WithoutAScopeTheWorkRunsWhereItIsQueued) {
  std::vector<std::string> order;
  auto ran = after_answer::queue("a step", [&]() -> Result<void> {
    order.push_back("work");
    return {};
  });
  order.push_back("after the queue");
  EXPECT_TRUE(ran);
  EXPECT_EQ(order, (std::vector<std::string>{"work", "after the queue"}));
  // Its error is the queue's answer, as if the caller had run it.
  auto failed = after_answer::queue("a step", []() -> Result<void> { return fail(CoreError::invalid("No room.")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "No room.");
}

TEST(AfterAnswerTest, AScopeRunsItsWorkAfterTheAnswerInOrderAndLogsFailures) {
  std::vector<std::string> order;
  std::vector<std::string> log;
  {
    after_answer::Scope scope([&](std::string_view line) { log.emplace_back(line); });
    ASSERT_TRUE(after_answer::queue("first", [&]() -> Result<void> {
      order.push_back("first");
      // Work queued by queued work runs in the same turn, after what was queued before it.
      EXPECT_TRUE(after_answer::queue("third", [&]() -> Result<void> {
        order.push_back("third");
        return {};
      }));
      return fail(CoreError::invalid("The disk is full."));
    }));
    ASSERT_TRUE(after_answer::queue("second", [&]() -> Result<void> {
      order.push_back("second");
      throw std::runtime_error("bad state");
    }));
    order.push_back("answer");
    scope.run();
    order.push_back("ran");
    // Queued after the run and never run by hand: the scope's end runs it.
    ASSERT_TRUE(after_answer::queue("fourth", [&]() -> Result<void> {
      order.push_back("fourth");
      return {};
    }));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"answer", "first", "second", "third", "ran", "fourth"}));
  EXPECT_EQ(log, (std::vector<std::string>{"After an answer, first failed: The disk is full.\n",
                                           "After an answer, second failed: bad state\n"}));
  // The scope is closed: work runs at once again.
  bool now = false;
  ASSERT_TRUE(after_answer::queue("later", [&]() -> Result<void> {
    now = true;
    return {};
  }));
  EXPECT_TRUE(now);
}

}  // namespace
}  // namespace velmio
