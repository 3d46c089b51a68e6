// Reading iCalendar text: unfolding, content lines, TEXT unescaping and the VEVENTs of a text.
//
// The reader is one pass over the logical lines with a small state: the event being read, the
// depth of components nested inside it (an alarm's properties are not the event's) and the
// DURATION seen so far. It keeps nothing but the events and never recurses, so its memory is a
// small multiple of the text and its time linear in it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/decimal.h"
#include "base/text.h"
#include "ics/ics.h"
#include "ics/ics_internal.h"

namespace velmio::ics {

namespace {

// DURATION: an optional "+", then "P", then numbers each closed by its unit (weeks, days, hours,
// minutes, seconds), "T" skipped. None for a negative or otherwise unreadable value, and for one
// whose total does not fit 64 bits.
std::optional<std::int64_t> read_duration(std::string_view value) {
  std::string_view v = text::trim(value);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (!v.starts_with('P')) return std::nullopt;
  v.remove_prefix(1);
  std::int64_t total = 0;
  std::optional<std::int64_t> number;
  for (char c : v) {
    if (c == 'T') continue;
    if (c >= '0' && c <= '9') {
      const std::optional<std::int64_t> tens = detail::mul(number.value_or(0), 10);
      number = tens ? detail::add(*tens, c - '0') : std::nullopt;
      if (!number) return std::nullopt;
      continue;
    }
    std::int64_t unit = 0;
    switch (c) {
      case 'W': unit = 604'800; break;
      case 'D': unit = 86'400; break;
      case 'H': unit = 3'600; break;
      case 'M': unit = 60; break;
      case 'S': unit = 1; break;
      default: return std::nullopt;
    }
    if (!number) return std::nullopt;
    const std::optional<std::int64_t> part = detail::mul(*number, unit);
    const std::optional<std::int64_t> sum = part ? detail::add(total, *part) : std::nullopt;
    if (!sum) return std::nullopt;
    total = *sum;
    number.reset();
  }
  return total;
}

class Reader {
 public:
  explicit Reader(std::int64_t local_offset) : local_offset_(local_offset) {}

  void line(const ContentLine& l) {
    if (l.name == "BEGIN") {
      begin(l.value);
    } else if (l.name == "END") {
      end(l.value);
    } else if (l.name == "METHOD") {
      file_.method = detail::upper(text::trim(l.value));
    } else if (event_ && depth_ == 0) {
      property(l, *event_);
    }
  }

  IcsFile finish() && { return std::move(file_); }

 private:
  void begin(std::string_view value) {
    if (ascii::iequals(value, "VEVENT")) {
      // A VEVENT inside a VEVENT replaces it; depth and duration stay as they were.
      event_.emplace();
      return;
    }
    if (event_) ++depth_;
  }

  void end(std::string_view value) {
    if (!ascii::iequals(value, "VEVENT")) {
      if (event_) --depth_;  // an END without its BEGIN keeps the event's own lines ignored
      return;
    }
    if (event_) keep(std::move(*event_));
    event_.reset();
    depth_ = 0;
    duration_.reset();
  }

  void keep(IcsEvent e) {
    if (duration_) {
      // DURATION overrides DTEND; one that cannot be added counts as unreadable.
      if (const std::optional<std::int64_t> end = detail::add(e.starts, *duration_)) e.ends = *end;
    }
    if (e.ends <= e.starts) {
      const std::optional<std::int64_t> end = detail::add(e.starts, e.all_day ? 86'400 : 3'600);
      if (!end) return;  // no end can be given to a start at the end of time
      e.ends = *end;
    }
    if (e.starts == 0 || e.uid.empty()) return;
    file_.events.push_back(std::move(e));
  }

  void property(const ContentLine& l, IcsEvent& e) {
    const std::string& n = l.name;
    if (n == "UID") {
      e.uid = l.value;
    } else if (n == "SUMMARY") {
      e.title = unescape(l.value);
    } else if (n == "LOCATION") {
      e.location = unescape(l.value);
    } else if (n == "DESCRIPTION") {
      e.notes = unescape(l.value);
    } else if (n == "DTSTART") {
      if (const std::optional<Time> t = read_time(l.value, l.params, local_offset_)) {
        e.starts = t->seconds;
        e.all_day = t->is_date;
        e.tz.reset();
        if (const Param* tzid = detail::first_param(l.params, "TZID")) {
          if (const date::time_zone* z = zone(tzid->value)) e.tz = detail::zone_name(*z);
        }
      }
    } else if (n == "DTEND") {
      if (const std::optional<Time> t = read_time(l.value, l.params, local_offset_)) e.ends = t->seconds;
    } else if (n == "DURATION") {
      duration_ = read_duration(l.value);
    } else if (n == "RRULE") {
      e.rrule = std::string(text::trim(l.value));
    } else if (n == "EXDATE") {
      std::string_view rest = l.value;
      while (true) {
        const std::size_t comma = rest.find(',');
        if (const std::optional<Time> t = read_time(rest.substr(0, comma), l.params, local_offset_)) {
          e.exdates.push_back(t->seconds);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    } else if (n == "STATUS") {
      e.cancelled = ascii::iequals(text::trim(l.value), "CANCELLED");
    } else if (n == "SEQUENCE") {
      e.sequence = decimal::parse_signed(text::trim(l.value)).value_or(0);
    } else if (n == "ORGANIZER") {
      e.organizer = read_address(l.value);
      const Param* cn = detail::first_param(l.params, "CN");
      e.organizer_name = cn != nullptr ? cn->value : "";
    } else if (n == "ATTENDEE") {
      const Param* cn = detail::first_param(l.params, "CN");
      const Param* partstat = detail::first_param(l.params, "PARTSTAT");
      e.attendees.push_back(Attendee{read_address(l.value), cn != nullptr ? cn->value : "",
                                     partstat != nullptr ? partstat->value : "NEEDS-ACTION"});
    } else if (n == "RECURRENCE-ID") {
      const std::optional<Time> t = read_time(l.value, l.params, local_offset_);
      e.recurrence_id = t ? std::optional<std::int64_t>(t->seconds) : std::nullopt;
    }
  }

  std::int64_t local_offset_;
  IcsFile file_;
  std::optional<IcsEvent> event_;
  std::int64_t depth_ = 0;  // components open inside the event; below 0 after a stray END
  std::optional<std::int64_t> duration_;
};

}  // namespace

std::vector<std::string> unfold(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) lf = text.size();
    // CR LF reads as LF; a CR anywhere else stays in its line.
    std::string_view piece = text.substr(at, lf - at);
    if (lf < text.size() && piece.ends_with('\r')) piece.remove_suffix(1);
    at = lf + 1;
    if (piece.empty()) continue;
    if (piece.front() == ' ' || piece.front() == '\t') {
      if (!lines.empty()) lines.back().append(piece.substr(1));
      continue;
    }
    lines.emplace_back(piece);
  }
  return lines;
}

std::optional<ContentLine> split_line(std::string_view line) {
  bool quoted = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string_view::npos) return std::nullopt;
  ContentLine out;
  out.value = std::string(line.substr(colon + 1));
  std::string_view head = line.substr(0, colon);
  bool first = true;
  while (true) {
    const std::size_t semi = head.find(';');
    const std::string_view piece = head.substr(0, semi);
    if (first) {
      out.name = detail::upper(piece);
      first = false;
    } else if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      std::string_view value = piece.substr(eq + 1);
      while (value.starts_with('"')) value.remove_prefix(1);
      while (value.ends_with('"')) value.remove_suffix(1);
      out.params.push_back(Param{detail::upper(piece.substr(0, eq)), std::string(value)});
    }
    if (semi == std::string_view::npos) break;
    head.remove_prefix(semi + 1);
  }
  return out;
}

std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) break;  // a backslash at the very end is dropped
    out.push_back(text[i] == 'n' || text[i] == 'N' ? '\n' : text[i]);
  }
  return out;
}

std::string read_address(std::string_view value) {
  std::string_view v = text::trim(value);
  if (ascii::starts_with_nocase(v, "mailto:")) v.remove_prefix(7);
  return std::string(v);
}

IcsFile parse(std::string_view text, std::int64_t local_offset) {
  Reader reader(local_offset);
  for (const std::string& l : unfold(text)) {
    if (const std::optional<ContentLine> split = split_line(l)) reader.line(*split);
  }
  return std::move(reader).finish();
}

}  // namespace velmio::ics
