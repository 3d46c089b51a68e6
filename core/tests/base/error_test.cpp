// The core error's codes, messages and JSON form: what every failed command shows the user.
#include "base/error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmio {
namespace {

TEST(CoreError, EveryVariantHasItsCodeAndMessage) {
  struct Case {
    CoreError error;
    std::string_view debug_name;
    std::string_view code;
    std::string_view message;
  };
  // The rows stand in the order of the Kind values, because the loop compares each row's index
  // with its kind. Send, Cloud and Ai carry a code of their own, so "smtp_auth" is reported and
  // not "send"; the other kinds have a fixed code. Auth and Offline take no text at all.
  const Case cases[] = {
      {CoreError::auth(), "Auth", "auth", "The mail server rejected this email address or password."},
      {CoreError::network("timed out"), "Network", "network", "Could not reach the mail server: timed out"},
      {CoreError::imap("no response: x"), "Imap", "imap", "The mail server reported a problem: no response: x"},
      {CoreError::invalid("Bad request."), "Invalid", "invalid", "Bad request."},
      {CoreError::not_found("account"), "NotFound", "not_found", "Not found: account"},
      {CoreError::db({5, 5, "database is locked"}), "Db", "db", "Local mail database problem: database is locked"},
      {CoreError::secret("Saved secrets are damaged."), "Secret", "secret",
       "Could not use the system keyring: Saved secrets are damaged."},
      {CoreError::offline(), "Offline", "offline",
       "This message has not been downloaded yet, and the mail server cannot be reached."},
      {CoreError::send("smtp_auth", "The outgoing server refused the password."), "Send", "smtp_auth",
       "The outgoing server refused the password."},
      {CoreError::cloud("locked", "Velmio is locked. Unlock it with your password."), "Cloud", "locked",
       "Velmio is locked. Unlock it with your password."},
      {CoreError::needs_sign_in("ann@example.com"), "NeedsSignIn", "needs_signin",
       "ann@example.com needs you to sign in again."},
      {CoreError::ai("ai_key", "The AI key was refused."), "Ai", "ai_key", "The AI key was refused."},
  };
  // A new kind needs its row here at its own position, and this count raised with it.
  ASSERT_EQ(std::size(cases), 12u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.debug_name));
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i) << "variants keep their fixed order";
    EXPECT_EQ(kind_name(c.error.kind()), c.debug_name);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
    // The JSON object has exactly "code" then "message".
    const std::string expected = nlohmann::ordered_json{{"code", c.code}, {"message", c.message}}.dump();
    // Compared as text, so the order of the two keys and the lack of spaces count as well.
    EXPECT_EQ(c.error.to_json_text(), expected);
    EXPECT_EQ(c.error.source() != nullptr, c.error.kind() == CoreError::Kind::Db) << "only Db has a cause";
  }
}

TEST(CoreError, PayloadEdges) {
  // An empty payload is put into the sentence as it is, which leaves the leading space.
  EXPECT_EQ(CoreError::needs_sign_in("").message(), " needs you to sign in again.");
  EXPECT_EQ(CoreError::network("").message(), "Could not reach the mail server: ");
  EXPECT_EQ(CoreError::bad_request().to_json_text(), R"({"code":"invalid","message":"Bad request."})");
  // The database's own code and text stay readable through source(), while message() adds the
  // general wording in front.
  const CoreError db = CoreError::db({26, 26, "file is not a database"});
  const DbError* cause = db.source();
  // Stops the test before a null cause is dereferenced below.
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->code, 26);
  EXPECT_EQ(cause->message, "file is not a database");
}

// Three shapes are used: the bare name without a payload, the quoted text in brackets for a single
// one, and named fields where the error carries both code and message.
TEST(CoreError, DebugForms) {
  EXPECT_EQ(CoreError::auth().debug(), "Auth");
  EXPECT_EQ(CoreError::not_found("draft").debug(), R"(NotFound("draft"))");
  EXPECT_EQ(CoreError::send("smtp_busy", "Busy.").debug(), R"(Send { code: "smtp_busy", message: "Busy." })");
}

TEST(CoreError, JsonNeverFailsOnBadUtf8) {
  // A peer's text with invalid bytes still gives a valid JSON answer.
  const std::string text = CoreError::imap(std::string("bad \xff byte")).to_json_text();
  // The byte 0xFF can never occur in UTF-8. It comes out as U+FFFD, the three bytes EF BF BD, with
  // the text around it kept; nlohmann's dump throws on such bytes unless told to replace or ignore
  // them.
  EXPECT_NE(text.find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

}  // namespace
}  // namespace velmio
