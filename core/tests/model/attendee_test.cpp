// The JSON form of an event's attendee: keys in their order, all three required, a repeated key
// refused, unknown keys skipped.
#include "model/attendee.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace velmio::ics {
namespace {

std::optional<Attendee> read(std::string_view text) {
  const std::optional<rd::StrictDoc> doc = rd::parse_strict(text);
  if (!doc) return std::nullopt;
  Attendee a;
  if (!rd::read_record(rd::In{&doc->root(), &doc->repeated()}, a)) return std::nullopt;
  return a;
}

TEST(AttendeeJson, WrittenInOrderAndReadStrictly) {
  const Attendee jane{"jane@example.com", "Doe, Jane", "ACCEPTED"};
  EXPECT_EQ(rd::write<OrderedJson>(jane).dump(),
            R"({"address":"jane@example.com","name":"Doe, Jane","status":"ACCEPTED"})");
  EXPECT_EQ(read(rd::write<OrderedJson>(jane).dump()), jane);
  EXPECT_EQ(read(R"({"status":"x","extra":[1],"name":"","address":"a"})"), (Attendee{"a", "", "x"}));
  for (const char* bad : {R"({"address":"a","name":""})", R"({"address":"a","name":"","status":"x","name":"y"})",
                          R"({"address":"a","name":null,"status":"x"})", R"({"address":1,"name":"","status":"x"})",
                          R"(["a","","x",1])", "not json"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(read(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace velmio::ics
