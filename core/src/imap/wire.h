// The IMAP wire layer: bytes in, typed responses out; typed arguments in, command bytes out.
//
// Pure code: no sockets, no clock, no store. `ImapReader` is an incremental response parser with
// named limits (memory stays within them whatever a peer announces); `CommandBuilder` writes one
// command and picks atom, quoted string or literal for every argument; `SearchCriteria` is the
// typed form of UID SEARCH keys; `mutf7` encodes and decodes mailbox names. The session logic
// (tags, waiting for continuations, time limits) lives in imap.cpp on top of this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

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
  // Limits can change between responses (an operation that downloads bodies raises the literal
  // cap for its own responses).
  void set_limits(ImapLimits limits) { limits_ = limits; }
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

// ---- commands ----

// The bytes of one command. Every chunk but the last ends with a synchronizing literal
// announcement "{n}\r\n": the sender waits for the server's continuation before the next chunk.
struct WireCommand {
  std::vector<std::string> chunks;
  bool operator==(const WireCommand&) const = default;
};

// Writes "tag NAME arg arg ...\r\n". Argument errors are remembered and reported by finish(), so a
// command is never half-sent.
class CommandBuilder {
 public:
  CommandBuilder(std::string_view tag, std::string_view name);
  // Protocol text written as is (command words, sequence sets, fetch item lists). Must be
  // program constants: CR, LF and NUL are refused like everywhere else.
  CommandBuilder& raw(std::string_view text);
  // An astring: atom when possible, else a quoted string, else a literal (8-bit text).
  CommandBuilder& astring(std::string_view value);
  // A string (never an atom): quoted when possible, else a literal.
  CommandBuilder& string(std::string_view value);
  // The message of an APPEND: always a literal; line breaks allowed, NUL refused.
  CommandBuilder& message(std::string_view bytes);
  // "(" and ")" around a group of arguments (no space inside the parentheses).
  CommandBuilder& open();
  CommandBuilder& close();
  // The finished command, or CoreError::Imap "validate: ..." naming the refused argument.
  [[nodiscard]] Result<WireCommand> finish();

 private:
  void space();
  void literal(std::string_view bytes);
  WireCommand cmd_;
  std::string current_;
  bool after_literal_ = false;  // current_ starts with literal bytes that may end in "("
  std::optional<std::string> error_;
};

// The sequence-set text of UIDs: sorted, repeats removed, runs written first:last, joined by ",".
std::string uid_ranges(std::vector<std::uint32_t> uids);

// UID SEARCH criteria built from typed keys. Outside text only ever travels as an IMAP string
// (quoted or literal) with control characters dropped, so it can't change the search.
class SearchCriteria {
 public:
  // A constant of the program: "ALL", "UNSEEN", "UID 5:*", "SINCE 1-Jan-2024". Only atoms and
  // sequence sets are accepted; anything else makes the criteria invalid.
  static SearchCriteria constant(std::string_view keys);
  // One key per call: several keys go through all_of, which OR groups in parentheses.
  // "UID n:*".
  static SearchCriteria uids_from(std::uint32_t first);
  // "HEADER field value" with the value as a string.
  static SearchCriteria header(std::string_view field, std::string_view value);
  // A key followed by one string: ("TEXT", s), ("FROM", s), ("SUBJECT", s), ("BODY", s) ...
  static SearchCriteria key_string(std::string_view key, std::string_view value);
  // OR a OR b c ...: prefix nesting of two or more alternatives (one alternative is itself).
  static SearchCriteria any_of(const std::vector<SearchCriteria>& alternatives);
  // a b c: all of them.
  static SearchCriteria all_of(const std::vector<SearchCriteria>& parts);
  // Puts "CHARSET UTF-8" in front.
  SearchCriteria& with_utf8_charset();

  bool utf8() const { return utf8_; }
  // Where building failed (a non-constant given to constant()): the reason.
  const std::optional<std::string>& error() const { return error_; }
  // Appends the keys to a command (after "UID SEARCH").
  void write(CommandBuilder& b) const;
  // Readable form for tests: strings shown quoted.
  std::string text() const;

 private:
  struct Token {
    enum class Kind : std::uint8_t { Constant, String, Open, Close };
    Kind kind = Kind::Constant;
    std::string text;
  };
  // Appends one alternative of an OR, in parentheses when it is several keys.
  void append_key(const SearchCriteria& other);
  std::vector<Token> tokens_;
  unsigned keys_ = 1;  // how many search keys the tokens form (several need parentheses in OR)
  bool utf8_ = false;
  std::optional<std::string> error_;
};

// Flag changes sent by UID STORE; each one a silent change of one system flag.
enum class FlagChange : std::uint8_t { AddSeen, RemoveSeen, AddFlagged, RemoveFlagged, AddDeleted, AddAnswered };
// "+FLAGS.SILENT (\Seen)" and so on.
std::string_view flag_change_text(FlagChange change);

// ---- modified UTF-7 (mailbox names) ----
namespace mutf7 {
// UTF-8 to modified UTF-7: printable ASCII copied ("&" written "&-"), everything else in
// "&...-" runs of modified base64 over UTF-16. Invalid UTF-8 is an Invalid error.
[[nodiscard]] Result<std::string> encode(std::string_view utf8);
// Modified UTF-7 to UTF-8, leniently: a run that isn't valid modified base64 over valid UTF-16 is
// copied unchanged ("&" and "-" included); an "&" with no later "-" leaves the rest unchanged.
std::string decode(std::string_view text);
}  // namespace mutf7

}  // namespace velmio::imap
