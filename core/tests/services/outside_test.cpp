// The local zone a test sets in place of this computer's.
#include "services/outside.h"

#include <gtest/gtest.h>

#include "base/civil.h"

namespace velmio {
namespace {

TEST(Outside, LocalZoneStandIn) {
  const std::int64_t day = civil::days_from_civil(2018, 11, 4);
  // Havana's clocks went back across that midnight: the earlier of its two instants.
  EXPECT_EQ(Outside(StandIns{.local_zone = "America/Havana"}).local_zone().start_of_day(day), 1'541'304'000);
  // A name the database does not know gives this computer's zone, as no stand-in does.
  const std::int64_t summer = 1'720'000'000;
  EXPECT_EQ(Outside(StandIns{.local_zone = "Nowhere/Atlantis"}).local_zone().offset_at(summer),
            Outside().local_zone().offset_at(summer));
}

}  // namespace
}  // namespace velmio
