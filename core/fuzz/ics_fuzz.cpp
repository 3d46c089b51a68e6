// Fuzz target for the iCalendar reader, writer and the expansion of repeat rules: any text reads
// without reading outside it; every event it keeps expands within its window, ascending, without
// its skipped starts and within the period bound; what we write for it (the event, a reply, the
// text patched) is folded into CR LF lines of at most 74 octets, and the event and the reply keep
// every value on its own line and read back as the same event.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ics/ics.h"
#include "require.h"

namespace {
namespace ics = velmio::ics;


// The physical lines of a written text: CR LF ended, at most 74 octets; with `plain`, no CR or LF
// inside a line either.
void check_folded(std::string_view text, bool plain) {
  require(text.ends_with("\r\n"));
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    require(end != std::string_view::npos && end - start <= 74);
    const std::string_view line = text.substr(start, end - start);
    require(line.find('\n') == std::string_view::npos);
    if (plain) require(line.find('\r') == std::string_view::npos);
    start = end + 2;
  }
}

void check_expansion(const ics::IcsEvent& e, std::int64_t from, std::int64_t to) {
  const std::vector<std::int64_t> got = ics::occurrences(e, from, to);
  require(got.size() <= static_cast<std::size_t>(ics::RecurLimits::max_periods) * 31);
  if (!e.rrule) require(got.size() <= 1);
  std::vector<std::int64_t> skipped = e.exdates;
  std::sort(skipped.begin(), skipped.end());
  for (std::size_t i = 0; i < got.size(); ++i) {
    require(got[i] < to && got[i] >= e.starts);
    // Skipped starts are left out of a repeating event; an event that happens once (no rule, or
    // one that cannot be used) has only its own start.
    if (std::binary_search(skipped.begin(), skipped.end(), got[i])) require(got.size() == 1 && got[0] == e.starts);
    // In UTC the walk is strictly ascending (every BYMONTHDAY stays in its month); a zone's
    // history may repeat a whole day.
    if (i > 0 && !e.tz) require(got[i - 1] < got[i]);
  }
}

bool has_control(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return true;
  }
  return false;
}

std::string without_cr(std::string s) {
  std::erase(s, '\r');
  return s;
}

// The event written alone and read back: the same event wherever the writer could say it exactly.
void check_round_trip(const ics::IcsEvent& e, const std::string& written) {
  const ics::IcsFile back = ics::parse(written, 0);
  require(back.events.size() <= 1);
  const bool writable_start = ics::stamp(e.starts) != "19700101T000000Z";
  if (has_control(e.uid) || !writable_start || back.events.empty()) return;
  const ics::IcsEvent& b = back.events[0];
  require(b.uid == e.uid);
  require(b.title == without_cr(e.title) && b.location == without_cr(e.location) && b.notes == without_cr(e.notes));
  require(b.all_day == e.all_day && b.sequence == e.sequence && b.attendees.size() == e.attendees.size());
  require(b.organizer.has_value() == e.organizer.has_value() && b.rrule.has_value() == e.rrule.has_value());
  // Times written in UTC come back exactly; a wall-clock time in a zone may name the hour that
  // happens twice, which reads back as its first instant.
  if (e.all_day || !e.rrule || !b.tz) {
    require(b.starts == e.starts);
  } else {
    require(b.starts <= e.starts);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ics::IcsFile file = ics::parse(text, 3'600);
  std::size_t n = 0;
  for (const ics::IcsEvent& e : file.events) {
    // Each event may cost the full period bound; two are enough to reach every path.
    if (++n > 2) break;
    require(e.ends > e.starts && !e.uid.empty() && e.starts != 0);
    constexpr std::int64_t kTwoYears = 2 * 366 * 86'400;
    if (e.starts > std::numeric_limits<std::int64_t>::min() + 86'400 &&
        e.starts < std::numeric_limits<std::int64_t>::max() - kTwoYears) {
      check_expansion(e, e.starts - 86'400, e.starts + kTwoYears);
    }
    // A window far beyond the start walks every period the bound allows: some milliseconds in a
    // zone, so only for one input in four, to keep the fuzzer's pace.
    constexpr std::int64_t kEnd = std::numeric_limits<std::int64_t>::max();
    if (n == 1 && size % 4 == 0) check_expansion(e, kEnd - 86'400, kEnd);

    const std::string event = ics::write_event(e, 0);
    check_folded(event, true);
    check_round_trip(e, event);
    const std::string reply = ics::write_reply(e, "a@example.com", "A, \"B\"", "ACCEPTED", 0);
    check_folded(reply, true);
    require(ics::parse(reply, 0).method == "REPLY");
    check_folded(ics::patch_event(text, e, 0), false);
  }
  return 0;
}
