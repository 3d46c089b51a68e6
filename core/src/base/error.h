// The core's one error type and the result every fallible operation returns.
//
// Errors are values: a function that can fail returns Result<T> (tl::expected<T, CoreError>) and
// no exception crosses a module boundary. A command's error reaches the front end as the object
// {"code", "message"}; the message is a sentence written for the user and is also the text other
// parts log or record on the item a failure concerns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace velmio {

// An error of the database library, kept whole: its result codes and its own description.
struct DbError {
  int code = 0;           // primary result code (SQLITE_BUSY, SQLITE_NOTADB, ...)
  int extended_code = 0;  // extended result code
  std::string message;    // the library's own description of the failure

  bool operator==(const DbError&) const = default;
};

class CoreError {
 public:
  // The twelve variants, in their fixed order.
  enum class Kind { Auth, Network, Imap, Invalid, NotFound, Db, Secret, Offline, Send, Cloud, NeedsSignIn, Ai };

  static CoreError auth();
  static CoreError network(std::string text);
  static CoreError imap(std::string text);
  static CoreError invalid(std::string text);
  static CoreError not_found(std::string text);
  static CoreError db(DbError source);
  static CoreError secret(std::string text);
  static CoreError offline();
  static CoreError send(std::string code, std::string message);
  static CoreError cloud(std::string code, std::string message);
  static CoreError needs_sign_in(std::string text);
  static CoreError ai(std::string code, std::string message);

  // The refusal of every argument record that does not fit: Invalid "Bad request.".
  static CoreError bad_request();

  Kind kind() const { return kind_; }
  // The JSON code: fixed per variant, the carried one for Send, Cloud and Ai.
  std::string code() const;
  // The display text shown to the user (the variant's message with its payload in place).
  std::string message() const;
  // The payload text: the carried text, or the carried message for Send/Cloud/Ai, or the
  // database error's description; empty for Auth and Offline.
  const std::string& text() const { return text_; }
  // The underlying cause: the database error for Db, none for every other variant.
  const DbError* source() const { return kind_ == Kind::Db ? &db_ : nullptr; }
  // {"code": ..., "message": ...}, "code" first. Never fails. The JSON value itself is
  // to_json in base/error_json.h.
  std::string to_json_text() const;
  // Diagnostics only: "NotFound(\"account\")", "Send { code: ..., message: ... }".
  std::string debug() const;

  bool operator==(const CoreError&) const = default;

 private:
  CoreError(Kind kind, std::string code, std::string text) : kind_(kind), code_(std::move(code)), text_(std::move(text)) {}

  Kind kind_;
  std::string code_;  // only Send, Cloud and Ai carry one
  std::string text_;
  DbError db_;
};

template <class T>
using Result = tl::expected<T, CoreError>;

// Shorthand for the error side of a Result.
inline tl::unexpected<CoreError> fail(CoreError e) { return tl::unexpected<CoreError>(std::move(e)); }

// The debug name of a variant: "Auth", "Network", ..., "Ai".
std::string_view kind_name(CoreError::Kind kind);

}  // namespace velmio
