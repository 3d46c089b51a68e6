// Fuzz target for the reading of the Google and Graph calendar services' events: any JSON value
// reads or is skipped without failing; an event read ends where its item said and writes back
// into both services' objects; an id becomes one path segment that cannot leave its place in the
// address; and an address judged the same origin as the Graph user address is on its host.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "calendar/caldav.h"
#include "calendar/json_events.h"
#include "require.h"

namespace {

int hex(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// The percent-decoding of a segment; "%" not followed by two upper-case hex digits stays, and so
// cannot equal the text it came from.
std::string decoded(std::string_view segment) {
  std::string out;
  for (std::size_t at = 0; at < segment.size(); ++at) {
    const auto is_hex = [&](std::size_t i) {
      return i < segment.size() && ((segment[i] >= '0' && segment[i] <= '9') || (segment[i] >= 'A' && segment[i] <= 'F'));
    };
    if (segment[at] == '%' && is_hex(at + 1) && is_hex(at + 2)) {
      out += static_cast<char>(hex(segment[at + 1]) * 16 + hex(segment[at + 2]));
      at += 2;
    } else {
      out += segment[at];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmio;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  Account account;
  account.email = "ann@example.test";
  const Json item = Json::parse(text, nullptr, false);
  if (!item.is_discarded()) {
    if (auto google = calendar::read_google_item(item, account)) {
      require(item.is_object() && item.contains("start") && item.contains("end"));
      require(calendar::google_event(google->event).contains("start"));
    }
    if (auto graph = calendar::read_graph_item(item)) {
      require(graph->event.attendees.empty());
      require(calendar::graph_event(graph->event).contains("isAllDay"));
      (void)calendar::graph_repeat(graph->event);
    }
  }

  if (auto segment = calendar::path_segment(text)) {
    require(segment->find_first_of("/?# ") == std::string::npos);
    require(*segment != "." && *segment != "..");
    require(decoded(*segment) == text);
  } else {
    require(text.empty() || text == "." || text == "..");
  }

  constexpr std::string_view kGraph = "https://graph.example:8443/v1.0/me";
  require(calendar::same_origin(text, kGraph) == calendar::same_origin(kGraph, text));
  if (calendar::same_origin(text, kGraph)) require(calendar::same_origin(text, "https://GRAPH.example:8443/"));
  return 0;
}
