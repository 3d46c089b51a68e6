// CoreError: codes and display texts of the core's one error type.
#include "base/error.h"

#include <utility>

#include <nlohmann/json.hpp>  // debug() quotes texts the way JSON does

namespace velmio {

// Carries no payload: message() supplies the whole sentence, as it does for offline().
CoreError CoreError::auth() { return {Kind::Auth, {}, {}}; }
CoreError CoreError::network(std::string text) { return {Kind::Network, {}, std::move(text)}; }
CoreError CoreError::imap(std::string text) { return {Kind::Imap, {}, std::move(text)}; }
CoreError CoreError::invalid(std::string text) { return {Kind::Invalid, {}, std::move(text)}; }
CoreError CoreError::not_found(std::string text) { return {Kind::NotFound, {}, std::move(text)}; }
CoreError CoreError::secret(std::string text) { return {Kind::Secret, {}, std::move(text)}; }
CoreError CoreError::offline() { return {Kind::Offline, {}, {}}; }
CoreError CoreError::needs_sign_in(std::string text) { return {Kind::NeedsSignIn, {}, std::move(text)}; }
CoreError CoreError::bad_request() { return invalid("Bad request."); }

// Keeps the whole DbError for source() and debug(), and its message a second time as the payload,
// so text() and message() work as they do for other variants.
CoreError CoreError::db(DbError source) {
  // The message is copied here because the next line moves `source` away; the two steps cannot
  // change places.
  CoreError e{Kind::Db, {}, source.message};
  e.db_ = std::move(source);
  return e;
}

// The given code comes back from code() unchanged, as for cloud() and ai(); an empty one stays
// empty.
CoreError CoreError::send(std::string code, std::string message) {
  return {Kind::Send, std::move(code), std::move(message)};
}
CoreError CoreError::cloud(std::string code, std::string message) {
  return {Kind::Cloud, std::move(code), std::move(message)};
}
CoreError CoreError::ai(std::string code, std::string message) {
  return {Kind::Ai, std::move(code), std::move(message)};
}

std::string CoreError::code() const {
  switch (kind_) {
    case Kind::Auth: return "auth";
    case Kind::Network: return "network";
    case Kind::Imap: return "imap";
    case Kind::Invalid: return "invalid";
    case Kind::NotFound: return "not_found";
    case Kind::Db: return "db";
    case Kind::Secret: return "secret";
    case Kind::Offline: return "offline";
    case Kind::NeedsSignIn: return "needs_signin";
    case Kind::Send:
    case Kind::Cloud:
    case Kind::Ai: return code_;
  }
  // Reached only if kind_ holds a value outside the enumerators. The switch has no default, so a
  // compiler that warns about unhandled enumerators points here when Kind gains one.
  return {};
}

// Some variants wrap the payload: not_found("account") reads "Not found: account". Invalid, Send,
// Cloud and Ai show it as it is, so their callers must pass a complete sentence.
std::string CoreError::message() const {
  switch (kind_) {
    case Kind::Auth: return "The mail server rejected this email address or password.";
    case Kind::Network: return "Could not reach the mail server: " + text_;
    case Kind::Imap: return "The mail server reported a problem: " + text_;
    case Kind::NotFound: return "Not found: " + text_;
    case Kind::Db: return "Local mail database problem: " + text_;
    // The keyring takes the place of the original platform's password store; the wording says so.
    case Kind::Secret: return "Could not use the system keyring: " + text_;
    case Kind::Offline: return "This message has not been downloaded yet, and the mail server cannot be reached.";
    case Kind::NeedsSignIn: return text_ + " needs you to sign in again.";
    case Kind::Invalid:
    case Kind::Send:
    case Kind::Cloud:
    case Kind::Ai: return text_;
  }
  return {};
}

std::string_view kind_name(CoreError::Kind kind) {
  switch (kind) {
    case CoreError::Kind::Auth: return "Auth";
    case CoreError::Kind::Network: return "Network";
    case CoreError::Kind::Imap: return "Imap";
    case CoreError::Kind::Invalid: return "Invalid";
    case CoreError::Kind::NotFound: return "NotFound";
    case CoreError::Kind::Db: return "Db";
    case CoreError::Kind::Secret: return "Secret";
    case CoreError::Kind::Offline: return "Offline";
    case CoreError::Kind::Send: return "Send";
    case CoreError::Kind::Cloud: return "Cloud";
    case CoreError::Kind::NeedsSignIn: return "NeedsSignIn";
    case CoreError::Kind::Ai: return "Ai";
  }
  return {};
}

// The shape follows what the variant carries: the bare name, the name with one quoted text, or
// named fields. A DbError of 5, 261 and "database is locked" gives Db(DbError { code: 5,
// extended_code: 261, message: "database is locked" }).
std::string CoreError::debug() const {
  // JSON quoting escapes quotes and line breaks, so a text cannot run out of its quotes. The
  // `replace` handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw.
  auto quoted = [](const std::string& s) { return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  std::string name(kind_name(kind_));
  switch (kind_) {
    case Kind::Auth:
    case Kind::Offline: return name;
    case Kind::Send:
    case Kind::Cloud:
    case Kind::Ai: return name + " { code: " + quoted(code_) + ", message: " + quoted(text_) + " }";
    case Kind::Db:
      return name + "(DbError { code: " + std::to_string(db_.code) + ", extended_code: " +
             std::to_string(db_.extended_code) + ", message: " + quoted(db_.message) + " })";
    case Kind::Network:
    case Kind::Imap:
    case Kind::Invalid:
    case Kind::NotFound:
    case Kind::Secret:
    case Kind::NeedsSignIn: return name + "(" + quoted(text_) + ")";
  }
  return name;
}

}  // namespace velmio
