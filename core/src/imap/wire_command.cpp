// The writing of IMAP commands: arguments as atoms, quoted strings or literals, UID sets, search
// criteria and flag changes.
#include "imap/wire_command.h"

#include <algorithm>

namespace velmio::imap {

namespace {

// The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would stop
// before it and look only for CR and LF.
bool has_forbidden(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// ATOM-CHAR = <any CHAR except atom-specials>; atom-specials = "(" / ")" / "{" / SP / CTL /
// list-wildcards / quoted-specials / resp-specials
bool atom_char(unsigned char c) {
  // Space, controls, DEL and 8-bit bytes are never atom characters, so an argument holding one
  // falls through to string().
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("(){%*\"\\]").find(static_cast<char>(c)) == std::string_view::npos;
}

// QUOTED-CHAR = <any TEXT-CHAR except quoted-specials> / "\" quoted-specials; TEXT-CHAR is 7-bit
// without CR and LF.
bool quotable(std::string_view s) {
  // string() has already refused CR, LF and NUL when it asks, so there only an 8-bit byte fails
  // this and forces a literal. Empty text passes and is written as "".
  return std::all_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c >= 0x01 && c <= 0x7f && c != '\r' && c != '\n';
  });
}

}  // namespace

CommandBuilder::CommandBuilder(std::string_view tag, std::string_view name) {
  current_.append(tag);
  raw(name);
}

// Puts the separator before an argument, except right after an opening parenthesis. after_literal_
// tells that parenthesis from a literal whose last data byte happens to be "(", which still needs
// the space.
void CommandBuilder::space() {
  if (!current_.empty() && current_.back() == '(' && !after_literal_) return;
  current_ += ' ';
}

CommandBuilder& CommandBuilder::raw(std::string_view text) {
  if (has_forbidden(text)) {
    // Only the first error is kept. The refused text is not appended, and later calls may go on,
    // since finish() returns the error instead of the bytes.
    if (!error_) error_ = "a command word contains a line break or a NUL byte";
    return *this;
  }
  space();
  current_.append(text);
  after_literal_ = false;
  return *this;
}

CommandBuilder& CommandBuilder::open() {
  space();
  current_ += '(';
  after_literal_ = false;
  return *this;
}

CommandBuilder& CommandBuilder::close() {
  current_ += ')';
  after_literal_ = false;
  return *this;
}

// Ends the current chunk with the announcement and starts the next one with the data, so later
// arguments follow the data in the same chunk. The count is in bytes: "é" in UTF-8 is announced as
// {2}.
void CommandBuilder::literal(std::string_view bytes) {
  space();
  current_ += '{' + std::to_string(bytes.size()) + "}\r\n";
  cmd_.chunks.push_back(std::move(current_));
  current_.assign(bytes);
  after_literal_ = true;
}

CommandBuilder& CommandBuilder::astring(std::string_view value) {
  // An empty value would vanish as an atom, so it goes to string(). INBOX stays an atom, while
  // "Sent Items" is quoted because of its space.
  if (!value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return atom_char(static_cast<unsigned char>(c)); }))
    return raw(value);
  return string(value);
}

CommandBuilder& CommandBuilder::string(std::string_view value) {
  if (has_forbidden(value)) {
    if (!error_) error_ = "an argument contains a line break or a NUL byte";
    return *this;
  }
  if (quotable(value)) {
    space();
    current_ += '"';
    for (char c : value) {
      // Inside quotes these two need a backslash: a"b is written "a\"b".
      if (c == '"' || c == '\\') current_ += '\\';
      current_ += c;
    }
    current_ += '"';
    after_literal_ = false;
  } else {
    literal(value);
  }
  return *this;
}

CommandBuilder& CommandBuilder::message(std::string_view bytes) {
  if (bytes.find('\0') != std::string_view::npos) {
    if (!error_) error_ = "the message contains a NUL byte";
    return *this;
  }
  literal(bytes);
  return *this;
}

// Copies the chunks and the pending text, so the builder is unchanged and a second call gives the
// same result.
Result<WireCommand> CommandBuilder::finish() {
  if (error_) return fail(CoreError::imap("validate: " + *error_));
  WireCommand out = cmd_;
  out.chunks.push_back(current_ + "\r\n");
  return out;
}

// Takes the vector by value, so sorting leaves the caller's list alone. {7, 3, 4, 5, 3} gives
// "3:5,7". An empty list gives "", which is no valid sequence set, so callers must handle that
// case.
std::string uid_ranges(std::vector<std::uint32_t> uids) {
  if (uids.empty()) return "";
  if (uids.size() == 1) return std::to_string(uids[0]);
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::string out;
  for (std::size_t i = 0; i < uids.size();) {
    // j runs to the end of the consecutive run starting at i. The +1 wraps only for the largest
    // 32-bit value, which is last after sorting, so the bounds check stops first.
    std::size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(uids[i]);
    if (j > i) out += ':' + std::to_string(uids[j]);
    i = j + 1;
  }
  return out;
}

// ---- search criteria ----

namespace {
std::string printable(std::string_view s) {
  std::string out;
  for (char ch : s) {
    // Compared as unsigned, so UTF-8 bytes above 0x7f are kept.
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7f) out += ch;
  }
  return out;
}

bool constant_token(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view(":*,.-$_").find(c) != std::string_view::npos;
  });
}
}  // namespace

SearchCriteria SearchCriteria::constant(std::string_view keys) {
  SearchCriteria s;
  std::size_t i = 0;
  // The <= lets an empty text or a trailing space yield one last empty token, which
  // constant_token() refuses.
  while (i <= keys.size()) {
    auto sp = keys.find(' ', i);
    if (sp == std::string_view::npos) sp = keys.size();
    std::string_view t = keys.substr(i, sp - i);
    if (!constant_token(t)) {
      s.error_ = "search keys must be constants";
      s.tokens_.clear();
      return s;
    }
    s.tokens_.push_back(Token{Token::Kind::Constant, std::string(t)});
    i = sp + 1;
  }
  return s;
}

// In IMAP "n:*" also matches the last message when its UID is below n, so callers may get back a
// UID smaller than first.
SearchCriteria SearchCriteria::uids_from(std::uint32_t first) { return constant("UID " + std::to_string(first) + ":*"); }

SearchCriteria SearchCriteria::key_string(std::string_view key, std::string_view value) {
  SearchCriteria s = constant(key);
  s.tokens_.push_back(Token{Token::Kind::String, printable(value)});
  return s;
}

SearchCriteria SearchCriteria::header(std::string_view field, std::string_view value) {
  SearchCriteria s = constant("HEADER");
  s.tokens_.push_back(Token{Token::Kind::String, printable(field)});
  s.tokens_.push_back(Token{Token::Kind::String, printable(value)});
  return s;
}

void SearchCriteria::append_key(const SearchCriteria& other) {
  if (other.error_ && !error_) error_ = other.error_;
  // Without parentheses OR would take only the first of several keys, and the rest would be ANDed
  // to the whole search.
  bool group = other.keys_ > 1;
  if (group) tokens_.push_back(Token{Token::Kind::Open, "("});
  tokens_.insert(tokens_.end(), other.tokens_.begin(), other.tokens_.end());
  if (group) tokens_.push_back(Token{Token::Kind::Close, ")"});
}

SearchCriteria SearchCriteria::any_of(const std::vector<SearchCriteria>& alternatives) {
  if (alternatives.empty()) {
    SearchCriteria s;
    s.error_ = "no search alternatives";
    return s;
  }
  // Returned whole, with its own key count, so an enclosing OR still groups it when it has several
  // keys.
  if (alternatives.size() == 1) return alternatives[0];
  // OR a OR b c: each OR takes one key and the nesting of the rest.
  SearchCriteria s;
  // n alternatives need n - 1 ORs: a, (b c), d becomes OR a OR (b c) d.
  for (std::size_t i = 0; i + 1 < alternatives.size(); ++i) {
    s.tokens_.push_back(Token{Token::Kind::Constant, "OR"});
    s.append_key(alternatives[i]);
  }
  s.append_key(alternatives.back());
  s.keys_ = 1;
  return s;
}

SearchCriteria SearchCriteria::all_of(const std::vector<SearchCriteria>& parts) {
  SearchCriteria s;
  s.keys_ = 0;
  for (const auto& p : parts) {
    if (p.error_ && !s.error_) s.error_ = p.error_;
    // Keys side by side are ANDed in IMAP, so no operator is written; the summed keys_ tells
    // append_key() whether to group them.
    s.tokens_.insert(s.tokens_.end(), p.tokens_.begin(), p.tokens_.end());
    s.keys_ += p.keys_;
  }
  if (parts.empty()) s.error_ = "no search keys";
  return s;
}

// all_of() and a multi-way any_of() don't take this flag over from their parts, so set it on the
// finished criteria.
SearchCriteria& SearchCriteria::with_utf8_charset() {
  utf8_ = true;
  return *this;
}

// Doesn't look at error_: check error() before calling, as refused constants leave no tokens to
// write.
void SearchCriteria::write(CommandBuilder& b) const {
  if (utf8_) b.raw("CHARSET UTF-8");
  for (const auto& t : tokens_) {
    switch (t.kind) {
      case Token::Kind::Constant: b.raw(t.text); break;
      case Token::Kind::String: b.string(t.text); break;
      case Token::Kind::Open: b.open(); break;
      case Token::Kind::Close: b.close(); break;
    }
  }
}

std::string SearchCriteria::text() const {
  CommandBuilder b("", "");
  write(b);
  auto cmd = b.finish();
  if (!cmd) return "";
  std::string out;
  for (const auto& c : cmd->chunks) out += c;
  // finish() ends the last chunk with CRLF, so there are always two bytes to cut.
  out.resize(out.size() - 2);  // the CRLF
  // "" + " " + "" + " " lead the text: drop the empty tag and name.
  std::size_t start = out.find_first_not_of(' ');
  return start == std::string::npos ? "" : out.substr(start);
}

// .SILENT asks the server not to answer with the new flags of each message.
std::string_view flag_change_text(FlagChange change) {
  switch (change) {
    case FlagChange::AddSeen: return "+FLAGS.SILENT (\\Seen)";
    case FlagChange::RemoveSeen: return "-FLAGS.SILENT (\\Seen)";
    case FlagChange::AddFlagged: return "+FLAGS.SILENT (\\Flagged)";
    case FlagChange::RemoveFlagged: return "-FLAGS.SILENT (\\Flagged)";
    case FlagChange::AddDeleted: return "+FLAGS.SILENT (\\Deleted)";
    case FlagChange::AddAnswered: return "+FLAGS.SILENT (\\Answered)";
  }
  return "";
}

}  // namespace velmio::imap
