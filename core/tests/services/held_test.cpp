// The ids held in memory: one holder per id, on every way out.
#include "services/held.h"

#include <gtest/gtest.h>

#include <utility>

namespace velmio {
namespace {

TEST(HeldIds, OneHolderPerId) {
  HeldIds held;
  {
    auto first = held.hold(7);
    ASSERT_TRUE(first);
    EXPECT_FALSE(held.hold(7));
    EXPECT_TRUE(held.hold(8)) << "another run";
    auto moved = std::move(*first);
    EXPECT_FALSE(held.hold(7)) << "a moved guard still holds";
  }
  EXPECT_TRUE(held.hold(7)) << "dropping the guard frees the run";
}

}  // namespace
}  // namespace velmio
