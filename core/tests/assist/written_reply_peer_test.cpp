// Written replies over mail from a real server: a throw-away Dovecot holds two conversations, one
// plain and one whose earlier message a real GnuPG encrypted to the account's own key. The account
// is synced and its stored bodies dropped, so the reply has to download them: the plain
// conversation's older text reaches the prompt, and the encrypted message, known as such only once
// downloaded, refuses the whole conversation before any model request.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ai/errors.h"
#include "engine/engine.h"
#include "mailsync/sync.h"
#include "services/ai_service.h"
#include "services/scripted_model.h"
#include "store/bodies.h"
#include "support/dovecot_fixture.h"
#include "support/gpg_home.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

// Builds a header block that ends with its blank line, so the caller only appends the body. `id`
// and `refs` are bare names: the angle brackets and the @example.test domain are added here.
std::string head(const std::string& id, const std::string& refs, const std::string& type) {
  std::string out = "From: Alice <alice@example.test>\r\nTo: mat@example.test\r\nSubject: Friday\r\nMessage-ID: <" + id +
                    "@example.test>\r\nDate: " + testing::mail_date_now() + "\r\n";
  // An empty `refs` leaves out both threading headers, so the message starts a conversation of its
  // own. Otherwise both name the same parent, which ties the two messages together.
  if (!refs.empty()) out += "In-Reply-To: <" + refs + "@example.test>\r\nReferences: <" + refs + "@example.test>\r\n";
  return out + "MIME-Version: 1.0\r\nContent-Type: " + type + "\r\n\r\n";
}

TEST(WrittenReplyFromTheServer, OlderBodiesAreDownloadedAndAnEncryptedOneRefusesTheConversation) {
  testing::Dovecot server;
  ASSERT_TRUE(server.ok()) << server.error();
  testing::GpgHome gpg;
  const std::string own = gpg.make("<mat@example.test>", "future-default", "default");
  server.add_user("mat", "pw");
  server.add_message("mat", "INBOX", head("first", "", "text/plain") + "Older words from Alice.\r\n");
  server.add_message("mat", "INBOX", head("second", "first", "text/plain") + "Does Friday work?\r\n");
  // The encrypted text is a MIME part of its own, with a Content-Type line and a blank line before
  // the words, as PGP/MIME expects. The trust model spares gpg from needing the key certified.
  const std::string block = gpg.ok({"--armor", "--trust-model", "always", "--recipient", own, "--encrypt"},
                                   "Content-Type: text/plain\r\n\r\nSecret words.\r\n");
  server.add_message("mat", "INBOX",
                     head("sealed", "", "multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=e") +
                         "--e\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n--e\r\n"
                         "Content-Type: application/octet-stream\r\n\r\n" + block + "\r\n--e--\r\n");
  // The reply will be asked for on this plain message, so only its encrypted parent can be the
  // reason for a refusal.
  server.add_message("mat", "INBOX", head("after-sealed", "sealed", "text/plain") + "Plain answer.\r\n");

  auto opened = Store::open_in_memory();
  ASSERT_TRUE(opened);
  Engine engine(std::move(*opened), std::make_shared<testing::MemorySecretStore>());
  auto model = std::make_shared<ScriptedModel>();
  engine.services().ai.with_scripted_for_testing(model);
  auto added = engine.call("add_account", Json{{"email", "mat@example.test"}, {"imap_host", "127.0.0.1"},
                                               {"imap_port", server.imap_port()}, {"security", "plain"},
                                               {"username", "mat"}, {"password", "pw"}});
  ASSERT_TRUE(added) << added.error().message();
  const std::int64_t account = added->at("id").get<std::int64_t>();
  // The account holds the key the sealed message was encrypted to, so the refusal below can't come
  // from a missing key.
  ASSERT_TRUE(engine.call("pgp_import_secret", Json{{"account_id", account}, {"armored", gpg.secret_armor(own)}}));
  ASSERT_TRUE(mailsync::sync_account(engine.services(), engine.sync_state(), account, true));
  // Only the bodies go; the rows in `messages` stay, so `id_of` still finds each message by its
  // Message-ID, written without angle brackets.
  testing::sql(engine.store(), "DELETE FROM bodies");
  const auto id_of = [&](std::string_view rfc_id) {
    return testing::sql_value<std::int64_t>(engine.store(), "SELECT id FROM messages WHERE rfc_id = ?1",
                                            std::string(rfc_id));
  };

  // One answer is enough: the second command has to be refused without asking the model.
  model->script({ScriptedModel::Answer{R"({"reply": "Friday works."})", {}, std::nullopt, {}}});
  auto written = engine.call("ai_write_reply", Json{{"message_id", id_of("second@example.test")}});
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, (Json{{"reply", "Friday works."}}));
  ASSERT_EQ(model->requests().size(), 1u);
  const std::string user = model->requests()[0].user;
  // The end of an opening tag and a line break are part of the search, so each text has to stand
  // at the very start of its own block, the older message before the newer.
  const std::size_t older = user.find("\">\nOlder words from Alice.");
  const std::size_t newer = user.find("\">\nDoes Friday work?");
  EXPECT_TRUE(older != std::string::npos && newer != std::string::npos && older < newer) << user;
  // The table was emptied above, so a body found here was fetched again and stored.
  EXPECT_TRUE(testing::ok(store::body(engine.store(), id_of("first@example.test"))));

  auto refused = engine.call("ai_write_reply", Json{{"message_id", id_of("after-sealed@example.test")}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ai::ai_error(ai::kBlocked, "This email is encrypted, so it isn't sent to AI."));
  // The count still stands at the one request of the first reply.
  EXPECT_EQ(model->requests().size(), 1u) << "no request for a refused conversation";
  // The refusal doesn't undo the download: the sealed body is stored with its encryption mark.
  auto sealed = testing::ok(store::body(engine.store(), id_of("sealed@example.test")));
  ASSERT_TRUE(sealed && sealed->pgp);
  EXPECT_TRUE(sealed->pgp->encrypted) << "refused once downloaded";
}

}  // namespace
}  // namespace velmio
