// The OpenPGP layer of outgoing mail through the engine: each protected message is put under a
// small header set, APPENDed to a throw-away Dovecot, fetched back and checked by a real GnuPG;
// the keys a message is encrypted to, the refusals that build nothing, and "pgp_can_encrypt".
#include <gmime/gmime.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/engine.h"
#include "imap/connection.h"
#include "openpgp/keys.h"
#include "openpgp/protect.h"
#include "parse/charset.h"
#include "parse/parse.h"
#include "pgp/outgoing.h"
#include "pgp/pgp.h"
#include "store/accounts.h"
#include "store/pgp_keys.h"
#include "support/dovecot_suite.h"
#include "support/gpg_home.h"
#include "support/imap_account.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using parse::GPtr;
using parse::written;
using testing::GpgHome;

// ---------------------------------------------------------------- MIME written and read by GMime

GPtr<GMimeObject> leaf(const char* type, const char* subtype, const std::string& content,
                       const char* file_name = nullptr) {
  auto part = GPtr<GMimePart>(g_mime_part_new_with_type(type, subtype));
  auto stream = GPtr<GMimeStream>(g_mime_stream_mem_new_with_buffer(content.data(), content.size()));
  auto wrapper =
      GPtr<GMimeDataWrapper>(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part.get(), wrapper.get());
  if (file_name != nullptr) {
    g_mime_object_set_disposition(GMIME_OBJECT(part.get()), "attachment");
    g_mime_part_set_filename(part.get(), file_name);
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
  } else {
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", "utf-8");
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_8BIT);
  }
  return GPtr<GMimeObject>(GMIME_OBJECT(part.release()));
}

GPtr<GMimeObject> multipart(const char* subtype, std::initializer_list<GMimeObject*> children) {
  auto out = GPtr<GMimeObject>(GMIME_OBJECT(g_mime_multipart_new_with_subtype(subtype)));
  for (GMimeObject* child : children) g_mime_multipart_add(GMIME_MULTIPART(out.get()), child);
  return out;
}

// The body shapes of outgoing mail, with text that needs a transfer encoding.
enum class Shape { Text, Alternative, Mixed };
GPtr<GMimeObject> body_of(Shape shape) {
  auto text = leaf("text", "plain", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln.\nSecond line.\n");
  if (shape == Shape::Text) return text;
  auto html = leaf("text", "html", "<p>Gr\xC3\xBC\xC3\x9F" "e</p>");
  auto alternative = multipart("alternative", {text.get(), html.get()});
  if (shape == Shape::Alternative) return alternative;
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i % 256);
  auto file = leaf("application", "octet-stream", bytes, "data.bin");
  return multipart("mixed", {alternative.get(), file.get()});
}

// The root part under a small header set, written with CR LF.
std::string message_of(GMimeObject* root, const std::string& subject) {
  auto message = GPtr<GMimeMessage>(g_mime_message_new(FALSE));
  GMimeObject* object = GMIME_OBJECT(message.get());
  g_mime_object_append_header(object, "From", "Alice <alice@example.test>", nullptr);
  g_mime_object_append_header(object, "Message-ID", ("<" + subject + "@example.test>").c_str(), nullptr);
  g_mime_object_append_header(object, "Date", "Wed, 16 Dec 2026 00:00:00 +0000", nullptr);
  g_mime_object_append_header(object, "Subject", subject.c_str(), nullptr);
  g_mime_object_append_header(object, "To", "bob@example.test", nullptr);
  g_mime_object_append_header(object, "MIME-Version", "1.0", nullptr);
  g_mime_message_set_mime_part(message.get(), root);
  return written(object);
}

// Every line break is CR LF, and no CR stands alone.
bool every_line_ends_in_crlf(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) return false;
    if (raw[i] == '\r' && (i + 1 == raw.size() || raw[i + 1] != '\n')) return false;
  }
  return true;
}

// A parsed message and its root part's children.
struct Parsed {
  GPtr<GMimeMessage> message;
  GMimeObject* root = nullptr;
  std::vector<GMimeObject*> parts;
};
Parsed parsed(const std::string& raw) {
  auto stream = GPtr<GMimeStream>(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  auto parser = GPtr<GMimeParser>(g_mime_parser_new_with_stream(stream.get()));
  Parsed out;
  out.message = GPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!out.message) return out;
  out.root = g_mime_message_get_mime_part(out.message.get());
  if (out.root && GMIME_IS_MULTIPART(out.root))
    for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(out.root)); ++i)
      out.parts.push_back(g_mime_multipart_get_part(GMIME_MULTIPART(out.root), i));
  return out;
}
std::string type_of(GMimeObject* object);
std::string param(GMimeObject* object, const char* name);
// Whether the message's root has this type and protocol and two parts.
::testing::AssertionResult has_root(const Parsed& message, const std::string& type, const std::string& protocol) {
  if (message.root == nullptr) return ::testing::AssertionFailure() << "no message";
  if (type_of(message.root) != type || param(message.root, "protocol") != protocol || message.parts.size() != 2)
    return ::testing::AssertionFailure() << type_of(message.root) << " protocol " << param(message.root, "protocol")
                                         << " with " << message.parts.size() << " parts";
  return ::testing::AssertionSuccess();
}
std::string type_of(GMimeObject* object) {
  char* text = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
  std::string out = text ? text : "";
  g_free(text);
  return out;
}
std::string param(GMimeObject* object, const char* name) {
  const char* v = g_mime_object_get_content_type_parameter(object, name);
  return v ? v : "";
}
std::string content_of(GMimeObject* object) {
  GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
  auto stream = GPtr<GMimeStream>(g_mime_stream_mem_new());
  (void)g_mime_data_wrapper_write_to_stream(wrapper, stream.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}
// The first part of the root multipart exactly as it stands between its delimiters, without the
// line break that belongs to the next delimiter.
std::string first_part_bytes(const std::string& raw, const std::string& boundary) {
  const std::string open = "\r\n--" + boundary + "\r\n";
  const auto start = raw.find(open);
  if (start == std::string::npos) return {};
  const auto from = start + open.size();
  const auto end = raw.find("\r\n--" + boundary, from);
  return end == std::string::npos ? std::string() : raw.substr(from, end - from);
}

Draft draft_to(std::vector<std::string> to, std::vector<std::string> cc = {}, std::vector<std::string> bcc = {}) {
  Draft d;
  for (auto& a : to) d.to.push_back(Addr{"", a});
  for (auto& a : cc) d.cc.push_back(Addr{"", a});
  for (auto& a : bcc) d.bcc.push_back(Addr{"", a});
  return d;
}

class Protect : public testing::DovecotSuite<Protect> {
 public:
  static constexpr int kUsers = 8;

 protected:
  static void SetUpTestSuite() {
    testing::DovecotSuite<Protect>::SetUpTestSuite();
    parse::init_gmime();
    gpg_ = new GpgHome();
    alice_ = gpg_->make("Alice <alice@example.test>", "ed25519", "cert,sign");
    gpg_->add_subkey(alice_, "cv25519", "encr");
    bob_ = gpg_->make("Bob <bob@example.test>", "ed25519", "cert,sign");
    gpg_->add_subkey(bob_, "cv25519", "encr");
    dave_ = gpg_->make("Dave <dave@example.test>", "rsa2048", "cert,sign");
    gpg_->add_subkey(dave_, "rsa2048", "encr");
    carol_ = gpg_->make("Carol <carol@example.test>", "ed25519", "cert,sign");  // signs only
  }
  static void TearDownTestSuite() {
    delete gpg_;
    testing::DovecotSuite<Protect>::TearDownTestSuite();
  }

  Protect() : secrets_(std::make_shared<testing::MemorySecretStore>()), engine_(testing::open_store(), secrets_) {
    alice_id_ = testing::add_account(engine_.store(), "alice@example.test");
    keyless_id_ = testing::add_account(engine_.store(), "kim@example.test");
    ok("pgp_import_secret", {{"account_id", alice_id_}, {"armored", gpg_->secret_armor(alice_)}});
    for (const auto& fpr : {bob_, dave_}) ok("pgp_key_import", {{"armored", gpg_->public_armor(fpr)}});
    // Importing refuses a key that can only sign; one saved before that rule still stands.
    EXPECT_TRUE(store::pgp_save_key(engine_.store(), "carol@example.test", gpg_->public_armor(carol_), carol_,
                                    "imported", false, 1));
    alice_account_ = testing::ok(store::account(engine_.store(), alice_id_));
    keyless_account_ = testing::ok(store::account(engine_.store(), keyless_id_));
  }

  Json ok(std::string_view name, Json args) {
    auto r = engine_.call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message();
    return r ? *r : Json();
  }
  Result<GPtr<GMimeObject>> protect(const Draft& draft, const Account& account, GMimeObject* body) {
    return openpgp::protect(engine_.store(), *secrets_, draft, account, body);
  }

  // The root part under the header set, APPENDed for a user of its own and fetched back: the
  // server's copy, which must be the bytes written, every line ending in CR LF.
  std::string round_trip(GMimeObject* root, const std::string& subject) {
    const std::string raw = message_of(root, subject);
    EXPECT_TRUE(every_line_ends_in_crlf(raw)) << raw;
    std::string fetched = stored_and_fetched(raw);
    EXPECT_EQ(fetched, raw);
    return fetched;
  }
  std::string stored_and_fetched(const std::string& raw) {
    const auto [user, password] = next_user();
    auto c = testing::connect_as(server_->account(user, false), password, false);
    EXPECT_TRUE(c) << c.error().message();
    if (!c) return {};
    EXPECT_TRUE(c->append("Saving a copy", "INBOX", raw));
    EXPECT_TRUE(c->select_folder("INBOX"));
    auto fetched = c->bodies({1});
    std::move(*c).logout();
    EXPECT_TRUE(fetched && fetched->size() == 1);
    return fetched && !fetched->empty() ? fetched->front().bytes : std::string();
  }

  static inline GpgHome* gpg_ = nullptr;
  static inline std::string alice_, bob_, dave_, carol_;
  std::shared_ptr<testing::MemorySecretStore> secrets_;
  Engine engine_;
  std::int64_t alice_id_ = 0, keyless_id_ = 0;
  Account alice_account_, keyless_account_;
};

TEST_F(Protect, SignedMessageVerifiesAfterTheServerRoundTrip) {
  for (Shape shape : {Shape::Text, Shape::Alternative, Shape::Mixed}) {
    SCOPED_TRACE(static_cast<int>(shape));
    auto body = body_of(shape);
    Draft draft = draft_to({"bob@example.test"});
    draft.sign = true;
    auto root = protect(draft, alice_account_, body.get());
    ASSERT_TRUE(root) << root.error().message();
    const std::string fetched = round_trip(root->get(), "signed" + std::to_string(static_cast<int>(shape)));
    EXPECT_TRUE(std::all_of(fetched.begin(), fetched.end(), [](char c) { return (c & 0x80) == 0; }))
        << "signed parts travel in 7-bit encodings: " << fetched;

    const Parsed message = parsed(fetched);
    ASSERT_TRUE(has_root(message, "multipart/signed", "application/pgp-signature"));
    EXPECT_EQ(param(message.root, "micalg"), "pgp-sha256");
    GMimeObject* signature = message.parts[1];
    EXPECT_EQ(type_of(signature), "application/pgp-signature");
    EXPECT_EQ(param(signature, "name"), "signature.asc");
    EXPECT_STREQ(g_mime_object_get_disposition(signature), "attachment");
    EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(signature)), "signature.asc");

    // The first part is the body tree, its text unchanged.
    const std::string first = first_part_bytes(fetched, param(message.root, "boundary"));
    ASSERT_FALSE(first.empty());
    const Body read = parse::parse_body(first);
    ASSERT_TRUE(read.text);
    EXPECT_NE(read.text->find("Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln."), std::string::npos);
    EXPECT_EQ(type_of(message.parts[0]), type_of(body.get()));

    const auto run = gpg_->gpg({"--status-fd", "2", "--verify", gpg_->file("sig.asc", content_of(signature)),
                                gpg_->file("signed", first)});
    EXPECT_EQ(run.status, 0) << run.err << first;
    EXPECT_EQ(GpgHome::status(run.err, "GOODSIG").size(), 1u) << run.err;
    const auto valid = GpgHome::status(run.err, "VALIDSIG ");
    ASSERT_EQ(valid.size(), 1u) << run.err;
    EXPECT_TRUE(valid[0].starts_with("VALIDSIG " + alice_ + " ")) << valid[0];

    // The sender's own reader opens the Sent copy as signed by the own key.
    const pgp::Ring ring = openpgp::pgp_ring(engine_.store(), *secrets_, alice_id_);
    const Body opened = pgp::read_body(fetched, &ring);
    ASSERT_TRUE(opened.pgp);
    EXPECT_TRUE(opened.pgp->signed_ && opened.pgp->verified) << opened.pgp->problem.value_or("");
  }
}

TEST_F(Protect, EncryptedToTheChosenSubkeysWithTheSenderAndTheBccRecipientAmongThem) {
  auto body = body_of(Shape::Mixed);
  const std::string entity = written(body.get());
  Draft draft = draft_to({"Bob@Example.test"}, {}, {"dave@example.test"});
  draft.encrypt = true;  // and sign off: signed inside all the same
  auto root = protect(draft, alice_account_, body.get());
  ASSERT_TRUE(root) << root.error().message();
  const std::string fetched = round_trip(root->get(), "encrypted");

  const Parsed message = parsed(fetched);
  ASSERT_TRUE(has_root(message, "multipart/encrypted", "application/pgp-encrypted"));
  EXPECT_EQ(type_of(message.parts[0]), "application/pgp-encrypted");
  EXPECT_EQ(content_of(message.parts[0]), "Version: 1\r\n");
  GMimeObject* cipher = message.parts[1];
  EXPECT_EQ(type_of(cipher), "application/octet-stream");
  EXPECT_EQ(param(cipher, "name"), "encrypted.asc");
  EXPECT_STREQ(g_mime_object_get_disposition(cipher), "inline");
  EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(cipher)), "encrypted.asc");
  const std::string armored = content_of(cipher);
  ASSERT_TRUE(armored.starts_with("-----BEGIN PGP MESSAGE-----\r\n\r\n")) << armored;

  const auto run = gpg_->gpg({"--status-fd", "2", "--decrypt"}, armored);
  ASSERT_EQ(run.status, 0) << run.err;
  // The decrypted entity is the body tree exactly as written.
  EXPECT_EQ(run.out, entity);
  EXPECT_EQ(type_of(parsed("Subject: x\r\n" + run.out).root), "multipart/mixed");
  const auto got = GpgHome::decryption(run.err);
  std::vector<std::string> want;
  for (const auto& fpr : {bob_, dave_, alice_}) want.push_back(gpg_->part_fingerprint(fpr, 'e').substr(24));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got.to, want) << run.err;
  EXPECT_EQ(got.cipher, "2 9") << "MDC over AES-256, no AEAD";
  EXPECT_EQ(got.signer, alice_) << "signed inside, with sign off";
  EXPECT_EQ(got.literal, "62") << "binary literal data without a file name";

  // The sender's own key opens the copy in Sent.
  const pgp::Ring ring = openpgp::pgp_ring(engine_.store(), *secrets_, alice_id_);
  const Body opened = pgp::read_body(fetched, &ring);
  ASSERT_TRUE(opened.pgp && opened.text);
  EXPECT_TRUE(opened.pgp->encrypted && opened.pgp->verified) << opened.pgp->problem.value_or("");
  EXPECT_NE(opened.text->find("Second line."), std::string::npos);

  // What the To recipient receives names the Bcc recipient's key (a known limitation).
  const std::string packets = gpg_->ok({"--list-packets"}, armored);
  std::string dave_id = gpg_->part_fingerprint(dave_, 'e').substr(24);
  EXPECT_NE(packets.find("keyid " + dave_id), std::string::npos) << packets;
  EXPECT_EQ(packets.find("compressed packet"), std::string::npos) << packets;
}

TEST_F(Protect, PlainDraftsPassTheBodyAndRefusalsBuildNothing) {
  auto body = body_of(Shape::Alternative);
  const std::string before = written(body.get());

  auto plain = protect(draft_to({"bob@example.test"}), keyless_account_, body.get());
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->get(), body.get()) << "the body itself";

  for (bool encrypt : {false, true}) {
    Draft draft = draft_to({"bob@example.test"});
    draft.encrypt = encrypt;
    draft.sign = !encrypt;
    auto refused = protect(draft, keyless_account_, body.get());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "pgp_no_key");
    EXPECT_EQ(refused.error().text(),
              "Set up an encryption key for this inbox before sending encrypted or signed email.");
  }

  Draft three = draft_to({"bob@example.test", "nokey@example.test"}, {"Other@Example.test"});
  three.encrypt = true;
  auto missing = protect(three, alice_account_, body.get());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "pgp_missing_keys");
  EXPECT_EQ(missing.error().text(),
            "This can't be sent encrypted, because there's no encryption key for nokey@example.test, "
            "other@example.test. Ask for their public key, or turn encryption off.");
  EXPECT_EQ(written(body.get()), before) << "the body is left as it was";
}

TEST_F(Protect, RecipientKeysTable) {
  const std::string offered = "erin@example.test";
  ASSERT_TRUE(store::pgp_save_key(engine_.store(), offered, gpg_->public_armor(carol_), carol_, "imported", false, 1));
  ASSERT_TRUE(store::pgp_offer_key(engine_.store(), offered, gpg_->public_armor(bob_), bob_));
  Account with_alias = alice_account_;
  with_alias.prefs.aliases = {Addr{"Al", "Alias@Example.test"}};
  auto own = testing::ok(openpgp::pgp_own_key(*secrets_, alice_id_));
  ASSERT_TRUE(own);

  struct Row {
    const char* name;
    bool with_own_key;
    std::vector<std::string> addresses;
    std::vector<std::string> keys;  // primary fingerprints
    std::vector<std::string> missing;
  };
  const std::vector<Row> rows = {
      {"a keyless address twice, once in capitals with spaces", true,
       {" NoKey@Example.TEST ", "nokey@example.test", "", "  "}, {}, {"nokey@example.test"}},
      {"an address with a key, once for each time it is written", true,
       {"bob@example.test", " BOB@example.test"}, {bob_, bob_}, {}},
      {"an alias and the account's address use the own key", true,
       {"alias@example.test", "ALICE@example.test"}, {alice_, alice_}, {}},
      {"without an own key the own addresses are missing", false,
       {"alias@example.test", "alice@example.test"}, {}, {"alias@example.test", "alice@example.test"}},
      {"a saved key that only signs, and an address whose only encryption key is an offer", true,
       {"carol@example.test", offered, "dave@example.test"}, {dave_}, {"carol@example.test", offered}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<pgp::SecretKey> key = row.with_own_key ? own : std::nullopt;
    auto found = openpgp::pgp_recipient_keys(engine_.store(), with_alias, key, row.addresses);
    ASSERT_TRUE(found) << found.error().message();
    std::vector<std::string> keys;
    for (const auto& k : found->keys) keys.push_back(pgp::fingerprint(k));
    EXPECT_EQ(keys, row.keys);
    EXPECT_EQ(found->missing, row.missing);
  }
}

TEST_F(Protect, CanEncryptAnswersTheOwnKeyAndTheMissingAddresses) {
  EXPECT_EQ(ok("pgp_can_encrypt", {{"account_id", alice_id_},
                                   {"to", Json::array({"bob@example.test", "Carol@example.test", "alice@example.test"})}}),
            (Json{{"own_key", true}, {"missing", Json::array({"carol@example.test"})}}));
  EXPECT_EQ(ok("pgp_can_encrypt", {{"account_id", keyless_id_}, {"to", Json::array({"kim@example.test", "bob@example.test"})}}),
            (Json{{"own_key", false}, {"missing", Json::array({"kim@example.test"})}}));
  EXPECT_EQ(ok("pgp_can_encrypt", Json::array({alice_id_})), (Json{{"own_key", true}, {"missing", Json::array()}}));

  auto unknown = engine_.call("pgp_can_encrypt", {{"account_id", 999}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), CoreError::Kind::NotFound);
  auto single = engine_.call("pgp_can_encrypt", {{"account_id", alice_id_}, {"to", "bob@example.test"}});
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().text(), "Bad request.");
}


// A key revoked with GnuPG reaches the saved copy whichever way the user pastes it: the revocation
// certificate alone (gpg --gen-revoke), or the key exported after gpg imported that certificate.
// Nothing then encrypts to it, and no older copy (pasted again, or in an Autocrypt header) brings
// it back.
TEST_F(Protect, ARevocationFromGnupgIsAppliedAndEncryptingToTheKeyIsRefused) {
  const std::string cor = gpg_->make("Cor <cor@example.test>", "ed25519", "cert,sign");
  gpg_->add_subkey(cor, "cv25519", "encr");
  const std::string dee = gpg_->make("Dee <dee@example.test>", "rsa2048", "cert,sign");
  gpg_->add_subkey(dee, "rsa2048", "encr");
  const std::string eve = gpg_->make("Eve <eve@example.test>", "ed25519", "cert,sign");
  gpg_->add_subkey(eve, "cv25519", "encr");
  const std::string cor_valid = gpg_->public_armor(cor), dee_valid = gpg_->public_armor(dee);
  const std::string eve_valid = gpg_->public_armor(eve);
  ok("pgp_key_import", {{"armored", cor_valid + dee_valid}});
  // Eve's key was learned from her mail's Autocrypt header.
  const auto offered = [&](std::int64_t seen_at) {
    auto keys = pgp::read_publics(eve_valid);
    EXPECT_TRUE(keys && keys->size() == 1);
    return pgp::Offered{"eve@example.test", keys->front(), eve, false, seen_at};
  };
  ASSERT_TRUE(store::pgp_learn(engine_.store(), offered(100)));
  const Json everyone = {"cor@example.test", "dee@example.test", "eve@example.test"};
  auto missing = [&] { return ok("pgp_can_encrypt", {{"account_id", alice_id_}, {"to", everyone}})["missing"]; };
  ASSERT_EQ(missing(), Json::array());

  // The certificates alone, as gpg --gen-revoke writes them: the rows keep their source.
  const Json applied = ok("pgp_key_import", {{"armored", gpg_->gen_revoke(cor) + "\n" + gpg_->gen_revoke(eve)}});
  EXPECT_EQ(applied, (Json{{{"address", "cor@example.test"}, {"fingerprint", cor}},
                           {{"address", "eve@example.test"}, {"fingerprint", eve}}}));
  EXPECT_EQ(testing::ok(store::pgp_key(engine_.store(), "eve@example.test")).value().source, "autocrypt");
  // The key exported after GnuPG took its certificate.
  gpg_->ok({"--import"}, gpg_->gen_revoke(dee));
  EXPECT_EQ(ok("pgp_key_import", {{"armored", gpg_->public_armor(dee)}}),
            (Json{{{"address", "dee@example.test"}, {"fingerprint", dee}}}));
  EXPECT_EQ(missing(), everyone);

  // Older copies pasted again, and a newer message offering Eve's old copy, change nothing.
  EXPECT_EQ(ok("pgp_key_import", {{"armored", cor_valid + dee_valid}}).size(), 2u);
  ASSERT_TRUE(store::pgp_learn(engine_.store(), offered(200)));
  EXPECT_EQ(missing(), everyone);
  for (const std::string address : {"cor@example.test", "dee@example.test", "eve@example.test"}) {
    SCOPED_TRACE(address);
    auto keys = pgp::read_publics(testing::ok(store::pgp_key(engine_.store(), address)).value().armored);
    ASSERT_TRUE(keys && keys->size() == 1);
    EXPECT_FALSE(pgp::key_valid(keys->front()));
    EXPECT_NE(gpg_->ok({"--with-colons", "--show-keys"}, testing::ok(store::pgp_key(engine_.store(), address)).value().armored)
                  .find("pub:r:"),
              std::string::npos)
        << "GnuPG reads the saved key as revoked";
  }

  // The send asks, as for recipients without a key.
  auto body = body_of(Shape::Text);
  Draft draft = draft_to({"cor@example.test", "bob@example.test"}, {"dee@example.test"});
  draft.encrypt = true;
  auto refused = protect(draft, alice_account_, body.get());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "pgp_missing_keys");
  EXPECT_EQ(refused.error().text(),
            "This can't be sent encrypted, because there's no encryption key for cor@example.test, dee@example.test. "
            "Ask for their public key, or turn encryption off.");
}

}  // namespace
}  // namespace velmio
