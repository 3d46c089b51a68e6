// Framing and parsing of IMAP responses.
//
// Design: the reader works in two stages. Framing finds the end of one response: a line, and when
// the line ends with a literal announcement "{n}" the n bytes after it and the next line, and so
// on. Sizes are checked against the limits when announced, before a byte is kept, so a peer can't
// make us hold more than ImapLimits allows. Parsing then walks the framed segments with a cursor
// and builds typed values; lists are read with an explicit stack and a depth cap, never by
// recursion on the peer's nesting.
#include "imap/wire_reader.h"

#include <algorithm>
#include <limits>

#include "base/ascii.h"
#include "base/decimal.h"

namespace velmio::imap {
namespace {

// Room made for a literal when it is announced, before any of its bytes arrive: the whole of a
// typical message, and all a peer that announces a huge literal and sends nothing can make us
// hold beyond what it sent.
constexpr std::size_t kLiteralFirstReserveBytes = 1u << 20;

// Gives `s` room for exactly `capacity` bytes. (reserve() on a string that holds room already
// rounds up to twice that room, which would take a literal past its announced size.)
void grow(std::string& s, std::size_t capacity) {
  std::string bigger;
  bigger.reserve(capacity);
  bigger.append(s);
  s.swap(bigger);
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_upper(c);
  return out;
}

template <class N>
std::optional<N> parse_number(std::string_view digits) {
  if (digits.size() > 20) return std::nullopt;
  const auto value = decimal::parse_unsigned(digits, std::numeric_limits<N>::max());
  if (!value) return std::nullopt;
  return static_cast<N>(*value);
}

// A frame: text lines (without CRLF) and the literals between them, in order.
struct Seg {
  bool literal;
  std::string* bytes;
};

struct Fail {
  std::size_t at;
  std::string reason;
};

// Walks the framed response. Only line segments are scanned character by character; a literal is
// taken whole when its announcement "{n}" is read at the end of a line.
class Cursor {
 public:
  Cursor(std::vector<Seg> segs, std::size_t base) : segs_(std::move(segs)), base_(base) {}

  int peek() const {
    const auto& s = *segs_[seg_].bytes;
    return pos_ < s.size() ? static_cast<unsigned char>(s[pos_]) : -1;
  }
  void advance() { ++pos_; }
  bool at_end() const { return peek() == -1 && seg_ + 1 >= segs_.size(); }
  std::size_t offset() const { return base_ + skipped_ + pos_; }
  Fail fail(std::string reason) const { return Fail{offset(), std::move(reason)}; }

  // The rest of the current line.
  std::string_view rest() const {
    const auto& s = *segs_[seg_].bytes;
    return std::string_view(s).substr(std::min(pos_, s.size()));
  }
  void skip_rest() { pos_ = segs_[seg_].bytes->size(); }

  bool expect(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

  // atom-ish token: stops at SP, "(", ")", "\"", "{" and control bytes; "[...]" runs are taken
  // whole (fetch item names such as BODY[HEADER.FIELDS (FROM)]).
  std::string atom() {
    const auto& s = *segs_[seg_].bytes;
    std::size_t start = pos_;
    while (pos_ < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[pos_]);
      if (c == '[') {
        auto close = s.find(']', pos_);
        if (close == std::string::npos) break;
        pos_ = close + 1;
        continue;
      }
      if (c <= 0x20 || c == 0x7f || c == '(' || c == ')' || c == '"' || c == '{') break;
      ++pos_;
    }
    return s.substr(start, pos_ - start);
  }

  // quoted = DQUOTE *QUOTED-CHAR DQUOTE, with \" and \\ escapes.
  std::optional<std::string> quoted() {
    const auto& s = *segs_[seg_].bytes;
    ++pos_;  // the opening quote
    std::string out;
    while (pos_ < s.size()) {
      char c = s[pos_++];
      if (c == '"') return out;
      if (c == '\\') {
        if (pos_ >= s.size()) break;
        c = s[pos_++];
      }
      out.push_back(c);
    }
    return std::nullopt;
  }

  // literal = "{" number ["+"] "}" CRLF *CHAR8: framing already checked the size; here the
  // announcement must end the line and the next segment is its content.
  std::optional<std::string> literal() {
    const auto& s = *segs_[seg_].bytes;
    auto close = s.find('}', pos_);
    if (close == std::string::npos || close + 1 != s.size()) return std::nullopt;
    if (seg_ + 2 >= segs_.size() || !segs_[seg_ + 1].literal) return std::nullopt;
    std::string out = std::move(*segs_[seg_ + 1].bytes);
    skipped_ += s.size() + 2 + out.size();
    seg_ += 2;
    pos_ = 0;
    return out;
  }

 private:
  std::vector<Seg> segs_;
  std::size_t base_;
  std::size_t seg_ = 0;
  std::size_t pos_ = 0;
  std::size_t skipped_ = 0;
};

using Step = std::optional<Fail>;  // nothing = fine

Step scalar(Cursor& c, Arg& out) {
  int ch = c.peek();
  if (ch == '"') {
    auto q = c.quoted();
    if (!q) return c.fail("unterminated quoted string");
    out.type = Arg::Type::String;
    out.text = std::move(*q);
    return std::nullopt;
  }
  if (ch == '{') {
    auto l = c.literal();
    if (!l) return c.fail("bad literal");
    out.type = Arg::Type::String;
    out.text = std::move(*l);
    return std::nullopt;
  }
  std::string a = c.atom();
  if (a.empty()) return c.fail("unexpected character");
  out.type = ascii::iequals(a, "NIL") ? Arg::Type::Nil : Arg::Type::Atom;
  out.text = std::move(a);
  return std::nullopt;
}

// Arguments up to the end of the response; nesting held on an explicit stack with a depth cap.
Step args(Cursor& c, std::vector<Arg>& out, unsigned max_depth) {
  std::vector<std::vector<Arg>*> stack{&out};
  while (true) {
    int ch = c.peek();
    if (ch == -1) {
      if (!c.at_end()) return c.fail("unexpected literal");
      if (stack.size() > 1) return c.fail("missing ')'");
      return std::nullopt;
    }
    if (ch == ' ') {
      c.advance();
      continue;
    }
    if (ch == ')') {
      if (stack.size() == 1) return c.fail("unexpected ')'");
      c.advance();
      stack.pop_back();
      continue;
    }
    if (ch == '(') {
      if (stack.size() > max_depth) return c.fail("too many '('");
      c.advance();
      stack.back()->push_back(Arg{Arg::Type::List, {}, {}});
      stack.push_back(&stack.back()->back().list);
      continue;
    }
    Arg a;
    if (auto e = scalar(c, a)) return e;
    stack.back()->push_back(std::move(a));
  }
}

std::optional<Cond> cond_of(std::string_view word) {
  if (ascii::iequals(word, "OK")) return Cond::Ok;
  if (ascii::iequals(word, "NO")) return Cond::No;
  if (ascii::iequals(word, "BAD")) return Cond::Bad;
  if (ascii::iequals(word, "PREAUTH")) return Cond::Preauth;
  if (ascii::iequals(word, "BYE")) return Cond::Bye;
  return std::nullopt;
}

// resp-text = ["[" resp-text-code "]" SP] text
StatusResponse status_text(Cursor& c, std::string tag, Cond cond) {
  StatusResponse r{std::move(tag), cond, std::nullopt, {}};
  std::string_view rest = c.rest();
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close != std::string_view::npos) {
      std::string_view inside = rest.substr(1, close - 1);
      auto sp = inside.find(' ');
      r.code = ResponseCode{upper(inside.substr(0, sp)), sp == std::string_view::npos ? "" : std::string(inside.substr(sp + 1))};
      rest.remove_prefix(close + 1);
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
  }
  r.text = std::string(rest);
  c.skip_rest();
  return r;
}

std::variant<FetchResponse, Fail> fetch(Cursor& c, std::uint32_t seq, unsigned max_depth) {
  std::vector<Arg> top;
  if (auto e = args(c, top, max_depth)) return *e;
  if (top.size() != 1 || top[0].type != Arg::Type::List) return c.fail("FETCH without its list");
  FetchResponse f;
  f.seq = seq;
  auto& items = top[0].list;
  for (std::size_t i = 0; i < items.size(); i += 2) {
    if (items[i].type != Arg::Type::Atom) return c.fail("bad FETCH item name");
    if (i + 1 >= items.size()) return c.fail("FETCH item without a value");
    std::string name = upper(items[i].text);
    Arg& v = items[i + 1];
    if (name == "UID") {
      auto n = v.type == Arg::Type::Atom ? parse_number<std::uint32_t>(v.text) : std::nullopt;
      if (!n) return c.fail("bad UID");
      f.uid = n;
    } else if (name == "FLAGS") {
      if (v.type != Arg::Type::List) return c.fail("bad FLAGS");
      std::vector<std::string> flags;
      for (auto& a : v.list) {
        if (a.type != Arg::Type::Atom) return c.fail("bad flag");
        flags.push_back(std::move(a.text));
      }
      f.flags = std::move(flags);
    } else if (name == "INTERNALDATE") {
      if (v.type != Arg::Type::String) return c.fail("bad INTERNALDATE");
      f.internal_date = std::move(v.text);
    } else if (name == "RFC822.SIZE") {
      auto n = v.type == Arg::Type::Atom ? parse_number<std::uint32_t>(v.text) : std::nullopt;
      if (!n) return c.fail("bad RFC822.SIZE");
      f.size = n;
    } else if (name == "MODSEQ") {
      auto n = (v.type == Arg::Type::List && v.list.size() == 1 && v.list[0].type == Arg::Type::Atom)
                   ? parse_number<std::uint64_t>(v.list[0].text)
                   : std::nullopt;
      if (!n) return c.fail("bad MODSEQ");
      f.modseq = n;
    } else if (name.starts_with("BODY[") || name == "RFC822" || name == "RFC822.HEADER" || name == "RFC822.TEXT") {
      Section s;
      if (name.starts_with("BODY[")) {
        auto close = name.find(']');
        if (close == std::string::npos) return c.fail("bad section");
        s.name = name.substr(5, close - 5);
        std::string_view after = std::string_view(name).substr(close + 1);
        if (!after.empty()) {
          if (after.size() < 3 || after.front() != '<' || after.back() != '>') return c.fail("bad section origin");
          s.origin = parse_number<std::uint32_t>(after.substr(1, after.size() - 2));
          if (!s.origin) return c.fail("bad section origin");
        }
      } else {
        s.name = name == "RFC822" ? "" : name.substr(7);
      }
      if (v.type == Arg::Type::String || v.type == Arg::Type::Atom) {
        s.data = std::move(v.text);
      } else if (v.type != Arg::Type::Nil) {
        return c.fail("bad section data");
      }
      f.sections.push_back(std::move(s));
    }
    // Other items (ENVELOPE, BODYSTRUCTURE, ...) are parsed above as generic values and skipped.
  }
  return f;
}

std::variant<ImapResponse, Fail> untagged(Cursor& c, const ImapLimits& limits) {
  std::string first = c.atom();
  if (first.empty()) return c.fail("missing response name");
  if (auto number = parse_number<std::uint32_t>(first)) {
    if (!c.expect(' ')) return c.fail("missing space");
    std::string name = upper(c.atom());
    if (name == "EXISTS" || name == "RECENT" || name == "EXPUNGE") {
      if (!c.at_end() && !c.rest().empty()) return c.fail("unexpected text after " + name);
      auto kind = name == "EXISTS" ? MessageNumber::Kind::Exists
                  : name == "RECENT" ? MessageNumber::Kind::Recent
                                     : MessageNumber::Kind::Expunge;
      return ImapResponse{MessageNumber{kind, *number}};
    }
    if (name == "FETCH") {
      auto f = fetch(c, *number, limits.max_list_depth);
      if (auto* e = std::get_if<Fail>(&f)) return *e;
      return ImapResponse{std::move(std::get<FetchResponse>(f))};
    }
    if (name.empty()) return c.fail("missing response name");
    OtherResponse o{name, number, {}};
    if (auto e = args(c, o.args, limits.max_list_depth)) return *e;
    return ImapResponse{std::move(o)};
  }
  std::string name = upper(first);
  if (auto cond = cond_of(name)) return ImapResponse{status_text(c, "", *cond)};
  std::vector<Arg> a;
  if (auto e = args(c, a, limits.max_list_depth)) return *e;
  if (name == "CAPABILITY") {
    Capability cap;
    for (auto& x : a) {
      if (x.type != Arg::Type::Atom) return c.fail("bad capability");
      cap.caps.push_back(std::move(x.text));
    }
    return ImapResponse{std::move(cap)};
  }
  if (name == "FLAGS") {
    if (a.size() != 1 || a[0].type != Arg::Type::List) return c.fail("bad FLAGS");
    FlagList fl;
    for (auto& x : a[0].list) {
      if (x.type != Arg::Type::Atom) return c.fail("bad flag");
      fl.flags.push_back(std::move(x.text));
    }
    return ImapResponse{std::move(fl)};
  }
  if (name == "LIST" || name == "LSUB") {
    // mailbox-list = "(" [mbx-list-flags] ")" SP (DQUOTE QUOTED-CHAR DQUOTE / nil) SP mailbox
    if (a.size() < 3 || a[0].type != Arg::Type::List) return c.fail("bad LIST");
    ListEntry e;
    for (auto& x : a[0].list) {
      if (x.type != Arg::Type::Atom) return c.fail("bad mailbox attribute");
      e.attributes.push_back(std::move(x.text));
    }
    if (a[1].type == Arg::Type::String) {
      e.delimiter = std::move(a[1].text);
    } else if (a[1].type != Arg::Type::Nil) {
      return c.fail("bad hierarchy delimiter");
    }
    // A mailbox literally named NIL arrives as an atom the generic reader calls Nil.
    if (a[2].type == Arg::Type::List) return c.fail("bad mailbox name");
    e.mailbox = std::move(a[2].text);
    return ImapResponse{std::move(e)};
  }
  if (name == "SEARCH") {
    SearchResult s;
    for (auto& x : a) {
      if (x.type == Arg::Type::List) {
        // search-sort-mod-seq = "(" "MODSEQ" SP mod-sequence-value ")"
        if (x.list.size() != 2 || !ascii::iequals(x.list[0].text, "MODSEQ")) return c.fail("bad SEARCH modifier");
        s.modseq = parse_number<std::uint64_t>(x.list[1].text);
        if (!s.modseq) return c.fail("bad MODSEQ");
        continue;
      }
      auto n = x.type == Arg::Type::Atom ? parse_number<std::uint32_t>(x.text) : std::nullopt;
      if (!n) return c.fail("bad number in SEARCH");
      s.numbers.push_back(*n);
    }
    return ImapResponse{std::move(s)};
  }
  return ImapResponse{OtherResponse{name, std::nullopt, std::move(a)}};
}

std::variant<ImapResponse, Fail> parse_segments(std::vector<Seg> segs, std::size_t base, const ImapLimits& limits) {
  Cursor c(std::move(segs), base);
  int ch = c.peek();
  if (ch == -1) return c.fail("empty line");
  if (ch == '+') {
    c.advance();
    std::string_view rest = c.rest();
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return ImapResponse{Continuation{std::string(rest)}};
  }
  if (ch == '*') {
    c.advance();
    if (!c.expect(' ')) return c.fail("missing space");
    return untagged(c, limits);
  }
  std::string tag = c.atom();
  if (tag.empty()) return c.fail("missing tag");
  if (!c.expect(' ')) return c.fail("missing space");
  auto cond = cond_of(c.atom());
  if (!cond || *cond == Cond::Preauth || *cond == Cond::Bye) return c.fail("unknown status");
  return ImapResponse{status_text(c, std::move(tag), *cond)};
}

const char* cond_name(Cond c) {
  switch (c) {
    case Cond::Ok: return "OK";
    case Cond::No: return "NO";
    case Cond::Bad: return "BAD";
    case Cond::Preauth: return "PREAUTH";
    case Cond::Bye: return "BYE";
  }
  return "?";
}

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

void describe_args(const std::vector<Arg>& args, std::string& out) {
  bool first = true;
  for (const auto& a : args) {
    if (!first) out += ' ';
    first = false;
    switch (a.type) {
      case Arg::Type::Atom: out += a.text; break;
      case Arg::Type::Nil: out += "NIL"; break;
      case Arg::Type::String: out += '"' + a.text + '"'; break;
      case Arg::Type::List:
        out += '(';
        describe_args(a.list, out);
        out += ')';
        break;
    }
  }
}

}  // namespace

std::string describe(const ImapResponse& r) {
  struct V {
    std::string operator()(const StatusResponse& s) const {
      std::string out = (s.tag.empty() ? "*" : s.tag) + " " + cond_name(s.cond);
      if (s.code) out += " [" + s.code->name + (s.code->value.empty() ? "" : " " + s.code->value) + "]";
      return out + " " + s.text;
    }
    std::string operator()(const Continuation& c) const { return "+ " + c.text; }
    std::string operator()(const Capability& c) const { return "CAPABILITY " + join(c.caps); }
    std::string operator()(const MessageNumber& m) const {
      const char* names[] = {"EXISTS", "RECENT", "EXPUNGE"};
      return std::to_string(m.number) + " " + names[static_cast<int>(m.kind)];
    }
    std::string operator()(const FlagList& f) const { return "FLAGS (" + join(f.flags) + ")"; }
    std::string operator()(const ListEntry& e) const {
      return "LIST (" + join(e.attributes) + ") " + (e.delimiter ? '"' + *e.delimiter + '"' : "NIL") + " " + e.mailbox;
    }
    std::string operator()(const SearchResult& s) const {
      std::string out = "SEARCH";
      // Appended piece by piece: GCC 12 at -O3 misreads `" " + std::to_string(n)` as an
      // overlapping copy (-Wrestrict) once this is inlined.
      for (auto n : s.numbers) {
        out += ' ';
        out += std::to_string(n);
      }
      if (s.modseq) {
        out += " (MODSEQ ";
        out += std::to_string(*s.modseq);
        out += ')';
      }
      return out;
    }
    std::string operator()(const FetchResponse& f) const {
      std::string out = std::to_string(f.seq) + " FETCH (";
      if (f.uid) out += " UID " + std::to_string(*f.uid);
      if (f.flags) out += " FLAGS (" + join(*f.flags) + ")";
      if (f.internal_date) out += " INTERNALDATE \"" + *f.internal_date + "\"";
      if (f.size) out += " RFC822.SIZE " + std::to_string(*f.size);
      if (f.modseq) out += " MODSEQ " + std::to_string(*f.modseq);
      for (const auto& s : f.sections)
        out += " BODY[" + s.name + "] " + (s.data ? std::to_string(s.data->size()) + " bytes" : "NIL");
      return out + " )";
    }
    std::string operator()(const OtherResponse& o) const {
      std::string out = (o.number ? std::to_string(*o.number) + " " : "") + o.name;
      if (!o.args.empty()) {
        out += ' ';
        describe_args(o.args, out);
      }
      return out;
    }
  };
  return std::visit(V{}, r);
}

// ---- the reader ----

namespace {
// Whether the first line of a response is untagged data, the only kind whose values may be
// literals: not a continuation, not a tagged completion, not an untagged status (resp-text).
bool literal_allowed_in(std::string_view line) {
  if (!line.starts_with("* ")) return false;
  std::string_view word = line.substr(2);
  word = word.substr(0, word.find_first_of(" \r"));
  return !cond_of(word);
}
}  // namespace

ImapReader::ImapReader(ImapLimits limits) : limits_(limits) {}

void ImapReader::feed(std::span<const std::byte> bytes) {
  feed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void ImapReader::feed(std::string_view bytes) {
  if (error_) return;  // a failed reader keeps nothing more
  buf_.append(bytes);
}

std::size_t ImapReader::held_bytes() const {
  std::size_t n = buf_.size() - pos_;
  for (const auto& s : segments_) n += s.bytes.size();
  return n;
}

std::variant<NeedMore, ImapResponse, ParseError> ImapReader::next() {
  if (error_) return *error_;
  auto fatal = [&](std::size_t at, std::string reason) {
    error_ = ParseError{at, std::move(reason)};
    segments_.clear();
    buf_.clear();
    pos_ = 0;
    return *error_;
  };
  auto compact = [&] {
    if (pos_ > 0 && (pos_ >= buf_.size() || pos_ > 65536)) {
      buf_.erase(0, pos_);
      consumed_ += pos_;
      pos_ = 0;
    }
  };
  if (segments_.empty() && !literal_left_) response_start_ = consumed_ + pos_;
  while (true) {
    if (literal_left_) {
      // Literal bytes move into their segment as they arrive, so a large body is held once. The
      // segment grows towards the announced size, never past it, and by no more than doubling
      // what it holds: a peer may announce far more than it sends.
      std::size_t n = std::min(buf_.size() - pos_, *literal_left_);
      std::string& literal = segments_.back().bytes;
      if (literal.size() + n > literal.capacity())
        grow(literal, std::min(literal.size() + *literal_left_, std::max(literal.size() + n, 2 * literal.capacity())));
      literal.append(buf_, pos_, n);
      pos_ += n;
      *literal_left_ -= n;
      if (*literal_left_ > 0) {
        compact();
        return NeedMore{};
      }
      literal_left_.reset();
      scan_ = 0;
      continue;
    }
    auto nl = buf_.find('\n', pos_ + scan_);
    if (nl == std::string::npos) {
      scan_ = buf_.size() - pos_;
      if (line_total_ + scan_ > limits_.max_line_bytes) return fatal(consumed_ + buf_.size(), "line too long");
      compact();
      return NeedMore{};
    }
    std::size_t len = nl - pos_;
    if (line_total_ + len + 1 > limits_.max_line_bytes) return fatal(consumed_ + nl, "line too long");
    line_total_ += len + 1;
    std::string line = buf_.substr(pos_, len);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos_ = nl + 1;
    scan_ = 0;
    // A line ending in "{n}" or "{n+}" announces n bytes of literal and then more of the line, but
    // only where the grammar has a string: in untagged data, at the start of a value. Status text
    // (tagged, "* OK ...", "+ ...") is free text: a "{5}" there is just words, and reading it as a
    // literal would swallow the next response.
    if (segments_.empty()) literals_ok_ = literal_allowed_in(line);
    if (literals_ok_ && !line.empty() && line.back() == '}') {
      auto open = line.rfind('{');
      if (open != std::string::npos && open > 0 && (line[open - 1] == ' ' || line[open - 1] == '(')) {
        std::string_view digits = std::string_view(line).substr(open + 1, line.size() - open - 2);
        if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
        bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
        if (all_digits) {
          auto n = parse_number<std::uint64_t>(digits);
          std::size_t room = limits_.max_literal_bytes - literal_total_;
          if (!n || *n > room) return fatal(consumed_ + nl, "literal too large");
          literal_total_ += static_cast<std::size_t>(*n);
          literal_left_ = static_cast<std::size_t>(*n);
          segments_.push_back(Segment{false, std::move(line)});
          segments_.push_back(Segment{true, {}});
          grow(segments_.back().bytes, std::min(literal_left_.value(), kLiteralFirstReserveBytes));
          continue;
        }
      }
    }
    segments_.push_back(Segment{false, std::move(line)});
    break;
  }
  std::vector<Seg> segs;
  segs.reserve(segments_.size());
  for (auto& s : segments_) segs.push_back(Seg{s.literal, &s.bytes});
  auto parsed = parse_segments(std::move(segs), response_start_, limits_);
  segments_.clear();
  line_total_ = 0;
  literal_total_ = 0;
  compact();
  if (auto* f = std::get_if<Fail>(&parsed)) return fatal(f->at, f->reason);
  return std::move(std::get<ImapResponse>(parsed));
}

std::variant<ImapResponse, ParseError> parse_response(std::string_view framed, ImapLimits limits) {
  ImapReader r(limits);
  r.feed(framed);
  auto n = r.next();
  if (auto* e = std::get_if<ParseError>(&n)) return *e;
  if (std::holds_alternative<NeedMore>(n)) return ParseError{framed.size(), "incomplete response"};
  return std::move(std::get<ImapResponse>(n));
}

}  // namespace velmio::imap
