// iCalendar text and repeating events: the one reader and writer of VEVENTs (invitations in mail,
// event files from calendar servers, replies to organisers) and the expansion of a repeat rule
// into the times it happens.
//
// Everything here is a pure function over text and numbers: no storage, no network, no clock (the
// writers take the current time for DTSTAMP as an argument) and no shared state except the
// time-zone database, which the date library loads once and keeps for the life of the program.
// Every function may be called from any thread at once. Times are Unix seconds (signed 64-bit).
//
// Nothing here reports an error. The reader skips what it cannot read (a line without an unquoted
// colon, a parameter without "=", an unreadable time, DURATION or SEQUENCE) and drops an event
// without a UID or a readable DTSTART; the expansion never fails and gives at most the event's own
// start for a rule it cannot use. Arithmetic on outside values is checked: an overflowing DURATION
// counts as unreadable, an overflowing SEQUENCE reads as 0, an event whose end cannot be computed
// is dropped and an occurrence that cannot be computed is passed over.
//
// Deliberately not here: VTIMEZONE definitions (a TZID is resolved by name against the system's
// time-zone database, a fixed table of Windows names and an offset read out of the name), and any
// component other than VEVENT.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace date {
class time_zone;
}

namespace velmio::ics {

// One attendee of an event: ATTENDEE's address (through `read_address`), its CN parameter (empty
// when absent) and its PARTSTAT parameter as written ("NEEDS-ACTION" when absent).
struct Attendee {
  std::string address;
  std::string name;
  std::string status;
  bool operator==(const Attendee&) const = default;
};

// One VEVENT; also the event of a stored calendar event.
struct IcsEvent {
  std::string uid;                          // as written: not trimmed, not unescaped
  std::string title;                        // SUMMARY, unescaped
  std::string location;                     // LOCATION, unescaped
  std::string notes;                        // DESCRIPTION, unescaped
  std::int64_t starts = 0;                  // DTSTART
  std::int64_t ends = 0;                    // DTEND, DTSTART + DURATION, or the default end
  bool all_day = false;                     // DTSTART was a DATE
  std::optional<std::string> rrule;         // RRULE, trimmed
  std::vector<std::int64_t> exdates;        // every readable EXDATE value, in text order
  std::optional<std::string> organizer;     // ORGANIZER's address
  std::string organizer_name;               // ORGANIZER's CN
  std::vector<Attendee> attendees;          // in text order
  std::int64_t sequence = 0;                // SEQUENCE; 0 when unreadable
  std::optional<std::string> tz;            // database name of DTSTART's TZID, when known
  bool cancelled = false;                   // STATUS is CANCELLED
  std::optional<std::int64_t> recurrence_id;  // RECURRENCE-ID, when readable
  bool operator==(const IcsEvent&) const = default;
};

// What `parse` returns: METHOD (trimmed, ASCII upper case, empty when absent) and the kept
// VEVENTs in text order.
struct IcsFile {
  std::string method;
  std::vector<IcsEvent> events;
  bool operator==(const IcsFile&) const = default;
};

// ---- reading ----

// A parameter of a content line: the name in ASCII upper case, the value as written with every
// leading and trailing double quote trimmed.
struct Param {
  std::string name;
  std::string value;
  bool operator==(const Param&) const = default;
};

// A content line split into its name (ASCII upper case), parameters and value (untouched).
struct ContentLine {
  std::string name;
  std::vector<Param> params;
  std::string value;
  bool operator==(const ContentLine&) const = default;
};

// A time read from a property value.
struct Time {
  std::int64_t seconds = 0;
  bool is_date = false;  // the value was a DATE: 00:00 UTC of that day
  bool operator==(const Time&) const = default;
};

// Reads a whole iCalendar text. `local_offset` is this machine's offset from UTC in seconds, east
// positive: it places floating times (no zone, no "Z").
IcsFile parse(std::string_view text, std::int64_t local_offset);

// The logical lines of a text: CR LF read as LF, empty pieces skipped, a piece starting with a
// space or tab appended (without that character) to the line before it. A lone CR stays in its
// line.
std::vector<std::string> unfold(std::string_view text);

// Splits a logical line at its first colon outside double quotes; none when there is no such
// colon. The part before it splits at every ";" (quotes are not considered there); a parameter
// without "=" is dropped.
std::optional<ContentLine> split_line(std::string_view line);

// TEXT values: "\n" or "\N" becomes a line feed, a backslash stands for the character after it,
// a backslash at the very end is dropped.
std::string unescape(std::string_view text);
// TEXT values: backslash, ";" and "," escaped, CR removed, LF written as "\n".
std::string escape(std::string_view text);

// Reads a DATE or DATE-TIME value (trimmed) with its line's parameters: VALUE=DATE or an
// 8-character value without "T" is a date at 00:00 UTC; a value ending in "Z" is UTC; otherwise the
// first TZID decides (a known zone, else an offset in its name, else floating: the wall-clock time
// minus `local_offset`). None when the value does not read or the time cannot be computed.
std::optional<Time> read_time(std::string_view value, std::span<const Param> params, std::int64_t local_offset);

// The zone a TZID names: the time-zone database's zone of that exact name, or of one of sixteen
// Windows zone names; null when unknown. The database owns the zone for the life of the program.
const date::time_zone* zone(std::string_view tzid);

// The instant of a wall-clock time in a zone. `wall_seconds` counts the wall-clock date and time
// in seconds from 1970-01-01 00:00 (as if it were UTC). A time that happens twice gives the earlier
// instant; a time that is skipped is moved one hour later and tried once more. None when that
// fails too, or when the date is outside the years -32767 to 32767.
std::optional<std::int64_t> in_zone(const date::time_zone& zone, std::int64_t wall_seconds);

// The offset (seconds to add to a wall-clock time to get UTC) written in a zone's name after
// "UTC" or "GMT": "(UTC+05:30) Chennai" gives -19,800, "(UTC) Dublin" gives 0. None without such
// a part or when its numbers do not read.
std::optional<std::int64_t> offset_in_name(std::string_view name);

// ORGANIZER and ATTENDEE values: trimmed, without a leading "mailto:" in any case.
std::string read_address(std::string_view value);

// ---- writing ----

// The instant as "%Y%m%dT%H%M%SZ" / "%Y%m%d" in UTC; an instant outside the years 0000 to 9999
// (which iCalendar cannot write) is written as 1970-01-01 00:00:00.
std::string stamp(std::int64_t seconds);
std::string day(std::int64_t seconds);

// One content line folded at 74 octets (CR LF and one space, never inside a character), ending in
// CR LF.
std::string fold(std::string_view line);

// A whole VCALENDAR around the lines (with METHOD when given), every line folded.
std::string wrap(std::optional<std::string_view> method, std::span<const std::string> lines);

// DTSTART and DTEND: dates for an all-day event, wall-clock times with TZID for a repeating event
// whose zone the database knows, UTC otherwise.
std::vector<std::string> time_lines(const IcsEvent& event);

// The lines of one VEVENT, from BEGIN to END; `now` is written as DTSTAMP. Values that are not
// TEXT (UID, addresses, PARTSTAT, RRULE, TZID) lose every control character but tab, so no value
// can start a line of its own for another reader; an attendee's name also loses double quotes and
// has ",", ":" and ";" replaced by spaces.
std::vector<std::string> event_lines(const IcsEvent& event, std::int64_t now);

// A VCALENDAR holding the event alone.
std::string write_event(const IcsEvent& event, std::int64_t now);

// The stored text with its master VEVENT's times, SUMMARY, LOCATION, DESCRIPTION, RRULE and
// SEQUENCE replaced by the event's, everything else (alarms, other properties, changed
// occurrences) kept as written; `write_event` when the text has no VEVENT without RECURRENCE-ID.
std::string patch_event(std::string_view existing, const IcsEvent& event, std::int64_t now);

// An iTIP REPLY: the event without its notes, naming only the answering attendee with `status`
// as PARTSTAT.
std::string write_reply(const IcsEvent& event, std::string_view address, std::string_view name,
                        std::string_view status, std::int64_t now);

// ---- repeating events ----

// A calendar date.
struct Date {
  std::int32_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  bool operator==(const Date&) const = default;
};

// Limits of the expansion, each with its reason.
struct RecurLimits {
  // Periods walked from the event's start on every call: bounds the work of one event (a daily
  // rule reaches about 109 years, a weekly one 767) and of a rule that yields nothing at all.
  static constexpr std::int64_t max_periods = 40'000;
  // INTERVAL values outside 1 to this count as no repetition.
  static constexpr std::int64_t max_interval = 1'000;
};

// The starts of the event's occurrences that touch [from, to) (start < to and from < start +
// duration), ascending: the rule's DAILY, WEEKLY, MONTHLY or YEARLY with INTERVAL, COUNT, UNTIL,
// BYDAY and BYMONTHDAY, expanded in the zone `tz` names (UTC when none or unknown), skipping
// `exdates`. Without a usable rule, the event's own start when it touches the window. COUNT
// counts from the event's start (occurrences before the window and skipped ones included).
std::vector<std::int64_t> occurrences(const IcsEvent& event, std::int64_t from, std::int64_t to);

// The n-th `weekday` (Monday 0 to Sunday 6) of a month: counted from the first day for n >= 1,
// back from the last day for n <= -1. None for n = 0, a day outside the month or a date that
// cannot be formed.
std::optional<Date> nth_weekday(std::int32_t year, int month, int weekday, std::int32_t n);

}  // namespace velmio::ics
