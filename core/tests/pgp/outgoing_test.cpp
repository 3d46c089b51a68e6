// Signing and encrypting outgoing mail: which part of the own key signs (a table over keys built
// by hand, since GnuPG cannot make some of them), and the detached signature and the encrypted
// message checked by a real GnuPG, packet by packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "pgp/outgoing.h"
#include "support/gpg_home.h"

namespace velmio {
namespace {

using pgp::KeyPartView;
using pgp::KeyView;
using pgp::Signature;
using testing::GpgHome;

constexpr std::uint8_t kUserId = 0x13, kBinding = 0x18, kDirect = 0x1F;
constexpr int kEdDsa = 22, kEcdh = 18, kRsa = 1, kElgamal = 16;

// A self-signature of the type with these key flags (none: without the subpacket).
Signature sig(std::uint8_t type, std::optional<int> flags) {
  // A missing value and a value of zero stay apart: nullopt leaves the octet empty, so the
  // signature says nothing about the key's use, which the "no flag anywhere" row depends on.
  std::optional<std::uint8_t> octet;
  if (flags) octet = static_cast<std::uint8_t>(*flags);
  return Signature{type, 1'600'000'000, octet, {}};
}

// The order of choice that the rows pin down: the primary, if its algorithm can sign and a user id
// signature carries the sign flag; then the first flagged subkey that can sign and whose secret
// part is held; then the primary once more, if its algorithm can sign. When none fits, the
// kCannotSign refusal comes back.
TEST(SigningKey, FollowsTheFlagsOfTheSelfSignaturesInOrder) {
  struct Row {
    const char* name;
    KeyView key;
    // Fingerprints of the subkeys whose secret part is held. The primary isn't listed in these
    // rows and is still chosen, so here the list only limits the subkeys.
    std::vector<std::string> secret;
    std::string want;  // a fingerprint, or the refusal
  };
  const KeyPartView sign_sub{"SUB1", kEdDsa, 0, {sig(kBinding, pgp::kSign)}};
  const KeyPartView sign_sub2{"SUB2", kEdDsa, 0, {sig(kBinding, pgp::kSign)}};
  const KeyPartView enc_sub{"ENC", kEcdh, 0, {sig(kBinding, pgp::kEncryptCommunications)}};
  // Also the marker in the want column: a row that wants this text expects an error, and other
  // values are the fingerprint to expect.
  const std::string refused(pgp::kCannotSign);
  // Two rows traced. The flagged ECDH subkey can't sign and the primary is flagged only to
  // certify, but RSA can sign, so the last fallback gives PRI. In the direct-key row, kSign sits
  // on the wrong signature type and the user id signature has no flags, so the primary isn't
  // preferred and SUB1 wins; if the direct flag counted, the answer would be PRI.
  const std::vector<Row> rows = {
      {"sign flag on a user id: the primary, before a flagged subkey",
       {{"PRI", kEdDsa, 0, {sig(kUserId, pgp::kCertify | pgp::kSign)}}, {sign_sub}}, {"SUB1"}, "PRI"},
      {"no sign flag on the primary: the first flagged signing subkey",
       {{"PRI", kEdDsa, 0, {sig(kUserId, pgp::kCertify)}}, {enc_sub, sign_sub, sign_sub2}}, {"ENC", "SUB1", "SUB2"}, "SUB1"},
      {"a flagged subkey without its secret part is passed over",
       {{"PRI", kEdDsa, 0, {sig(kUserId, pgp::kCertify)}}, {sign_sub, sign_sub2}}, {"SUB2"}, "SUB2"},
      {"a sign flag on a subkey whose algorithm can't sign counts for nothing",
       {{"PRI", kRsa, 0, {sig(kUserId, pgp::kCertify)}}, {{"ECDH", kEcdh, 0, {sig(kBinding, pgp::kSign)}}}}, {"ECDH"},
       "PRI"},
      {"a direct-key signature's flag is not a user id's",
       {{"PRI", kRsa, 0, {sig(kDirect, pgp::kSign), sig(kUserId, std::nullopt)}}, {sign_sub}}, {"SUB1"}, "SUB1"},
      {"no flag anywhere: the primary", {{"PRI", kRsa, 0, {sig(kUserId, std::nullopt)}}, {enc_sub}}, {"ENC"}, "PRI"},
      {"an encryption-only primary without a signing subkey",
       {{"PRI", kElgamal, 0, {sig(kUserId, pgp::kEncryptCommunications)}}, {enc_sub}}, {"ENC"}, refused},
      {"an encryption-only primary claiming the sign flag",
       {{"PRI", kEcdh, 0, {sig(kUserId, pgp::kSign)}}, {}}, {}, refused},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = pgp::signing_key(row.key, row.secret);
    if (row.want == refused) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), CoreError::Kind::Invalid);
      EXPECT_EQ(got.error().text(), refused);
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, row.want);
    }
  }
}

// One GnuPG home and its keys serve the whole suite. The tests use the keys without changing them,
// so the order of the tests doesn't matter.
class Outgoing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gpg_ = new GpgHome();
    // GnuPG's default: an EdDSA primary that signs, an ECDH subkey that encrypts.
    own_ = gpg_->make("Own <own@example.test>", "ed25519", "cert,sign");
    gpg_->add_subkey(own_, "cv25519", "encr");
    // A primary that only certifies, a signing subkey and an encryption subkey.
    split_ = gpg_->make("Split <split@example.test>", "ed25519", "cert");
    gpg_->add_subkey(split_, "ed25519", "sign");
    gpg_->add_subkey(split_, "cv25519", "encr");
    bob_ = gpg_->make("Bob <bob@example.test>", "rsa2048", "cert,sign");
    gpg_->add_subkey(bob_, "rsa2048", "encr");
    signer_only_ = gpg_->make("Sol <sol@example.test>", "ed25519", "cert,sign");
  }
  static void TearDownTestSuite() { delete gpg_; }

  // ASSERT can't be used in a function that returns a value, so a failed read is recorded with
  // EXPECT and an empty key goes back to the caller, which runs on with it.
  static pgp::SecretKey secret(const std::string& fpr) {
    auto key = pgp::read_secret(gpg_->secret_armor(fpr), std::nullopt);
    EXPECT_TRUE(key) << key.error().message();
    return key ? std::move(*key) : pgp::SecretKey{};
  }
  static pgp::PublicKey pub(const std::string& fpr) {
    auto keys = pgp::read_publics(gpg_->public_armor(fpr));
    EXPECT_TRUE(keys && keys->size() == 1);
    return keys && !keys->empty() ? keys->front() : pgp::PublicKey{};
  }

  static void expect_plain_armor(const std::string& armored, std::string_view kind) {
    SCOPED_TRACE(armored);
    const std::string begin = "-----BEGIN PGP " + std::string(kind) + "-----";
    ASSERT_TRUE(armored.starts_with(begin));
    // The empty line follows the first at once: no header lines.
    const std::string after = armored.substr(begin.size());
    EXPECT_TRUE(after.starts_with("\r\n\r\n") || after.starts_with("\n\n"));
    const auto end = armored.find("-----END PGP " + std::string(kind) + "-----");
    ASSERT_NE(end, std::string::npos);
    std::string body = armored.substr(0, end);
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    // The body now ends in the checksum line: "=" and three CRC bytes as four base64 characters,
    // five in all, as in "=AbCd". Without a line break find_last_of gives npos, and npos + 1 wraps
    // to 0, the start of the body.
    const auto last = body.find_last_of('\n');
    EXPECT_EQ(body.substr(last + 1).size(), 5u) << "the checksum line";
    EXPECT_EQ(body[last + 1], '=');
  }

  static inline GpgHome* gpg_ = nullptr;
  static inline std::string own_, split_, bob_, signer_only_;
};

TEST_F(Outgoing, DetachedSignatureIsMadeByTheChosenPartOverTheBytesExactly) {
  const std::string data = "Content-Type: text/plain\r\n\r\nSigned words, no final line break";
  struct Case {
    std::string key;
    char usage;  // of the part that must have signed
  };
  // The same usage letter leads to different parts: in own_ the primary signs, in split_ the added
  // subkey does, as that primary only certifies.
  for (const Case& c : {Case{own_, 's'}, Case{split_, 's'}}) {
    SCOPED_TRACE(c.key);
    auto signature = pgp::sign_detached(data, secret(c.key));
    ASSERT_TRUE(signature) << signature.error().message();
    expect_plain_armor(*signature, "SIGNATURE");

    const std::string sig_path = gpg_->file("sig.asc", *signature), data_path = gpg_->file("data", data);
    const auto run = gpg_->gpg({"--status-fd", "2", "--verify", sig_path, data_path});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(GpgHome::status(run.err, "GOODSIG").size(), 1u) << run.err;
    const auto valid = GpgHome::status(run.err, "VALIDSIG");
    ASSERT_EQ(valid.size(), 1u);
    const std::string signer = gpg_->part_fingerprint(c.key, c.usage);
    ASSERT_FALSE(signer.empty());
    // VALIDSIG gives the fingerprint of the part that made the signature, so a signing subkey
    // shows up as itself, not as its primary. The closing space makes the whole field match, not
    // just a prefix.
    EXPECT_TRUE(valid[0].starts_with("VALIDSIG " + signer + " ")) << valid[0] << " want " << signer;
    // Field 8 of VALIDSIG is the hash (8 = SHA-256), field 10 the class (00 = binary document).
    std::istringstream fields(valid[0]);
    // Splitting keeps the keyword as f[0] and the fingerprint as f[1], which puts the hash at f[8]
    // and the class at f[9].
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    ASSERT_GE(f.size(), 10u);
    EXPECT_EQ(f[8], "8");
    EXPECT_EQ(f[9], "00");

    // One more byte, or the final line break the caller leaves out, is another text.
    const auto other = gpg_->gpg({"--status-fd", "2", "--verify", sig_path, gpg_->file("data2", data + "\r\n")});
    EXPECT_NE(other.status, 0);
    EXPECT_EQ(GpgHome::status(other.err, "BADSIG").size(), 1u) << other.err;
  }
}

TEST_F(Outgoing, EncryptedMessageHasTheAgreedPackets) {
  const std::string entity = "Content-Type: text/plain; charset=utf-8\r\n\r\nSecret words \xC3\xBC\r\n";
  // Bob twice, a key with no part to encrypt to, and the sender's own: three session keys at most.
  const std::vector<pgp::PublicKey> recipients = {pub(bob_), pub(signer_only_), pub(bob_), pub(split_)};
  // The own secret key is needed because the message is signed inside. In split_ the signing and
  // the encrypting part are both subkeys, so a wrong choice of the primary for either would show
  // in the checks below.
  auto armored = pgp::encrypt_entity(entity, recipients, secret(split_));
  ASSERT_TRUE(armored) << armored.error().message();
  expect_plain_armor(*armored, "MESSAGE");

  const auto run = gpg_->gpg({"--status-fd", "2", "--decrypt"}, *armored);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, entity) << "the bytes exactly";
  const auto got = GpgHome::decryption(run.err);
  // A fingerprint here has 40 hex digits; dropping the first 24 leaves the last 16, the long key
  // id that GnuPG reports for a recipient. As want gets sorted, got.to has to be in ascending
  // order too.
  std::vector<std::string> want = {gpg_->part_fingerprint(bob_, 'e').substr(24),
                                   gpg_->part_fingerprint(split_, 'e').substr(24)};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got.to, want) << run.err;
  EXPECT_EQ(got.cipher, "2 9") << "MDC over AES-256, no AEAD";
  EXPECT_EQ(got.signer, gpg_->part_fingerprint(split_, 's')) << "signed inside by the signing subkey";
  EXPECT_EQ(got.literal, "62") << "binary literal data without a file name";

  // The home holds the secret keys, so the listing goes on into the decrypted data. That is how it
  // can show that nothing inside is compressed and which digest the inner signature uses.
  const std::string packets = gpg_->ok({"--list-packets"}, *armored);
  EXPECT_EQ(packets.find("compressed packet"), std::string::npos) << packets;
  EXPECT_NE(packets.find("encrypted data packet"), std::string::npos);
  std::size_t v3 = 0;
  for (std::size_t at = 0; (at = packets.find(":pubkey enc packet: version 3", at)) != std::string::npos; ++at) ++v3;
  // Four recipients give two packets: Bob's repeat adds none, and signer_only_ has no part to
  // encrypt to.
  EXPECT_EQ(v3, 2u) << packets;
  EXPECT_NE(packets.find("digest algo 8"), std::string::npos) << "SHA-256 inside";
}

TEST_F(Outgoing, TheChoiceRefusalAndLibraryFailuresAreTheirOwnErrors) {
  // A key that can't be read at all fails before anything is made.
  const pgp::SecretKey broken{SecretText(std::string("not a key"))};
  auto signature = pgp::sign_detached("x", broken);
  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error().code(), "pgp_failed");
  EXPECT_TRUE(signature.error().text().starts_with("This message couldn't be signed: ")) << signature.error().text();
  // Bob's key is good, so the failure comes from the own key, which is needed for the signature
  // inside. The error code is the same as for signing; the opening words tell the two apart.
  auto message = pgp::encrypt_entity("x", std::vector<pgp::PublicKey>{pub(bob_)}, broken);
  ASSERT_FALSE(message);
  EXPECT_EQ(message.error().code(), "pgp_failed");
  EXPECT_TRUE(message.error().text().starts_with("This message couldn't be encrypted: ")) << message.error().text();
}

}  // namespace
}  // namespace velmio
