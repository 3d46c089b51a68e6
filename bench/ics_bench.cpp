// Repeating events and iCalendar text, each beside libical in the same run:
// - expanding N repeating events (daily, weekly, monthly with BYDAY ordinals, yearly; half in
//   Europe/Berlin) over one year, with our expansion and with libical's icalrecur_iterator, both
//   walking from the event's start, reading the rule text and giving UTC instants on every call;
// - the same for rules that started ten years before the window (occurrences per second);
// - the worst rule for the period bound (FREQ=MONTHLY;BYMONTHDAY=32: every period, no date);
// - reading a text of N events (about 5 MB for 3,000) with our reader and libical's parser.
// N is the benchmark argument: 1,000 events and 3,000 events for measuring, 10 and 30 as the smoke
// sizes CI runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <libical/ical.h>

#include "ics/ics.h"

namespace {

namespace ics = velmio::ics;

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kWindowFrom = 1'735'689'600;  // 2025-01-01 00:00 UTC
constexpr std::int64_t kWindowTo = kWindowFrom + 365 * kDay;
constexpr std::int64_t kMonday = 1'704'099'600;          // Monday 2024-01-01 09:00 UTC
constexpr std::int64_t kTenYearsOld = 1'388'998'800;     // Monday 2014-01-06 09:00 UTC

// N repeating events, a quarter of each frequency, every other one in Berlin, starting at
// `start` (the first Monday of a year, which every rule gives itself).
std::vector<ics::IcsEvent> events(std::int64_t n, std::int64_t start) {
  static const char* const kRules[] = {
      "FREQ=DAILY", "FREQ=DAILY;INTERVAL=3", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=WEEKLY;INTERVAL=2",
      "FREQ=MONTHLY;BYDAY=1MO", "FREQ=MONTHLY;BYDAY=1MO,-1MO", "FREQ=YEARLY", "FREQ=YEARLY;INTERVAL=2"};
  std::vector<ics::IcsEvent> out;
  for (std::int64_t i = 0; i < n; ++i) {
    ics::IcsEvent e;
    e.uid = "bench-" + std::to_string(i);
    e.starts = start;
    e.ends = e.starts + 3'600;
    e.rrule = kRules[(i % 4) * 2 + (i / 4) % 2];
    if (i % 2 == 1) e.tz = "Europe/Berlin";
    out.push_back(std::move(e));
  }
  return out;
}

std::int64_t expand_ours(const std::vector<ics::IcsEvent>& list) {
  std::int64_t count = 0;
  for (const ics::IcsEvent& e : list) {
    const std::vector<std::int64_t> got = ics::occurrences(e, kWindowFrom, kWindowTo);
    count += static_cast<std::int64_t>(got.size());
    benchmark::DoNotOptimize(got.data());
  }
  return count;
}

std::int64_t expand_libical(const std::vector<ics::IcsEvent>& list) {
  std::int64_t count = 0;
  icaltimezone* utc = icaltimezone_get_utc_timezone();
  for (const ics::IcsEvent& e : list) {
    icaltimezone* zone = e.tz ? icaltimezone_get_builtin_timezone(e.tz->c_str()) : utc;
    const icaltimetype start = icaltime_from_timet_with_zone(static_cast<time_t>(e.starts), 0, zone);
    icalrecur_iterator* it = icalrecur_iterator_new(icalrecurrencetype_from_string(e.rrule->c_str()), start);
    for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t); t = icalrecur_iterator_next(it)) {
      const auto s = static_cast<std::int64_t>(icaltime_as_timet_with_zone(t, zone));
      if (s >= kWindowTo) break;
      if (s + 3'600 > kWindowFrom) ++count;
    }
    icalrecur_iterator_free(it);
  }
  return count;
}

void BM_ExpandYear(benchmark::State& state, bool libical, std::int64_t start) {
  const std::vector<ics::IcsEvent> list = events(state.range(0), start);
  // Once untimed: both sides load their zone data on first use.
  std::int64_t count = libical ? expand_libical(list) : expand_ours(list);
  for (auto _ : state) count = libical ? expand_libical(list) : expand_ours(list);
  state.counters["occurrences"] = static_cast<double>(count);
  state.counters["occurrences_per_s"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_WorstRule(benchmark::State& state) {
  ics::IcsEvent e;
  e.uid = "never";
  e.starts = kMonday;
  e.ends = kMonday + 3'600;
  e.rrule = "FREQ=MONTHLY;BYMONTHDAY=32";
  e.tz = "Europe/Berlin";
  for (auto _ : state) {
    const std::vector<std::int64_t> got = ics::occurrences(e, kWindowFrom, kWindowTo);
    if (!got.empty()) state.SkipWithError("the rule yielded a date");
  }
}

// N events as calendar servers return them: a zone, a rule on every third, attendees, an alarm
// and a description that makes each about 1.7 kB.
std::string text_of(std::int64_t n) {
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n";
  const std::string notes = [] {
    std::string s;
    for (int i = 0; i < 14; ++i) s += "Line " + std::to_string(i) + " of the agenda\\, with notes\\; and more words\\n";
    return s;
  }();
  for (std::int64_t i = 0; i < n; ++i) {
    std::string ev = "BEGIN:VEVENT\r\nUID:bench-" + std::to_string(i) + "@example.com\r\nDTSTAMP:20250101T000000Z\r\n";
    ev += "DTSTART;TZID=Europe/Berlin:20250301T" + std::string(i % 2 ? "10" : "14") + "0000\r\n";
    ev += "DTEND;TZID=Europe/Berlin:20250301T" + std::string(i % 2 ? "11" : "15") + "0000\r\n";
    ev += "SUMMARY:Meeting number " + std::to_string(i) + " about the plans\r\nLOCATION:Room 4\\, floor 2\r\n";
    if (i % 3 == 0) ev += "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20251231T000000Z\r\n";
    ev += "ORGANIZER;CN=\"Boss, The\":mailto:boss@example.com\r\n";
    for (int a = 0; a < 4; ++a) {
      ev += "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN=\"Person " + std::to_string(a) +
            "\":mailto:p" + std::to_string(a) + "@example.com\r\n";
    }
    std::string description = "DESCRIPTION:" + notes;
    ev += ics::fold(description);
    ev += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\n";
    out += ev;
  }
  out += "END:VCALENDAR\r\n";
  return out;
}

void BM_Parse(benchmark::State& state, bool libical) {
  const std::string text = text_of(state.range(0));
  for (auto _ : state) {
    if (libical) {
      icalcomponent* cal = icalparser_parse_string(text.c_str());
      const int kept = icalcomponent_count_components(cal, ICAL_VEVENT_COMPONENT);
      if (kept != state.range(0)) state.SkipWithError("lost events");
      icalcomponent_free(cal);
    } else {
      const ics::IcsFile f = ics::parse(text, 0);
      if (static_cast<std::int64_t>(f.events.size()) != state.range(0)) state.SkipWithError("lost events");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
}

}  // namespace

BENCHMARK_CAPTURE(BM_ExpandYear, ours, false, kMonday)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExpandYear, libical, true, kMonday)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExpandYear, ours_ten_years_old, false, kTenYearsOld)
    ->Arg(10)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExpandYear, libical_ten_years_old, true, kTenYearsOld)
    ->Arg(10)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorstRule)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Parse, ours, false)->Arg(30)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Parse, libical, true)->Arg(30)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
