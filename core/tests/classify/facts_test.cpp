// Reading facts from JSON-LD blocks.
#include <gtest/gtest.h>

#include "classify/facts.h"

namespace velmio {
namespace {

std::string ld(std::string_view json) {
  return "<html><head><script type=\"application/ld+json\">" + std::string(json) + "</script></head></html>";
}

TEST(Facts, ReadsTheFiveKindsFromScriptBlocks) {
  struct Case {
    const char* name;
    std::string html;
    std::vector<std::tuple<std::string, std::optional<std::int64_t>, std::string>> want;  // kind, start, place
  };
  const Case cases[] = {
      {"flight reservation",
       ld(R"({"@type":"FlightReservation","reservationFor":{"departureTime":"2026-03-01T09:30:00+01:00",
             "departureAirport":{"iataCode":"ZRH"},"arrivalAirport":{"name":"Lisbon"}}})"),
       {{"flight", 1772353800, "ZRH to Lisbon"}}},
      {"hotel with a date only",
       ld(R"({"@type":"LodgingReservation","checkinTime":"2026-03-01","reservationFor":{"name":"Hotel Sol"}})"),
       {{"lodging", 1772323200, "Hotel Sol"}}},
      {"graph list and top-level array",
       ld(R"([{"@graph":[{"@type":"Order","seller":{"name":"Shop"}},{"@type":"Person"}]},
             {"@type":["ParcelDelivery"],"expectedArrivalUntil":"2026-03-02T00:00Z","carrier":{"name":"Post"}}])"),
       {{"order", std::nullopt, "Shop"}, {"parcel", 1772409600, "Post"}}},
      {"invoice", ld(R"({"@type":"Invoice","paymentDueDate":"bad date","provider":{"name":"Power Co"}})"),
       {{"invoice", std::nullopt, "Power Co"}}},
      {"not JSON", ld("{oops"), {}},
      {"another script type", "<script type=\"text/javascript\">{\"@type\":\"Order\"}</script>", {}},
      {"unknown type", ld(R"({"@type":"Event"})"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = facts::facts_in(c.html);
    ASSERT_EQ(found.size(), c.want.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].kind, std::get<0>(c.want[i]));
      EXPECT_EQ(found[i].starts_at, std::get<1>(c.want[i]));
      EXPECT_EQ(found[i].place, std::get<2>(c.want[i]));
      EXPECT_TRUE(found[i].value.is_object());
    }
  }
}

TEST(Facts, DeepNestingIsCut) {
  std::string nested = R"({"@type":"Order"})";
  for (int i = 0; i < 50; ++i) nested = R"({"@graph":[)" + nested + "]}";
  EXPECT_TRUE(facts::facts_in(ld(nested)).empty());
}

}  // namespace
}  // namespace velmio
