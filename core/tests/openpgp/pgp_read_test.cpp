// Signed and encrypted mail through the engine against a throw-away Dovecot: the sync stores each
// body with its OpenPGP state, a key import makes the next fetch read the message again, an
// encrypted message's attachment is previewed decrypted, a body stored before bodies carried
// their state is read again after the upgrade, and plain mail never reaches the keys. Messages
// are made by a real GnuPG.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "classify/derived.h"
#include "engine/engine.h"
#include "mailsync/sync.h"
#include "parse/parse.h"
#include "pgp/pgp.h"
#include "services/services.h"
#include "store/bodies.h"
#include "support/counted_calls.h"
#include "support/dovecot_fixture.h"
#include "support/gpg_home.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::Dovecot;
using testing::GpgHome;

// The in-memory keyring, noting the name of every entry read.
class NamedReads : public testing::MemorySecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view name) override {
    {
      std::lock_guard lock(names_mutex_);
      // The name is noted before the read is tried, so reads that fail are listed too. The inner
      // block releases the lock before the base class does its work.
      names_.emplace_back(name);
    }
    return MemorySecretStore::get(name);
  }
  std::vector<std::string> take_names() {
    std::lock_guard lock(names_mutex_);
    // Taking the names also empties the list, so the next call returns only what was read in
    // between.
    return std::exchange(names_, {});
  }

 private:
  std::mutex names_mutex_;
  std::vector<std::string> names_;
};

// The mail server and the GnuPG home are started once for the suite, while each test gets a new
// engine and keyring. Every test uses a mail user of its own (pgpa to pgpd), so their inboxes
// don't mix.
class PgpReading : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new Dovecot();
    ASSERT_TRUE(server_->ok()) << server_->error();
    gpg_ = new GpgHome();
    // Alice signs, and her public key is unknown to the engine until a test imports it. Carol is
    // the recipient of mail that the account can't open, as her secret key is never imported.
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
    secrets_ = std::make_shared<NamedReads>();
    engine_ = std::make_unique<Engine>(std::move(*store), secrets_);
  }

  static std::string head(const std::string& subject, const std::string& type) {
    return "From: Alice <alice@example.test>\r\nTo: someone\r\nSubject: " + subject + "\r\nMessage-ID: <" + subject +
           "@example.test>\r\nDate: " + testing::mail_date_now() +
           "\r\nMIME-Version: 1.0\r\nContent-Type: " + type + "\r\n\r\n";
  }
  static std::string signed_message() {
    // A signature covers exact bytes, so this one string is both signed and put in the message,
    // headers included. The CR LF added before the next boundary belongs to the boundary under
    // MIME and isn't part of what was signed.
    const std::string part = "Content-Type: text/plain\r\n\r\nSigned words.\r\n";
    const std::string sig = gpg_->ok({"--armor", "--local-user", alice_, "--detach-sign"}, part);
    return head("signed", "multipart/signed; protocol=\"application/pgp-signature\"; boundary=b") + "--b\r\n" + part +
           "\r\n--b\r\nContent-Type: application/pgp-signature\r\n\r\n" + sig + "\r\n--b--\r\n";
  }
  static std::string encrypted_message(const std::string& subject, const std::string& to, const std::string& inner) {
    // GnuPG would otherwise balk at a key nobody has certified; the trust model "always" lets it
    // encrypt without asking. The inner text is a whole MIME part with its own headers, which is
    // what the reader finds after decrypting.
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
    // The three cover the cases the sync must tell apart: signed by an unknown sender, encrypted
    // to the account's own key, and encrypted to someone else.
    return account_with(user, [](const std::string& own) {
      return std::vector<std::string>{signed_message(), encrypted_message("enc", own, with_attachment()),
                                      encrypted_message("other", carol_, "Content-Type: text/plain\r\n\r\nx\r\n")};
    });
  }
  // A user on the server holding the messages `inbox` makes for its own key's fingerprint, its
  // account with that key imported.
  std::int64_t account_with(const std::string& user,
                            const std::function<std::vector<std::string>(const std::string&)>& inbox) {
    server_->add_user(user, "pw");
    // The key must exist before the inbox is made, since messages are encrypted to its
    // fingerprint.
    const std::string own = gpg_->make("<" + user + "@example.test>", "future-default", "default");
    for (const auto& raw : inbox(own)) server_->add_message(user, "INBOX", raw);
    auto added = engine_->call("add_account", Json{{"email", user + "@example.test"},
                                                   {"imap_host", "127.0.0.1"},
                                                   {"imap_port", server_->imap_port()},
                                                   {"security", "plain"},
                                                   {"username", user},
                                                   {"password", "pw"}});
    EXPECT_TRUE(added) << added.error().message();
    // A function that returns a value can't use ASSERT, so a failed add is reported by EXPECT and
    // goes on with id 0.
    const std::int64_t id = added ? added->at("id").get<std::int64_t>() : 0;
    // The own secret key is in place before any test syncs, so the first sync can already open
    // mail encrypted to it.
    auto imported = engine_->call("pgp_import_secret", Json{{"account_id", id}, {"armored", gpg_->secret_armor(own)}});
    EXPECT_TRUE(imported) << imported.error().message();
    return id;
  }
  std::int64_t message(std::string_view rfc_id) {
    auto conn = engine_->store().db();
    auto st = conn->prepare("SELECT id FROM messages WHERE rfc_id = ?1");
    EXPECT_TRUE(st);
    st->bind(1, std::string(rfc_id));
    // A message that isn't in the store gives 0.
    return st->maybe_one([](db::Row& r) { return r.i64(0); }).value().value_or(0);
  }
  std::optional<PgpInfo> stored(std::string_view rfc_id) {
    auto body = store::body(engine_->store(), message(rfc_id));
    // A failed read, a missing body and a body without OpenPGP state all come out as nullopt,
    // which never equals an expected PgpInfo.
    if (!body || !*body) return std::nullopt;
    return (*body)->pgp;
  }

  static Dovecot* server_;
  static GpgHome* gpg_;
  static std::string alice_, carol_;
  // Held here as well as by the engine, so imported keys and the password outlive an engine that a
  // test replaces.
  std::shared_ptr<NamedReads> secrets_;
  std::unique_ptr<Engine> engine_;
};

Dovecot* PgpReading::server_ = nullptr;
GpgHome* PgpReading::gpg_ = nullptr;
std::string PgpReading::alice_, PgpReading::carol_;

// Builds the state of a message that couldn't be fully read; fields not set here keep their
// defaults, such as no signer.
PgpInfo problem(bool encrypted, bool signed_, std::string_view text) {
  PgpInfo out;
  out.encrypted = encrypted;
  out.signed_ = signed_;
  out.problem = std::string(text);
  return out;
}

TEST_F(PgpReading, TheSyncStoresTheStateAndAKeyImportReadsAgain) {
  const std::int64_t account = account_with_mail("pgpa");
  auto synced = mailsync::sync_account(engine_->services(), engine_->sync_state(), account, true);
  ASSERT_TRUE(synced) << synced.error().message();
  EXPECT_EQ(stored("signed@example.test"), problem(false, true, pgp::kNoSenderKey));
  // Only the encrypted flag is set: the message was opened, had no signature inside and left no
  // problem.
  PgpInfo opened;
  opened.encrypted = true;
  EXPECT_EQ(stored("enc@example.test"), opened);
  EXPECT_EQ(stored("other@example.test"), problem(true, false, pgp::kNotToYou));

  // Nothing but the import happens between the two readings, so the change from "no sender key" to
  // verified comes from the message being read again on the next fetch.
  ASSERT_TRUE(engine_->call("pgp_key_import", Json{{"armored", gpg_->public_armor(alice_)}}));
  auto again = engine_->call("fetch_body", Json{{"message_id", message("signed@example.test")}});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->at("pgp"), Json({{"encrypted", false}, {"signed", true}, {"verified", true},
                                    {"signer", "alice@example.test"}, {"problem", nullptr}}));

  // The attachment inside the encryption is previewed decrypted.
  auto preview =
      engine_->call("attachment_preview", Json{{"message_id", message("enc@example.test")}, {"part", 0}});
  ASSERT_TRUE(preview) << preview.error().message();
  // The note lies inside the encrypted block, so its text can only come from the decrypted
  // message. Part 0 is the first attachment found there.
  EXPECT_EQ(preview->at("text"), "The secret note.");
}

TEST_F(PgpReading, AnUnreadableOwnKeyLeavesEncryptedMailLocked) {
  const std::int64_t account = account_with_mail("pgpb");
  // The failure is switched on after the account is set up, because the key import has to work
  // first. Only entries with this prefix fail, so the password can still be read and the sync
  // itself succeeds.
  secrets_->fail_reads_with_prefix = "pgp_secret:";
  auto synced = mailsync::sync_account(engine_->services(), engine_->sync_state(), account, true);
  ASSERT_TRUE(synced) << synced.error().message();
  EXPECT_EQ(stored("enc@example.test"), problem(true, false, pgp::kNeedOwnKey));
  // With the stored bodies forgotten, fetch_body has to read the message anew instead of returning
  // what the sync saved. It must then meet the same locked state, not an error.
  ASSERT_TRUE(store::pgp_forget_bodies(engine_->store(), std::nullopt));
  auto fetched = engine_->call("fetch_body", Json{{"message_id", message("enc@example.test")}});
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(fetched->at("pgp").at("problem"), pgp::kNeedOwnKey);
}

// A whole account's sync of plain mail, with an own key stored, never reads that key from the
// keyring and opens no OpenPGP library context; nothing is learned from headers without
// Autocrypt.
TEST_F(PgpReading, PlainMailReadsNoKeyAndMakesNoOpenPgpCall) {
  const std::int64_t account = account_with("pgpc", [](const std::string&) {
    return std::vector<std::string>{
        head("plain", "text/plain") + "Just words.\r\n",
        head("both", "multipart/alternative; boundary=a") +
            "--a\r\nContent-Type: text/plain\r\n\r\nx\r\n--a\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--a--\r\n"};
  });
  (void)secrets_->take_names();
  // The counters run on from earlier work, so the sync's share is the difference. The names noted
  // while the account was set up were thrown away just above for the same reason.
  const testing::CountedCalls before = testing::counted_calls();
  auto synced = mailsync::sync_account(engine_->services(), engine_->sync_state(), account, true);
  ASSERT_TRUE(synced) << synced.error().message();
  const testing::CountedCalls spent = testing::counted_calls() - before;
  const auto names = secrets_->take_names();
  // Other entries, such as the account's password, may be read during a sync; only those of secret
  // OpenPGP keys must be absent.
  EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("pgp_secret:"); }));
  EXPECT_EQ(spent.library_contexts, 0u);
  EXPECT_EQ(spent.learn_steps, 0u);
  auto fetched = engine_->call("fetch_body", Json{{"message_id", message("plain@example.test")}});
  ASSERT_TRUE(fetched) << fetched.error().message();
  // The expected text comes from the parser given the same part on its own, so the check holds
  // whatever the parser does with the final line end.
  EXPECT_EQ(fetched->at("text"), parse::parse_body("Content-Type: text/plain\r\n\r\nJust words.\r\n").text.value());
  // Plain mail has a null state, which is different from a state with all flags false.
  EXPECT_TRUE(fetched->at("pgp").is_null());
}

// An encrypted message whose body was stored before bodies carried their OpenPGP state (as the
// plain MIME reading left it: the two PGP/MIME parts as attachments, no state) is forgotten by
// the upgrade, so the next fetch downloads it again and opens it.
TEST_F(PgpReading, AnEncryptedBodyStoredBeforeTheUpgradeOpensOnItsNextFetch) {
  const std::string inner = "Content-Type: text/plain\r\n\r\nRead me again.\r\n";
  testing::TempDir dir;
  const auto path = dir / "mail.db";
  // The old engine is dropped before the file is opened again. The keyring stays the same object,
  // so the account's password and own key are still there afterwards.
  auto reopen = [&] {
    engine_.reset();
    auto store = Store::open(path);
    EXPECT_TRUE(store) << store.error().message();
    engine_ = std::make_unique<Engine>(std::move(*store), secrets_);
  };
  // Replaces the in-memory engine from SetUp(), whose store couldn't survive being closed and
  // opened again.
  reopen();
  std::string raw;
  const std::int64_t account = account_with("pgpd", [&](const std::string& own) {
    // The raw message is kept so that it can be parsed without keys further down.
    raw = encrypted_message("old", own, inner);
    return std::vector<std::string>{raw};
  });
  ASSERT_TRUE(mailsync::sync_account(engine_->services(), engine_->sync_state(), account, true));
  const std::int64_t id = message("old@example.test");
  // The parser alone has no keys, so it yields the old kind of body: no state, and the version
  // part and the encrypted block as two attachments.
  const Body old = parse::parse_body(raw);
  ASSERT_FALSE(old.pgp);
  ASSERT_EQ(old.attachments.size(), 2u);
  // This overwrites the opened body that the sync has just stored.
  ASSERT_TRUE(store::save_body(engine_->store(), id, old, derived::of_body(old)));
  // Setting the schema number back makes the next open treat the file as an older store and run
  // the later upgrade steps again.
  testing::sql(engine_->store(), "PRAGMA user_version = 49");

  reopen();
  // Both the body and the has_body mark must be gone; a mark left at 1 would claim a body that the
  // store no longer has.
  EXPECT_FALSE(store::body(engine_->store(), id).value());
  EXPECT_EQ(testing::sql_value<std::int64_t>(engine_->store(), "SELECT has_body FROM messages WHERE id = ?1", id), 0);
  auto fetched = engine_->call("fetch_body", Json{{"message_id", id}});
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(fetched->at("text"), parse::parse_body(inner).text.value());
  EXPECT_EQ(fetched->at("pgp"), Json({{"encrypted", true}, {"signed", false}, {"verified", false},
                                      {"signer", nullptr}, {"problem", nullptr}}));
  // The two outer parts no longer show as attachments, and the decrypted message has none of its
  // own.
  EXPECT_TRUE(fetched->at("attachments").empty());
}

}  // namespace
}  // namespace velmio
