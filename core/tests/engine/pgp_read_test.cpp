// Signed and encrypted mail through the engine against a throw-away Dovecot: the sync stores each
// body with its OpenPGP state, a key import makes the next fetch read the message again, and an
// encrypted message's attachment is previewed decrypted. Messages are made by a real GnuPG.
#include <gtest/gtest.h>

#include <ctime>

#include "engine/engine.h"
#include "pgp/pgp.h"
#include "store/bodies.h"
#include "support/dovecot_fixture.h"
#include "support/gpg_home.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::Dovecot;
using testing::GpgHome;

std::string today() {
  char buf[64];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

class PgpReading : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new Dovecot();
    ASSERT_TRUE(server_->ok()) << server_->error();
    gpg_ = new GpgHome();
    alice_ = gpg_->make("Alice <alice@example.test>", "future-default", "default");
    carol_ = gpg_->make("Carol <carol@example.test>", "future-default", "default");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete gpg_;
  }

  void SetUp() override {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    secrets_ = std::make_shared<testing::MemorySecretStore>();
    engine_ = std::make_unique<Engine>(std::move(*store), secrets_);
  }

  static std::string head(const std::string& subject, const std::string& type) {
    return "From: Alice <alice@example.test>\r\nTo: someone\r\nSubject: " + subject + "\r\nMessage-ID: <" + subject +
           "@example.test>\r\nDate: " + today() + "\r\nMIME-Version: 1.0\r\nContent-Type: " + type + "\r\n\r\n";
  }
  static std::string signed_message() {
    const std::string part = "Content-Type: text/plain\r\n\r\nSigned words.\r\n";
    const std::string sig = gpg_->ok({"--armor", "--local-user", alice_, "--detach-sign"}, part);
    return head("signed", "multipart/signed; protocol=\"application/pgp-signature\"; boundary=b") + "--b\r\n" + part +
           "\r\n--b\r\nContent-Type: application/pgp-signature\r\n\r\n" + sig + "\r\n--b--\r\n";
  }
  static std::string encrypted_message(const std::string& subject, const std::string& to, const std::string& inner) {
    const std::string block = gpg_->ok({"--armor", "--trust-model", "always", "--recipient", to, "--encrypt"}, inner);
    return head(subject, "multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=e") +
           "--e\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n--e\r\n"
           "Content-Type: application/octet-stream\r\n\r\n" + block + "\r\n--e--\r\n";
  }
  static std::string with_attachment() {
    return "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nSee the note."
           "\r\n--m\r\nContent-Type: text/plain; name=\"note.txt\"\r\nContent-Disposition: attachment; "
           "filename=\"note.txt\"\r\n\r\nThe secret note.\r\n--m--\r\n";
  }

  // A user on the server holding the three messages, its account with its own key imported.
  std::int64_t account_with_mail(const std::string& user) {
    server_->add_user(user, "pw");
    const std::string own = gpg_->make("<" + user + "@example.test>", "future-default", "default");
    server_->add_message(user, "INBOX", signed_message());
    server_->add_message(user, "INBOX", encrypted_message("enc", own, with_attachment()));
    server_->add_message(user, "INBOX", encrypted_message("other", carol_, "Content-Type: text/plain\r\n\r\nx\r\n"));
    auto added = engine_->call("add_account", Json{{"email", user + "@example.test"},
                                                   {"imap_host", "127.0.0.1"},
                                                   {"imap_port", server_->imap_port()},
                                                   {"security", "plain"},
                                                   {"username", user},
                                                   {"password", "pw"}});
    EXPECT_TRUE(added) << added.error().message();
    const std::int64_t id = added ? added->at("id").get<std::int64_t>() : 0;
    auto imported = engine_->call("pgp_import_secret", Json{{"account_id", id}, {"armored", gpg_->secret_armor(own)}});
    EXPECT_TRUE(imported) << imported.error().message();
    return id;
  }
  std::int64_t message(std::string_view rfc_id) {
    auto conn = engine_->store().db();
    auto st = conn->prepare("SELECT id FROM messages WHERE rfc_id = ?1");
    EXPECT_TRUE(st);
    st->bind(1, std::string(rfc_id));
    return st->maybe_one([](db::Row& r) { return r.i64(0); }).value().value_or(0);
  }
  std::optional<PgpInfo> stored(std::string_view rfc_id) {
    auto body = store::body(engine_->store(), message(rfc_id));
    if (!body || !*body) return std::nullopt;
    return (*body)->pgp;
  }

  static Dovecot* server_;
  static GpgHome* gpg_;
  static std::string alice_, carol_;
  std::shared_ptr<testing::MemorySecretStore> secrets_;
  std::unique_ptr<Engine> engine_;
};

Dovecot* PgpReading::server_ = nullptr;
GpgHome* PgpReading::gpg_ = nullptr;
std::string PgpReading::alice_, PgpReading::carol_;

PgpInfo problem(bool encrypted, bool signed_, std::string_view text) {
  PgpInfo out;
  out.encrypted = encrypted;
  out.signed_ = signed_;
  out.problem = std::string(text);
  return out;
}

TEST_F(PgpReading, TheSyncStoresTheStateAndAKeyImportReadsAgain) {
  const std::int64_t account = account_with_mail("pgpa");
  auto synced = engine_->sync_account(account, true);
  ASSERT_TRUE(synced) << synced.error().message();
  EXPECT_EQ(stored("signed@example.test"), problem(false, true, pgp::kNoSenderKey));
  PgpInfo opened;
  opened.encrypted = true;
  EXPECT_EQ(stored("enc@example.test"), opened);
  EXPECT_EQ(stored("other@example.test"), problem(true, false, pgp::kNotToYou));

  ASSERT_TRUE(engine_->call("pgp_key_import", Json{{"armored", gpg_->public_armor(alice_)}}));
  auto again = engine_->call("fetch_body", Json{{"message_id", message("signed@example.test")}});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->at("pgp"), Json({{"encrypted", false}, {"signed", true}, {"verified", true},
                                    {"signer", "alice@example.test"}, {"problem", nullptr}}));

  // The attachment inside the encryption is previewed decrypted.
  auto preview =
      engine_->call("attachment_preview", Json{{"message_id", message("enc@example.test")}, {"part", 0}});
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ(preview->at("text"), "The secret note.");
}

TEST_F(PgpReading, AnUnreadableOwnKeyLeavesEncryptedMailLocked) {
  const std::int64_t account = account_with_mail("pgpb");
  secrets_->fail_reads_with_prefix = "pgp_secret:";
  auto synced = engine_->sync_account(account, true);
  ASSERT_TRUE(synced) << synced.error().message();
  EXPECT_EQ(stored("enc@example.test"), problem(true, false, pgp::kNeedOwnKey));
  ASSERT_TRUE(store::pgp_forget_bodies(engine_->store(), std::nullopt));
  auto fetched = engine_->call("fetch_body", Json{{"message_id", message("enc@example.test")}});
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(fetched->at("pgp").at("problem"), pgp::kNeedOwnKey);
}

}  // namespace
}  // namespace velmio
