// The IMAP operations: one or a few commands each, under the step names the user may see in a
// time-out, returning plain records. Mailbox paths are sent exactly as LIST gave them; only a name
// the user typed is encoded (create_folder), once.
#include <algorithm>
#include <limits>
#include <set>

#include "imap/connection.h"
#include "base/ascii.h"
#include "base/decimal.h"
#include "imap/session_internal.h"

namespace velmio {

using imap::LibError;
using imap::LibResult;
using Deadline = net::Clock::time_point;

namespace {

// Turns mailbox operations into IMAP commands and the answers into plain records. The usual path
// builds a UID set or path, runs Session::exec inside timed so that the step has a deadline,
// translates a failure with imap_err, and picks the wanted response types out of the data. Fetch
// answers also pass through Asked, because a server may send FETCH data nobody requested.
// move_uids can continue into delete_uids, which starts with store_flags, so a failure midway
// leaves the earlier commands in effect. wait_for_change reads and writes the IDLE exchange itself
// and uses up the connection.
constexpr std::size_t kStoreChunk = 1000;  // UIDs per UID STORE: keeps each command line short
// PEEK matters in both item lists: fetching BODY[...] without it would set \Seen on the server, so
// merely downloading mail would mark it read.
constexpr std::string_view kHeaderItems = "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])";
constexpr std::string_view kMessageItems = "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])";

template <class N>
std::optional<N> number(std::string_view text) {
  // The type's maximum goes to the parser as the upper bound, which is what makes the narrowing
  // cast below lossless.
  const auto v = decimal::parse_unsigned(text, std::numeric_limits<N>::max());
  if (!v) return std::nullopt;
  return static_cast<N>(*v);
}

template <class T>
Result<T> lift(LibResult<T> r) {
  if (!r) return fail(imap::imap_err(r.error()));
  return std::move(*r);
}

// UIDVALIDITY is a non-zero number (nz-number): a 0 would make the sync throw the folder's
// messages away and fetch them again, so it is refused as a protocol error for the folder.
Result<MailboxStatus> status_of(const std::vector<imap::ImapResponse>& data, const imap::StatusResponse& done) {
  MailboxStatus st;
  bool zero_validity = false;
  // Response codes may come on untagged lines or on the final tagged one, so both are read through
  // here. A later code of the same name replaces the earlier value, and a value that doesn't read
  // leaves the field empty.
  auto read_code = [&](const imap::StatusResponse& s) {
    if (!s.code) return;
    if (s.code->name == "UIDVALIDITY") {
      st.uid_validity = number<std::uint32_t>(s.code->value);
      // Remembered separately, so a later non-zero UIDVALIDITY can't hide a zero one.
      if (st.uid_validity == 0u) zero_validity = true;
    }
    if (s.code->name == "UIDNEXT") st.uid_next = number<std::uint32_t>(s.code->value);
    if (s.code->name == "HIGHESTMODSEQ") st.highest_modseq = number<std::uint64_t>(s.code->value);
  };
  for (const auto& r : data) {
    if (auto* m = std::get_if<imap::MessageNumber>(&r); m && m->kind == imap::MessageNumber::Kind::Exists) st.exists = m->number;
    if (auto* s = std::get_if<imap::StatusResponse>(&r)) read_code(*s);
  }
  // The tagged line is read last, so its codes win over those of the untagged lines.
  read_code(done);
  if (zero_validity) return fail(imap::imap_err(LibError{LibError::Kind::Parse, "the folder's UIDVALIDITY is 0", false}));
  return st;
}

// Moves the FETCH responses out of `data` and skips other kinds. Call it once per answer:
// afterwards the entries left in `data` are moved-from.
std::vector<imap::FetchResponse> fetched(std::vector<imap::ImapResponse>& data) {
  std::vector<imap::FetchResponse> out;
  for (auto& r : data)
    if (auto* f = std::get_if<imap::FetchResponse>(&r)) out.push_back(std::move(*f));
  return out;
}

// Which UIDs a fetch asked for: only their answers are kept. UID 0 is never a message's.
struct Asked {
  bool listed = false;           // these UIDs, else any UID in [low, high]
  std::set<std::uint32_t> uids;
  std::uint32_t low = 1, high = std::numeric_limits<std::uint32_t>::max();
  static Asked list(const std::vector<std::uint32_t>& uids) { return Asked{true, {uids.begin(), uids.end()}}; }
  static Asked range(std::uint32_t low, std::uint32_t high) { return Asked{false, {}, low, high}; }
  // A missing UID or UID 0 is refused in either mode, so callers may dereference the UID once this
  // has returned true.
  bool contains(std::optional<std::uint32_t> uid) const {
    if (!uid || *uid == 0) return false;
    if (listed) return uids.count(*uid) > 0;
    return *uid >= low && *uid <= high;
  }
};

std::vector<RemoteFlags> flag_triples(std::vector<imap::ImapResponse>& data, const Asked& asked) {
  std::vector<RemoteFlags> out;
  for (auto& f : fetched(data)) {
    if (!asked.contains(f.uid)) continue;
    auto [seen, flagged] = imap::flags_of(f);
    out.push_back(RemoteFlags{*f.uid, seen, flagged});
  }
  return out;
}

}  // namespace

namespace imap {

std::pair<bool, bool> flags_of(const FetchResponse& message) {
  bool seen = false, flagged = false;
  // A response without FLAGS gives the same result as an empty flag list: unseen and unflagged.
  if (message.flags) {
    for (const auto& f : *message.flags) {
      if (ascii::iequals(f, "\\Seen")) seen = true;
      if (ascii::iequals(f, "\\Flagged")) flagged = true;
    }
  }
  return {seen, flagged};
}

std::optional<RemoteHeader> to_header(const FetchResponse& message) {
  if (!message.uid) return std::nullopt;
  // Needs a HEADER section that carries data; if several do, the last one is used.
  const Section* header = nullptr;
  for (const auto& s : message.sections)
    if (s.name == "HEADER" && s.data) header = &s;
  if (!header) return std::nullopt;
  RemoteHeader h;
  h.uid = *message.uid;
  std::tie(h.seen, h.flagged) = flags_of(message);
  if (message.flags)
    h.draft = std::any_of(message.flags->begin(), message.flags->end(), [](const std::string& f) { return ascii::iequals(f, "\\Draft"); });
  if (message.internal_date) h.internal_date = parse_internal_date(*message.internal_date);
  h.size = message.size.value_or(0);
  // A NUL would cut the header wherever it is later handled as C text: replace it instead.
  h.header.reserve(header->data->size());
  // Each NUL grows from one byte to the three of U+FFFD, so the text can end up longer than what
  // was received. `size` stays the server's figure for the whole message.
  for (char ch : *header->data) {
    if (ch == '\0') h.header += "\xEF\xBF\xBD";
    else h.header += ch;
  }
  return h;
}

std::optional<std::string_view> header_of(std::string_view message) {
  std::size_t line = 0;  // where the current line starts
  while (line < message.size()) {
    // Stops at whichever of CR and LF comes first, so a lone one of either kind is noticed before
    // any empty line is accepted. In "A: b\r\n\r\nHi" the first stop is at 4 and the next line
    // starts at 6; the stop at 6 is the empty line, and the result is the first 8 bytes.
    const std::size_t end = message.find_first_of("\r\n", line);
    if (end == std::string_view::npos || message[end] != '\r' || end + 1 >= message.size() || message[end + 1] != '\n')
      return std::nullopt;
    if (end == line) return message.substr(0, end + 2);  // the empty line ends the header
    line = end + 2;
  }
  return std::nullopt;
}

// Empties `message` as it goes: flags, date and body are moved into the result, so the caller must
// not use them afterwards.
std::optional<RemoteMessage> to_message(FetchResponse& message) {
  if (!message.uid) return std::nullopt;
  Section* whole = nullptr;
  for (auto& s : message.sections)
    if (s.name.empty() && !s.origin && s.data) whole = &s;
  if (!whole) return std::nullopt;
  RemoteMessage m;
  // The header record exactly as to_header builds it from a header section.
  FetchResponse as_header;
  // Going through to_header keeps both kinds of fetch equal, NUL replacement and date parsing
  // included.
  as_header.uid = message.uid;
  as_header.flags = std::move(message.flags);
  as_header.internal_date = std::move(message.internal_date);
  as_header.size = message.size;
  // `header` is a view into the body, so it has to be copied into the section before the body is
  // moved out below.
  const auto header = header_of(*whole->data);
  as_header.sections.push_back(Section{"HEADER", std::nullopt, std::string(header.value_or(std::string_view()))});
  m.header = *to_header(as_header);
  m.header_known = header.has_value();
  m.bytes = std::move(*whole->data);
  return m;
}

// date-time = DQUOTE date-day-fixed "-" date-month "-" date-year SP time SP zone DQUOTE
std::optional<std::int64_t> parse_internal_date(std::string_view t) {
  // The length is tested first, so the fixed positions below are in range. The layout has no
  // optional parts: date 11, space, time 8, space, sign and zone 5, together 26.
  if (t.size() != 26 || t[2] != '-' || t[6] != '-' || t[11] != ' ' || t[14] != ':' || t[17] != ':' || t[20] != ' ')
    return std::nullopt;
  auto num = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    std::string_view s = t.substr(at, len);
    // A one-digit day is padded with a space, as in " 7-Jul-1996".
    if (s.front() == ' ') s.remove_prefix(1);
    const auto v = decimal::parse_signed(s, decimal::Plus::Refused);  // at most four characters
    return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
  };
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Stays 0 when no month name matches, which the check below rejects.
  int month = 0;
  for (int i = 0; i < 12; ++i)
    if (ascii::iequals(t.substr(3, 3), months[i])) month = i + 1;
  auto day = num(0, 2), year = num(7, 4), hh = num(12, 2), mm = num(15, 2), ss = num(18, 2), zone = num(22, 4);
  if (!month || !day || !year || !hh || !mm || !ss || !zone || (t[21] != '+' && t[21] != '-')) return std::nullopt;
  // Second 60 is let through for leap seconds; the arithmetic carries it into the next minute.
  if (*day < 1 || *day > 31 || *hh > 23 || *mm > 59 || *ss > 60) return std::nullopt;
  // Days from the civil date (proleptic Gregorian), as in Howard Hinnant's algorithm.
  int y = *year - (month <= 2 ? 1 : 0);
  // Years are counted from March, which puts the leap day at the end of the year, and are grouped
  // into 400-year eras of 146097 days. The adjustment makes the division round down for negative
  // years as well.
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  // Day of the year with 1 March as 0. For 17 July: (153 * 4 + 2) / 5 = 122 days from March to
  // June, plus 16, gives 138.
  int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + *day - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The subtraction moves day zero from 1 March of year 0 to 1 January 1970. For 17 July 1996: era
  // 4, year 396 of the era, doe 144774, so 584388 + 144774 - 719468 = 9694 days.
  std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  // The zone's digits are hours and minutes, not one number: 0730 is 7 * 3600 + 30 * 60 seconds.
  // Local time minus the offset is UTC, so 02:44:25 -0700 becomes 09:44:25.
  std::int64_t offset = (*zone / 100) * 3600 + (*zone % 100) * 60;
  if (t[21] == '-') offset = -offset;
  return days * 86400 + *hh * 3600 + *mm * 60 + *ss - offset;
}

}  // namespace imap

// ---- operations ----

namespace {
Result<MailboxStatus> open(ImapConnection::Session& s, std::string_view verb, std::string_view path) {
  // Has to come before the command: whatever is dropped here arrived earlier and can't be about
  // the folder now being opened.
  s.drop_unsolicited();
  auto r = imap::timed("Opening a folder", s.options().timeouts.operation, [&](Deadline d) {
    return s.exec(verb, [&](imap::CommandBuilder& b) { b.astring(path); }, d);
  });
  if (!r) return fail(imap::imap_err(r.error()));
  return status_of(r->data, r->status);
}
}  // namespace

// EXAMINE opens the folder read-only. Work that changes it, such as store_flags, delete_uids or
// move_uids, needs select_folder first.
Result<MailboxStatus> ImapConnection::open_folder(std::string_view path) { return open(*session_, "EXAMINE", path); }
Result<MailboxStatus> ImapConnection::select_folder(std::string_view path) { return open(*session_, "SELECT", path); }

Result<std::vector<std::uint32_t>> ImapConnection::search_uids(const imap::SearchCriteria& criteria) {
  // Criteria that failed to build are reported before anything is sent, so the session is not
  // touched.
  if (criteria.error()) return fail(imap::imap_err(LibError{LibError::Kind::Validate, *criteria.error(), false}));
  auto r = imap::timed("Searching", session_->options().timeouts.operation, [&](Deadline d) {
    return session_->exec("UID SEARCH", [&](imap::CommandBuilder& b) { criteria.write(b); }, d);
  });
  if (!r) return fail(imap::imap_err(r.error()));
  // The server may spread its hits over several SEARCH responses; the set joins them and drops
  // repeats. No hit gives an empty list, not an error.
  std::set<std::uint32_t> uids;
  for (const auto& x : r->data)
    if (auto* s = std::get_if<imap::SearchResult>(&x)) uids.insert(s->numbers.begin(), s->numbers.end());
  return std::vector<std::uint32_t>(uids.begin(), uids.end());
}

Result<void> ImapConnection::store_flags(std::vector<std::uint32_t> uids, imap::FlagChange change) {
  // Sorted and freed of repeats before it is cut, so that no UID lands in two chunks and
  // neighbouring UIDs can share a range.
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  // 2,500 UIDs go out as 1,000, 1,000 and 500, each with the full time limit. When one chunk fails
  // the rest are not sent, and the flags already stored stay changed.
  for (std::size_t at = 0; at < uids.size(); at += kStoreChunk) {
    std::vector<std::uint32_t> chunk(uids.begin() + static_cast<std::ptrdiff_t>(at),
                                     uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), at + kStoreChunk)));
    std::string set = imap::uid_ranges(std::move(chunk));
    auto r = imap::timed("Updating mail", session_->options().timeouts.operation, [&](Deadline d) {
      return session_->exec("UID STORE", [&](imap::CommandBuilder& b) { b.raw(set).raw(imap::flag_change_text(change)); }, d);
    });
    if (!r) return fail(imap::imap_err(r.error()));
  }
  return {};
}

namespace {
// One FETCH (or UID FETCH) of `items` for `set`, within the operation time-out; `step` names it
// when the time runs out.
auto fetch_items(ImapConnection::Session& s, std::string_view step, std::string_view verb, const std::string& set,
                 std::string_view items) {
  return imap::timed(step, s.options().timeouts.operation, [&](Deadline d) {
    return s.exec(verb, [&](imap::CommandBuilder& b) { b.raw(set).raw(items); }, d);
  });
}

Result<std::vector<RemoteHeader>> headers(ImapConnection::Session& s, std::string_view verb, const std::string& set,
                                          const Asked& asked) {
  auto r = fetch_items(s, "Downloading headers", verb, set, kHeaderItems);
  if (!r) return fail(imap::imap_err(r.error()));
  std::vector<RemoteHeader> out;
  // A message that is missing from the answer, or came without its header, is simply absent from
  // the result; callers must match by UID and not by position.
  for (const auto& f : fetched(r->data))
    if (auto h = imap::to_header(f); h && asked.contains(h->uid)) out.push_back(std::move(*h));
  return out;
}
}  // namespace

Result<std::vector<RemoteHeader>> ImapConnection::headers_for_uids(const std::vector<std::uint32_t>& uids) {
  return headers(*session_, "UID FETCH", imap::uid_ranges(uids), Asked::list(uids));
}

Result<std::vector<RemoteHeader>> ImapConnection::headers_from_position(std::uint32_t first) {
  // `first` is a position in the open folder, not a UID, and positions shift when messages are
  // removed. "*" stands for the last message, and a range may be given either way round, so a
  // `first` beyond the end can still bring the last message. The UIDs aren't known beforehand, so
  // the filter admits all but 0.
  return headers(*session_, "FETCH", std::to_string(first) + ":*", Asked::range(1, std::numeric_limits<std::uint32_t>::max()));
}

Result<std::vector<RemoteBody>> ImapConnection::bodies(const std::vector<std::uint32_t>& uids) {
  std::string list;
  for (auto uid : uids) {
    if (!list.empty()) list += ',';
    list += std::to_string(uid);
  }
  // Only the UID and the body are requested, so these records carry no flags, date or size;
  // messages_for_uids brings those along.
  auto r = fetch_items(*session_, "Downloading mail", "UID FETCH", list, "(UID BODY.PEEK[])");
  if (!r) return fail(imap::imap_err(r.error()));
  std::vector<RemoteBody> out;
  const Asked asked = Asked::list(uids);
  for (auto& f : fetched(r->data)) {
    if (!asked.contains(f.uid)) continue;
    for (auto& s : f.sections) {
      // The whole message is the section with neither a name nor an origin; a named part or a
      // partial range doesn't count. The first one with data is taken, so a response yields at
      // most one body.
      if (s.name.empty() && !s.origin && s.data) {
        out.push_back(RemoteBody{*f.uid, std::move(*s.data)});
        break;
      }
    }
  }
  return out;
}

Result<std::vector<RemoteMessage>> ImapConnection::messages_for_uids(const std::vector<std::uint32_t>& uids) {
  std::string set = imap::uid_ranges(uids);
  auto r = fetch_items(*session_, "Downloading mail", "UID FETCH", set, kMessageItems);
  if (!r) return fail(imap::imap_err(r.error()));
  std::vector<RemoteMessage> out;
  const Asked asked = Asked::list(uids);
  // The UID is checked before to_message, which takes the response apart. A response without the
  // whole message is skipped without an error.
  for (auto& f : fetched(r->data))
    if (asked.contains(f.uid))
      if (auto m = imap::to_message(f)) out.push_back(std::move(*m));
  return out;
}

Result<std::vector<RemoteSize>> ImapConnection::sizes_for_uids(const std::vector<std::uint32_t>& uids) {
  std::string set = imap::uid_ranges(uids);
  // Shares its step name with the header fetches, so a time-out here reads "Downloading headers
  // timed out".
  auto r = fetch_items(*session_, "Downloading headers", "UID FETCH", set, "(UID INTERNALDATE RFC822.SIZE)");
  if (!r) return fail(imap::imap_err(r.error()));
  std::vector<RemoteSize> out;
  const Asked asked = Asked::list(uids);
  for (auto& f : fetched(r->data)) {
    if (!asked.contains(f.uid)) continue;
    RemoteSize one{*f.uid, std::nullopt, f.size.value_or(0)};
    // A date that is absent or doesn't read leaves internal_date empty; the record is still
    // returned.
    if (f.internal_date) one.internal_date = imap::parse_internal_date(*f.internal_date);
    out.push_back(one);
  }
  return out;
}

Result<std::vector<RemoteFlags>> ImapConnection::flags_for_uids(const std::vector<std::uint32_t>& uids) {
  std::string set = imap::uid_ranges(uids);
  auto r = fetch_items(*session_, "Checking for changes", "UID FETCH", set, "(UID FLAGS)");
  if (!r) return fail(imap::imap_err(r.error()));
  // UIDs that no longer exist get no answer, so a gap in the result is how a caller can notice a
  // removed message.
  return flag_triples(r->data, Asked::list(uids));
}

Result<std::vector<RemoteFlags>> ImapConnection::flags_changed_since(std::uint32_t highest_uid, std::uint64_t modseq) {
  auto r = imap::timed("Checking for changes", session_->options().timeouts.operation, [&](Deadline d) {
    return session_->exec("UID FETCH", [&](imap::CommandBuilder& b) {
      // With 40 and 900 this asks for UIDs 1:40, limited to messages whose modification sequence
      // is above 900. CHANGEDSINCE belongs to the CONDSTORE extension, and capabilities aren't
      // checked here, so the caller has to know that the server supports it.
      b.raw("1:" + std::to_string(highest_uid)).raw("(UID FLAGS)").raw("(CHANGEDSINCE " + std::to_string(modseq) + ")");
    }, d);
  });
  if (!r) return fail(imap::imap_err(r.error()));
  // Drops flags reported for messages above highest_uid, which lie outside the question asked.
  return flag_triples(r->data, Asked::range(1, highest_uid));
}

namespace {
Result<std::vector<imap::ListEntry>> list_all(ImapConnection::Session& s) {
  auto r = imap::timed("Listing folders", s.options().timeouts.operation, [&](Deadline d) {
    // An empty reference name with the pattern "*", which also matches across hierarchy
    // separators, lists folders of every depth with one command.
    return s.exec("LIST", [&](imap::CommandBuilder& b) { b.string("").raw("*"); }, d);
  });
  if (!r) return fail(imap::imap_err(r.error()));
  std::vector<imap::ListEntry> out;
  for (auto& x : r->data)
    if (auto* e = std::get_if<imap::ListEntry>(&x)) out.push_back(std::move(*e));
  return out;
}

bool has_attribute(const imap::ListEntry& e, std::string_view attr) {
  return std::any_of(e.attributes.begin(), e.attributes.end(), [&](const std::string& a) { return ascii::iequals(a, attr); });
}
}  // namespace

Result<std::vector<RemoteFolder>> ImapConnection::folders() {
  auto entries = list_all(*session_);
  if (!entries) return fail(entries.error());
  // The whole list is searched before the loop, because the \All entry may come ahead of the
  // \Archive one. When both exist \All is left out; without \Archive it is classified like any
  // other folder.
  bool archive = std::any_of(entries->begin(), entries->end(), [](const auto& e) { return has_attribute(e, "\\Archive"); });
  std::vector<imap::Classified> classified;
  for (const auto& e : *entries) {
    if (archive && has_attribute(e, "\\All")) continue;
    if (auto c = imap::classify_folder(e)) classified.push_back(std::move(*c));
  }
  return imap::one_folder_per_role(classified);
}

Result<std::optional<std::string>> ImapConnection::all_mail_folder() {
  auto entries = list_all(*session_);
  if (!entries) return fail(entries.error());
  // Looks at the raw entries, so it also finds an \All folder that folders() leaves out. An empty
  // optional means the listing worked but had no such folder.
  for (const auto& e : *entries)
    if (has_attribute(e, "\\All")) return std::optional<std::string>(e.mailbox);
  return std::optional<std::string>();
}

Result<std::string> ImapConnection::ensure_folder(std::string_view path) {
  auto listed = folders();
  if (!listed) return fail(listed.error());
  for (const auto& f : *listed)
    if (ascii::iequals(f.path, path)) return f.path;
  auto r = imap::timed("Creating a folder", session_->options().timeouts.operation, [&](Deadline d) {
    return session_->exec("CREATE", [&](imap::CommandBuilder& b) { b.astring(path); }, d);
  });
  if (!r) return fail(imap::imap_err(r.error()));
  // Creating doesn't subscribe; that takes a separate call to subscribe.
  return std::string(path);
}

Result<std::string> ImapConnection::create_folder(std::string_view display_name) {
  // Encoding comes first because the listed paths it will be compared with are in encoded form.
  // "R&D" becomes "R&-D"; passing that result in again would give "R&--D", a different folder.
  auto encoded = imap::mutf7::encode(display_name);
  if (!encoded) return fail(encoded.error());
  return ensure_folder(*encoded);
}

Result<void> ImapConnection::subscribe(std::string_view path) {
  auto r = imap::timed("Creating a folder", session_->options().timeouts.operation, [&](Deadline d) {
    return session_->exec("SUBSCRIBE", [&](imap::CommandBuilder& b) { b.astring(path); }, d);
  });
  if (!r) return fail(imap::imap_err(r.error()));
  return {};
}

namespace {
Result<void> folder_command(ImapConnection::Session& s, std::string_view verb, std::string_view path) {
  auto r = imap::timed("Deleting a folder", s.options().timeouts.operation, [&](Deadline d) {
    return s.exec(verb, [&](imap::CommandBuilder& b) { b.astring(path); }, d);
  });
  if (!r) return fail(imap::imap_err(r.error()));
  return {};
}
}  // namespace

Result<void> ImapConnection::unsubscribe(std::string_view path) { return folder_command(*session_, "UNSUBSCRIBE", path); }
// Deleting a mailbox doesn't take its name off the server's subscription list, which is why
// unsubscribe is a command of its own.
Result<void> ImapConnection::delete_folder(std::string_view path) { return folder_command(*session_, "DELETE", path); }

Result<void> ImapConnection::move_uids(const std::vector<std::uint32_t>& uids, std::string_view target) {
  std::string set = imap::uid_ranges(uids);
  // Capabilities are asked for afresh, so that the choice between MOVE and COPY rests on a current
  // answer.
  auto caps = imap::timed("Checking the server", session_->options().timeouts.operation,
                          [&](Deadline d) { return session_->capability(d); });
  if (!caps) return fail(imap::imap_err(caps.error()));
  const bool move = session_->has_capability("MOVE");
  auto r = imap::timed("Moving mail", session_->options().timeouts.operation, [&](Deadline d) {
    return session_->exec(move ? "UID MOVE" : "UID COPY", [&](imap::CommandBuilder& b) { b.raw(set).astring(target); }, d);
  });
  // Must stay ahead of the deletion: when COPY fails, the originals are left alone.
  if (!r) return fail(imap::imap_err(r.error()));
  if (move) return {};
  // If this part fails, the copies are already in the target folder although the call reports an
  // error.
  return delete_uids(uids);
}

Result<void> ImapConnection::delete_uids(const std::vector<std::uint32_t>& uids) {
  // Expunging removes only messages flagged \Deleted, so the flag has to be stored first. If
  // storing fails, nothing is expunged.
  if (auto r = store_flags(uids, imap::FlagChange::AddDeleted); !r) return r;
  auto caps = imap::timed("Checking the server", session_->options().timeouts.operation,
                          [&](Deadline d) { return session_->capability(d); });
  if (!caps) return fail(imap::imap_err(caps.error()));
  const bool uidplus = session_->has_capability("UIDPLUS");
  std::string set = imap::uid_ranges(uids);
  auto r = imap::timed("Removing mail", session_->options().timeouts.operation, [&](Deadline d) {
    // UID EXPUNGE limits the removal to the given UIDs. Plain EXPUNGE takes no UIDs and removes
    // every message in the folder that carries \Deleted, whoever set it.
    if (uidplus) return session_->exec("UID EXPUNGE", [&](imap::CommandBuilder& b) { b.raw(set); }, d);
    return session_->exec("EXPUNGE", nullptr, d);
  });
  if (!r) return fail(imap::imap_err(r.error()));
  return {};
}

Result<void> ImapConnection::append(std::string_view step, std::string_view folder, std::string_view message, AppendFlags flags) {
  auto r = imap::timed(step, session_->options().timeouts.operation, [&](Deadline d) {
    return session_->exec("APPEND", [&](imap::CommandBuilder& b) {
      b.astring(folder);
      // The flag list stands between folder and message, as APPEND requires, and is left out
      // entirely when neither flag is set.
      if (flags.seen && flags.draft) b.raw("(\\Seen \\Draft)");
      else if (flags.seen) b.raw("(\\Seen)");
      else if (flags.draft) b.raw("(\\Draft)");
      b.message(message);
    }, d);
  });
  if (!r) {
    auto e = r.error();
    // Only a refusal by the server turns into the fixed append text; time-outs and lost
    // connections keep their own kind and message.
    if (e.kind == LibError::Kind::No || e.kind == LibError::Kind::Bad) e.kind = LibError::Kind::Append;
    return fail(imap::imap_err(e));
  }
  return {};
}

// IDLE: the wait is read in short slices so the stop signal, which another thread fires, is seen
// promptly without a second wake-up channel into the stream.
Result<IdleOutcome> ImapConnection::wait_for_change(std::string_view folder, std::optional<std::uint32_t> known_uid_next,
                                                    std::chrono::milliseconds round, const StopSignal& stop) && {
  // The longest single read while idling, and so roughly the longest delay before a fired stop
  // signal is noticed.
  constexpr auto kSlice = std::chrono::milliseconds(50);
  // Taking the session into a local variable makes every return path destroy it, so the socket
  // closes on errors as well.
  ImapConnection self = std::move(*this);
  Session& s = *self.session_;
  const auto& t = s.options().timeouts;
  auto caps = imap::timed("Checking the server", t.operation, [&](Deadline d) { return s.capability(d); });
  if (!caps) return fail(imap::imap_err(caps.error()));
  // IDLE is part of IMAP4rev2, so such a server supports it even without listing it by name.
  if (!s.has_capability("IDLE") && !s.has_capability("IMAP4rev2")) {
    std::move(self).logout();
    return IdleOutcome::NotSupported;
  }
  auto status = self.open_folder(folder);
  if (!status) return fail(status.error());
  // Catches mail that arrived before this round: with 120 known and 121 reported, the answer is
  // Changed without waiting. A server that reports no UIDNEXT also counts as changed; without a
  // known value the check is skipped.
  if (known_uid_next && status->uid_next != known_uid_next) {
    std::move(self).logout();
    return IdleOutcome::Changed;
  }

  const std::string tag = s.next_tag();
  // Written by hand because the tagged answer to IDLE comes only after DONE; what ends this step
  // is the continuation.
  auto entered = imap::timed("Watching for mail", t.operation, [&](Deadline d) -> LibResult<void> {
    if (auto w = s.write(tag + " IDLE\r\n", d); !w) return w;
    while (true) {
      // The reader's position before and after a read gives the bytes the response took, which
      // keep_unsolicited is handed with it.
      const auto before = s.reader().position();
      auto r = s.read(d);
      if (!r) return tl::unexpected(r.error());
      if (std::holds_alternative<imap::Continuation>(*r)) return {};
      // A tagged answer before any continuation means that IDLE did not start, so even an OK is
      // treated as a failure.
      if (auto* st = std::get_if<imap::StatusResponse>(&*r); st && st->tag == tag)
        return tl::unexpected(LibError{st->cond == imap::Cond::No ? LibError::Kind::No : LibError::Kind::Bad, imap::status_text(*st), false});
      if (auto k = s.keep_unsolicited(std::move(*r), s.reader().position() - before); !k) return k;
    }
  });
  if (!entered) return fail(imap::imap_err(entered.error()));

  // The round is counted from when idling began, so the set-up steps don't shorten it.
  const auto round_end = net::Clock::now() + round;
  IdleOutcome outcome = IdleOutcome::NoChange;
  while (true) {
    if (stop.fired()) return IdleOutcome::Stopped;  // dropped without DONE or LOGOUT
    auto now = net::Clock::now();
    if (now >= round_end) break;
    const auto before = s.reader().position();
    auto r = s.read(std::min(round_end, now + kSlice));
    if (!r) {
      const auto& e = r.error();
      // A slice running out is the normal quiet case: go round again to look at the stop signal
      // and the clock.
      if (e.kind == LibError::Kind::Io && e.io_timed_out) continue;
      // A server closing the connection ends the round with NoChange, not with an error.
      if (e.kind == LibError::Kind::Closed) break;
      return fail(imap::imap_err(e));
    }
    if (std::holds_alternative<imap::Continuation>(*r)) continue;
    if (auto* st = std::get_if<imap::StatusResponse>(&*r)) {
      if (!st->tag.empty()) {
        if (auto k = s.keep_unsolicited(std::move(*r), s.reader().position() - before); !k) return fail(imap::imap_err(k.error()));
        continue;
      }
      // An untagged OK, such as a keep-alive line, says nothing about the mailbox.
      if (st->cond == imap::Cond::Ok) continue;
      outcome = IdleOutcome::Changed;  // an untagged NO, BAD or BYE
      break;
    }
    if (std::holds_alternative<imap::Capability>(*r)) {
      if (auto k = s.keep_unsolicited(std::move(*r), s.reader().position() - before); !k) return fail(imap::imap_err(k.error()));
      continue;
    }
    // Whatever else arrives, such as EXISTS, EXPUNGE or FETCH, counts as a change; its content
    // isn't examined, only the outcome is returned.
    outcome = IdleOutcome::Changed;
    break;
  }

  // DONE, then LOGOUT: failures and time-outs of both are ignored; the outcome stands.
  auto done = [&](Deadline d) -> LibResult<void> {
    // DONE carries no tag of its own. The server closes the exchange with the tag of the IDLE
    // command, so other responses are read past until that one appears.
    if (auto w = s.write("DONE\r\n", d); !w) return w;
    while (true) {
      auto r = s.read(d);
      if (!r) return tl::unexpected(r.error());
      if (auto* st = std::get_if<imap::StatusResponse>(&*r); st && st->tag == tag) {
        if (st->cond == imap::Cond::Ok) return {};
        return tl::unexpected(LibError{LibError::Kind::No, st->text, false});
      }
    }
  };
  // LOGOUT is sent only after IDLE has ended properly. Each of the two gets its own idle_finish
  // limit, so the call can outlast `round` by up to twice that.
  if (done(net::Clock::now() + t.idle_finish))
    (void)s.exec("LOGOUT", nullptr, net::Clock::now() + t.idle_finish);
  return outcome;
}

}  // namespace velmio
