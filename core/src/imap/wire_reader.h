// The IMAP response reader: bytes in, typed responses out.
//
// Pure code: no sockets, no clock, no store. `ImapReader` is an incremental response parser with
// named limits (memory stays within them whatever a peer announces).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmio::imap {

// Memory held per response is at most max_line_bytes + max_literal_bytes (plus the tree built
// from it, which is proportional).
struct ImapLimits {
  std::size_t max_line_bytes = 1u << 20;       // the text lines of one response, literals excluded
  std::size_t max_literal_bytes = 64u << 20;   // all literals of one response together
  unsigned max_list_depth = 32;                // BODYSTRUCTURE nests; real mail stays far below
  // Everything the server sends for one command (the session keeps a command's untagged
  // responses until its completion): a peer that never completes can't fill memory.
  std::size_t max_command_bytes = 256u << 20;
  // How many responses one command's answer may hold; the same two limits hold for the untagged
  // data kept between commands and while idling. A count as well as bytes: each kept response
  // costs a parsed record, so a flood of tiny lines must be bounded too.
  std::size_t max_command_responses = 1u << 20;
};

// One generic argument: atom (flags and fetch item names included), string (quoted or literal),
// NIL, or a parenthesised list.
struct Arg {
  enum class Type : std::uint8_t { Atom, String, Nil, List };
  Type type = Type::Atom;
  std::string text;
  std::vector<Arg> list;
  bool operator==(const Arg&) const = default;
};

enum class Cond : std::uint8_t { Ok, No, Bad, Preauth, Bye };

// "[NAME value]" in a status response; name upper-cased, value the raw rest ("" when none).
struct ResponseCode {
  std::string name;
  std::string value;
  bool operator==(const ResponseCode&) const = default;
};

// tag OK/NO/BAD text, or "* OK/NO/BAD/PREAUTH/BYE text" (tag empty).
struct StatusResponse {
  std::string tag;
  Cond cond = Cond::Ok;
  std::optional<ResponseCode> code;
  std::string text;
  bool operator==(const StatusResponse&) const = default;
};

// "+ text": the server waits for more of the command (literal, SASL, IDLE).
struct Continuation {
  std::string text;
  bool operator==(const Continuation&) const = default;
};

// "* CAPABILITY ...": the atoms as sent.
struct Capability {
  std::vector<std::string> caps;
  bool operator==(const Capability&) const = default;
};

// "* n EXISTS", "* n RECENT", "* n EXPUNGE".
struct MessageNumber {
  enum class Kind : std::uint8_t { Exists, Recent, Expunge };
  Kind kind = Kind::Exists;
  std::uint32_t number = 0;
  bool operator==(const MessageNumber&) const = default;
};

// "* FLAGS (...)".
struct FlagList {
  std::vector<std::string> flags;
  bool operator==(const FlagList&) const = default;
};

// "* LIST (attributes) delimiter mailbox"; the mailbox exactly as sent (modified UTF-7).
struct ListEntry {
  std::vector<std::string> attributes;
  std::optional<std::string> delimiter;  // none for NIL
  std::string mailbox;
  bool operator==(const ListEntry&) const = default;
};

// "* SEARCH n n ... [(MODSEQ m)]".
struct SearchResult {
  std::vector<std::uint32_t> numbers;
  std::optional<std::uint64_t> modseq;
  bool operator==(const SearchResult&) const = default;
};

// One BODY[section]<origin> (or RFC822, RFC822.HEADER, RFC822.TEXT) item of a FETCH.
struct Section {
  std::string name;                     // upper-cased section text: "" for BODY[], "HEADER", ...
  std::optional<std::uint32_t> origin;  // <n> when partial
  std::optional<std::string> data;      // none for NIL
  bool operator==(const Section&) const = default;
};

// "* n FETCH (...)": the items the operations read; others are skipped.
struct FetchResponse {
  std::uint32_t seq = 0;
  std::optional<std::uint32_t> uid;
  std::optional<std::vector<std::string>> flags;
  std::optional<std::string> internal_date;  // the quoted date-time as sent
  std::optional<std::uint32_t> size;         // RFC822.SIZE
  std::optional<std::uint64_t> modseq;
  std::vector<Section> sections;
  bool operator==(const FetchResponse&) const = default;
};

// Any other untagged data (ENABLED, STATUS, NAMESPACE, VANISHED, ID, ...), kept generic.
struct OtherResponse {
  std::string name;  // upper-cased
  std::optional<std::uint32_t> number;
  std::vector<Arg> args;
  bool operator==(const OtherResponse&) const = default;
};

using ImapResponse = std::variant<StatusResponse, Continuation, Capability, MessageNumber, FlagList, ListEntry,
                                  SearchResult, FetchResponse, OtherResponse>;

struct NeedMore {
  bool operator==(const NeedMore&) const = default;
};

// A response the parser refuses. Fatal: the reader stays in this state; the connection ends.
struct ParseError {
  std::size_t offset = 0;  // byte offset in the stream where the problem was seen
  std::string reason;
  bool operator==(const ParseError&) const = default;
};

// Readable one-line form of a response, for test failures and diagnostics.
std::string describe(const ImapResponse& r);

class ImapReader {
 public:
  explicit ImapReader(ImapLimits limits = {});
  const ImapLimits& limits() const { return limits_; }
  // Stream bytes framed into responses so far (the session measures a command's answer by it).
  std::size_t position() const { return consumed_ + pos_; }
  void feed(std::span<const std::byte> bytes);
  void feed(std::string_view bytes);
  // The next complete response, NeedMore when the bytes so far end inside one, or the error.
  std::variant<NeedMore, ImapResponse, ParseError> next();
  // Bytes held right now: fed and not yet framed, and the parts of the response being framed.
  std::size_t held_bytes() const;

 private:
  struct Segment {
    bool literal = false;
    std::string bytes;
  };
  ImapLimits limits_;
  std::string buf_;           // bytes fed and not yet framed
  std::size_t pos_ = 0;       // start of unframed bytes in buf_
  std::size_t scan_ = 0;      // where the search for LF resumes (relative to pos_)
  std::size_t consumed_ = 0;  // stream offset of buf_[0]
  std::size_t response_start_ = 0;
  std::vector<Segment> segments_;  // the response being framed
  std::size_t line_total_ = 0;
  std::size_t literal_total_ = 0;
  std::optional<std::size_t> literal_left_;  // bytes of the current literal still to come
  bool literals_ok_ = false;                 // the response being framed is untagged data
  std::optional<ParseError> error_;
};

// Parses one whole framed response (lines with their literals joined as sent). For tests and the
// fuzzer's round trip; the reader uses the same code.
std::variant<ImapResponse, ParseError> parse_response(std::string_view framed, ImapLimits limits = {});

}  // namespace velmio::imap
