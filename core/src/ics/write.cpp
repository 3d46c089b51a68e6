// Writing iCalendar text: TEXT escaping, folding, the VCALENDAR around an event, the lines of one
// VEVENT, the iTIP REPLY and the patching of a server's own text.
//
// What we write is read by calendar servers and other programs, so every value is written so that
// it cannot change the shape of the text: TEXT values are escaped, and the values written as they
// are (UID, addresses, PARTSTAT, RRULE, TZID) lose the control characters that would end their line
// for another reader (a lone CR survives our own unfolding, so a value read from one text may
// carry it into the next).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "ics/ics.h"
#include "ics/ics_internal.h"

namespace velmio::ics {

namespace detail {

std::string without_controls(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 && b != '\t') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace detail

namespace {

constexpr std::size_t kMaxLineOctets = 74;

// An attendee's name goes unquoted into a parameter, where a quote, ",", ":" or ";" would end it
// early for another reader.
std::string parameter_text(std::string_view value) {
  std::string out;
  for (char c : detail::without_controls(value)) {
    if (c == '"') continue;
    out.push_back(c == ',' || c == ':' || c == ';' ? ' ' : c);
  }
  return out;
}

// PARTSTAT is a token: a value read from another text (quotes trimmed) may hold what ends a
// parameter, and is written without it.
std::string parameter_token(std::string_view value) {
  std::string out;
  for (char c : detail::without_controls(value)) {
    if (c != '"' && c != ',' && c != ':' && c != ';') out.push_back(c);
  }
  return out;
}

// The instant shown in the zone, as "%Y%m%dT%H%M%S"; empty when that is outside what iCalendar
// can write.
std::string wall_clock(std::int64_t instant, const date::time_zone* zone) {
  const std::optional<std::int64_t> wall = detail::wall_of(zone, instant);
  if (!wall || !detail::writable(*wall)) return "";
  std::string text = stamp(*wall);
  text.pop_back();  // the "Z"
  return text;
}

// The property name of an upper-cased line: the text before its first ":" or ";".
std::string_view property_name(std::string_view upper_line) {
  return upper_line.substr(0, upper_line.find_first_of(":;"));
}

bool is_patched(std::string_view name) {
  return name == "DTSTART" || name == "DTEND" || name == "DURATION" || name == "RRULE" || name == "SUMMARY" ||
         name == "LOCATION" || name == "DESCRIPTION" || name == "SEQUENCE";
}

std::string join_folded(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += fold(l);
  return out;
}

}  // namespace

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\r': break;
      case '\n': out += "\\n"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string fold(std::string_view line) {
  std::string out;
  out.reserve(line.size() + line.size() / 24 + 2);
  std::size_t count = 0;
  for (std::size_t at = 0; at < line.size();) {
    // A character is a well-formed UTF-8 sequence; an ill-formed run of bytes is kept together
    // the way the decoder steps over it (at most three bytes).
    const std::size_t from = at;
    utf8::next_char(line, at);
    const std::size_t n = at - from;
    if (count + n > kMaxLineOctets) {
      out += "\r\n ";
      count = 1;
    }
    out.append(line.substr(from, n));
    count += n;
  }
  out += "\r\n";
  return out;
}

std::string wrap(std::optional<std::string_view> method, std::span<const std::string> lines) {
  std::string out = fold("BEGIN:VCALENDAR") + fold("VERSION:2.0") + fold("PRODID:-//Velmio//EN") +
                    fold("CALSCALE:GREGORIAN");
  if (method) out += fold("METHOD:" + std::string(*method));
  for (const std::string& l : lines) out += fold(l);
  out += fold("END:VCALENDAR");
  return out;
}

std::vector<std::string> time_lines(const IcsEvent& event) {
  if (event.all_day) return {"DTSTART;VALUE=DATE:" + day(event.starts), "DTEND;VALUE=DATE:" + day(event.ends)};
  if (event.rrule && event.tz) {
    if (const date::time_zone* z = detail::database_zone(*event.tz)) {
      const std::string tzid = detail::without_controls(*event.tz);
      return {"DTSTART;TZID=" + tzid + ":" + wall_clock(event.starts, z),
              "DTEND;TZID=" + tzid + ":" + wall_clock(event.ends, z)};
    }
  }
  return {"DTSTART:" + stamp(event.starts), "DTEND:" + stamp(event.ends)};
}

std::vector<std::string> event_lines(const IcsEvent& event, std::int64_t now) {
  std::vector<std::string> lines;
  lines.reserve(12 + event.exdates.size() + event.attendees.size());
  lines.emplace_back("BEGIN:VEVENT");
  lines.push_back("UID:" + detail::without_controls(event.uid));
  lines.push_back("DTSTAMP:" + stamp(now));
  lines.push_back("SEQUENCE:" + std::to_string(event.sequence));
  for (std::string& l : time_lines(event)) lines.push_back(std::move(l));
  lines.push_back("SUMMARY:" + escape(event.title));
  if (!event.location.empty()) lines.push_back("LOCATION:" + escape(event.location));
  if (!event.notes.empty()) lines.push_back("DESCRIPTION:" + escape(event.notes));
  if (event.rrule) lines.push_back("RRULE:" + detail::without_controls(*event.rrule));
  for (const std::int64_t x : event.exdates) {
    lines.push_back(event.all_day ? "EXDATE;VALUE=DATE:" + day(x) : "EXDATE:" + stamp(x));
  }
  if (event.organizer) lines.push_back("ORGANIZER:mailto:" + detail::without_controls(*event.organizer));
  for (const Attendee& a : event.attendees) {
    lines.push_back("ATTENDEE;PARTSTAT=" + parameter_token(a.status) + ";CN=" + parameter_text(a.name) +
                    ":mailto:" + detail::without_controls(a.address));
  }
  lines.emplace_back("END:VEVENT");
  return lines;
}

std::string write_event(const IcsEvent& event, std::int64_t now) {
  return wrap(std::nullopt, event_lines(event, now));
}

std::string write_reply(const IcsEvent& event, std::string_view address, std::string_view name,
                        std::string_view status, std::int64_t now) {
  IcsEvent reply = event;
  reply.notes.clear();
  reply.attendees = {Attendee{std::string(address), std::string(name), std::string(status)}};
  std::vector<std::string> lines = event_lines(reply, now);
  // An answer to one changed time of a repeating event names that time: without it the organiser
  // would read the answer as one for the whole series.
  if (event.recurrence_id) {
    const std::int64_t x = *event.recurrence_id;
    lines.insert(lines.begin() + 2, event.all_day ? "RECURRENCE-ID;VALUE=DATE:" + day(x) : "RECURRENCE-ID:" + stamp(x));
  }
  return wrap("REPLY", std::move(lines));
}

std::string patch_event(std::string_view existing, const IcsEvent& event, std::int64_t now) {
  const std::vector<std::string> lines = unfold(existing);

  // The VEVENT blocks, as [BEGIN line, END line]; a second BEGIN before an END replaces the first.
  struct Block {
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Block> blocks;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t open = kNone;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() < 10) continue;
    if (ascii::starts_with_nocase(lines[i], "BEGIN:VEVENT")) {
      open = i;
    } else if (open != kNone && ascii::starts_with_nocase(lines[i], "END:VEVENT")) {
      blocks.push_back({open, i});
      open = kNone;
    }
  }
  // The master event: the first block that is not a changed occurrence.
  const Block* master = nullptr;
  for (const Block& b : blocks) {
    bool changed_occurrence = false;
    for (std::size_t i = b.begin + 1; i < b.end && !changed_occurrence; ++i) {
      changed_occurrence = ascii::starts_with_nocase(lines[i], "RECURRENCE-ID");
    }
    if (!changed_occurrence) {
      master = &b;
      break;
    }
  }
  if (master == nullptr) return write_event(event, now);

  std::vector<std::string> out;
  out.reserve(lines.size() + 8);
  for (std::size_t i = 0; i <= master->begin; ++i) out.push_back(lines[i]);
  // Only the master's own lines are replaced: those of its alarms and other nested components
  // stay, as does everything this program does not model.
  std::int64_t depth = 0;
  for (std::size_t i = master->begin + 1; i < master->end; ++i) {
    const std::string u = detail::upper(lines[i]);
    if (u.starts_with("BEGIN:")) ++depth;
    if (depth >= 1 || !is_patched(property_name(u))) out.push_back(lines[i]);
    if (u.starts_with("END:")) --depth;
  }
  for (std::string& l : time_lines(event)) out.push_back(std::move(l));
  out.push_back("SUMMARY:" + escape(event.title));
  if (!event.location.empty()) out.push_back("LOCATION:" + escape(event.location));
  if (!event.notes.empty()) out.push_back("DESCRIPTION:" + escape(event.notes));
  if (event.rrule) out.push_back("RRULE:" + detail::without_controls(*event.rrule));
  out.push_back("SEQUENCE:" + std::to_string(event.sequence));
  for (std::size_t i = master->end; i < lines.size(); ++i) out.push_back(lines[i]);
  return join_folded(out);
}

}  // namespace velmio::ics
