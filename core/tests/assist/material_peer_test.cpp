// Conversation material whose bodies come from the mail server: a throw-away Dovecot holds a plain
// message and one a real GnuPG encrypted to the account's own key; the account is synced and its
// stored bodies are then dropped, so the material has to fetch them.
#include <gtest/gtest.h>

#include <string>

#include "ai/errors.h"
#include "assist/material.h"
#include "engine/engine.h"
#include "mailbox/mailbox.h"
#include "mailsync/sync.h"
#include "services/services.h"
#include "store/bodies.h"
#include "support/dovecot_fixture.h"
#include "support/gpg_home.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

std::string head(const std::string& subject, const std::string& type) {
  return "From: Alice <alice@example.test>\r\nTo: me\r\nSubject: " + subject + "\r\nMessage-ID: <" + subject +
         "@example.test>\r\nDate: " + testing::mail_date_now() +
         "\r\nMIME-Version: 1.0\r\nContent-Type: " + type + "\r\n\r\n";
}

TEST(MaterialFromTheServer, ABodyNeverStoredIsFetchedAndEncryptedMailIsRefusedOnlyAfterTheFetch) {
  testing::Dovecot server;
  ASSERT_TRUE(server.ok()) << server.error();
  testing::GpgHome gpg;
  const std::string own = gpg.make("<mat@example.test>", "future-default", "default");
  server.add_user("mat", "pw");
  server.add_message("mat", "INBOX", head("plain", "text/plain") + "Plain words from Alice.\r\n");
  // The key in the throw-away home has no trust set for it, and "always" keeps gpg from stopping
  // over that. What is encrypted is a small MIME part with its own header, as PGP/MIME requires.
  const std::string block = gpg.ok({"--armor", "--trust-model", "always", "--recipient", own, "--encrypt"},
                                   "Content-Type: text/plain\r\n\r\nSecret words.\r\n");
  // The PGP/MIME layout: a control part with the version, then the encrypted block as the second
  // part.
  server.add_message("mat", "INBOX",
                     head("sealed", "multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=e") +
                         "--e\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n--e\r\n"
                         "Content-Type: application/octet-stream\r\n\r\n" + block + "\r\n--e--\r\n");

  auto opened = Store::open_in_memory();
  ASSERT_TRUE(opened);
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  Engine engine(std::move(*opened), secrets);
  auto added = engine.call("add_account", Json{{"email", "mat@example.test"}, {"imap_host", "127.0.0.1"},
                                               {"imap_port", server.imap_port()}, {"security", "plain"},
                                               {"username", "mat"}, {"password", "pw"}});
  ASSERT_TRUE(added) << added.error().message();
  const std::int64_t account = added->at("id").get<std::int64_t>();
  // The account holds the secret key, so the refusal further down is about the mail having been
  // encrypted, not about a key that is lacking.
  ASSERT_TRUE(engine.call("pgp_import_secret", Json{{"account_id", account}, {"armored", gpg.secret_armor(own)}}));
  ASSERT_TRUE(mailsync::sync_account(engine.services(), engine.sync_state(), account, true));
  // Drops the bodies and keeps the message rows, so the material finds both conversations but has
  // to go to the server for their text.
  testing::sql(engine.store(), "DELETE FROM bodies");

  const auto id_of = [&](std::string_view rfc_id) {
    return testing::sql_value<std::int64_t>(engine.store(), "SELECT id FROM messages WHERE rfc_id = ?1",
                                            std::string(rfc_id));
  };
  // The lambda below refers to this object, so it must live as long as the fetch is used.
  const Services services = engine.services();
  const assist::FetchBody fetch = [&services](std::int64_t id) {
    return mailbox::fetch_body(services.store, services.mail, services.secrets, id);
  };

  const std::int64_t plain = id_of("plain@example.test");
  auto material = assist::thread_material(engine.store(), fetch, account, "msg:" + std::to_string(plain));
  ASSERT_TRUE(material) << material.error().message();
  // The pattern begins with the end of the opening line, so the text must stand at the very start
  // of the element and not just somewhere in the material.
  EXPECT_NE(material->find("\">\nPlain words from Alice."), std::string::npos) << *material;
  // The outer result says that the read worked, and the value tested is whether there is a body:
  // the fetch has stored it again.
  EXPECT_TRUE(*store::body(engine.store(), plain));

  const std::int64_t sealed = id_of("sealed@example.test");
  auto refused = assist::thread_material(engine.store(), fetch, account, "msg:" + std::to_string(sealed));
  // Nothing in the store says that this mail is encrypted once its body is gone, so the refusal
  // has to wait for the fetch.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ai::ai_error(ai::kBlocked, "This email is encrypted, so it isn't sent to AI."));
  // Refused after the fetch: the body is stored now, and says it was encrypted.
  auto stored = store::body(engine.store(), sealed);
  // Checks in turn that the read worked, that a body is there and that it has PGP details, since
  // the next line reads through all three.
  ASSERT_TRUE(stored && *stored && (*stored)->pgp);
  EXPECT_TRUE((*stored)->pgp->encrypted);
}

}  // namespace
}  // namespace velmio
