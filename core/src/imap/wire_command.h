// IMAP commands: typed arguments in, command bytes out.
//
// Pure code. `CommandBuilder` writes one command and picks atom, quoted string or literal for
// every argument; `SearchCriteria` is the typed form of UID SEARCH keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmio::imap {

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

}  // namespace velmio::imap
