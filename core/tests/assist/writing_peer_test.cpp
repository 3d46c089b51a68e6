// Summaries and translation whose bodies come from the mail server: a throw-away Dovecot, reached
// through the relay that records every line the client sends, holds a conversation of two plain
// messages and one message a real GnuPG encrypted to the account's own key. The account is synced
// and its stored bodies dropped, so the commands have to fetch them, and the saved-only requests
// show that they never do.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/seams.h"
#include "mailsync/sync.h"
#include "services/host.h"
#include "services/scripted_model.h"
#include "store/bodies.h"
#include "support/dovecot_fixture.h"
#include "support/gpg_home.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using Json = nlohmann::json;

Json text_of(std::string text) { return Json{{"text", std::move(text)}}; }

std::string head(const std::string& id, const std::string& type, const std::string& more = "") {
  return "From: Alice <alice@example.test>\r\nTo: sam@example.test\r\nSubject: Plans\r\nMessage-ID: <" + id +
         "@example.test>\r\n" + more + "Date: " + testing::mail_date_now() +
         "\r\nMIME-Version: 1.0\r\nContent-Type: " + type + "\r\n\r\n";
}

bool sent_a_fetch(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("FETCH") != std::string::npos; });
}

TEST(WritingFromTheServer, BodiesAreFetchedOnlyForANewAnswerAndEncryptedMailIsRefusedAfterItsDownload) {
  testing::Dovecot server;
  ASSERT_TRUE(server.ok()) << server.error();
  testing::GpgHome gpg;
  const std::string own = gpg.make("<sam@example.test>", "future-default", "default");
  server.add_user("sam", "pw");
  server.add_message("sam", "INBOX", head("plan-1", "text/plain") + "First words from Alice.\r\n");
  server.add_message("sam", "INBOX",
                     head("plan-2", "text/plain", "In-Reply-To: <plan-1@example.test>\r\n") + "Second words.\r\n");
  const std::string block = gpg.ok({"--armor", "--trust-model", "always", "--recipient", own, "--encrypt"},
                                   "Content-Type: text/plain\r\n\r\nSecret words.\r\n");
  server.add_message("sam", "INBOX",
                     head("sealed", "multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=e") +
                         "--e\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n--e\r\n"
                         "Content-Type: application/octet-stream\r\n\r\n" + block + "\r\n--e--\r\n");

  auto model = std::make_shared<ScriptedModel>();
  model->script({{.text = R"({"summary":"Alice has plans.","points":[],"next":"","needs_reply":true})"},
                 {.text = R"({"text":"Zweite Worte."})"}});
  Engine engine(testing::open_store(), std::make_shared<testing::MemorySecretStore>(), Host{}, sync::Limits{},
                Seams{.scripted_ai = model});
  auto added = engine.call("add_account", Json{{"email", "sam@example.test"}, {"imap_host", "127.0.0.1"},
                                               {"imap_port", server.recorded_account("sam").imap_port},
                                               {"security", "plain"}, {"username", "sam"}, {"password", "pw"}});
  ASSERT_TRUE(added) << added.error().message();
  const std::int64_t account = added->at("id").get<std::int64_t>();
  ASSERT_TRUE(engine.call("pgp_import_secret", Json{{"account_id", account}, {"armored", gpg.secret_armor(own)}}));
  ASSERT_TRUE(mailsync::sync_account(engine.services(), engine.sync_state(), account, true));
  testing::sql(engine.store(), "DELETE FROM bodies");
  server.clear_client_lines();

  const auto id_of = [&](std::string_view rfc_id) {
    return testing::sql_value<std::int64_t>(engine.store(), "SELECT id FROM messages WHERE rfc_id = ?1",
                                            std::string(rfc_id));
  };
  const std::int64_t second = id_of("plan-2@example.test");
  const Json quietly{{"account_id", account}, {"thread_id", "msg:" + std::to_string(second)}, {"saved_only", true}};
  Json asking = quietly;
  asking["saved_only"] = false;

  // Nothing stored yet: null, with no model asked and nothing sent to the server.
  auto none = engine.call("ai_summarize", quietly);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, nullptr);
  EXPECT_TRUE(model->requests().empty());
  EXPECT_TRUE(server.client_lines().empty());

  // A new summary downloads both bodies before the model is asked.
  auto made = engine.call("ai_summarize", asking);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ((*made)["needs_reply"], true);
  ASSERT_EQ(model->requests().size(), 1u);
  const std::string user = model->requests()[0].user;
  EXPECT_LT(user.find("First words from Alice."), user.find("Second words."));
  EXPECT_NE(user.find("Second words."), std::string::npos);
  EXPECT_TRUE(sent_a_fetch(server.client_lines()));
  EXPECT_TRUE(*store::body(engine.store(), second));

  // Served again with the bodies gone: no download, no request.
  testing::sql(engine.store(), "DELETE FROM bodies");
  server.clear_client_lines();
  auto served = engine.call("ai_summarize", quietly);
  ASSERT_TRUE(served) << served.error().message();
  EXPECT_EQ(*served, *made);
  EXPECT_EQ(model->requests().size(), 1u);
  EXPECT_TRUE(server.client_lines().empty());

  // The encrypted message passes the first test (no body stored) and is refused once downloaded.
  const std::int64_t sealed = id_of("sealed@example.test");
  auto refused = engine.call("ai_summarize", Json{{"account_id", account}, {"thread_id", "msg:" + std::to_string(sealed)}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "ai_blocked");
  EXPECT_EQ(refused.error().message(), "This email is encrypted, so it isn't sent to AI.");
  auto stored = store::body(engine.store(), sealed);
  ASSERT_TRUE(stored && *stored && (*stored)->pgp);
  EXPECT_TRUE((*stored)->pgp->encrypted);
  EXPECT_EQ(model->requests().size(), 1u);
  auto translated_sealed = engine.call("ai_translate", Json{{"message_id", sealed}, {"language", "German"}});
  ASSERT_FALSE(translated_sealed);
  EXPECT_EQ(translated_sealed.error().code(), "ai_blocked");

  // A translation downloads the body it has not got.
  server.clear_client_lines();
  auto translated = engine.call("ai_translate", Json{{"message_id", second}, {"language", " German "}});
  ASSERT_TRUE(translated) << translated.error().message();
  EXPECT_EQ(*translated, text_of("Zweite Worte."));
  ASSERT_EQ(model->requests().size(), 2u);
  EXPECT_EQ(model->requests()[1].user, "Second words.\r\n");
  EXPECT_TRUE(sent_a_fetch(server.client_lines()));
}

}  // namespace
}  // namespace velmio
