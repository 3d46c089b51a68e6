// The key rules: pure tables for the rules that need no key, and real GnuPG (a throw-away home
// per test) making the keys the rules are proved on, and reading the keys this module makes.
#include "pgp/keys.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "support/pgp_packets.h"
#include "support/gpg_home.h"

namespace velmio {
namespace {

using testing::GpgHome;

// ---------------------------------------------------------------- pure rules

TEST(StillValid, TheNewestSignatureDecidesAndRevocationsEndEverything) {
  constexpr std::int64_t kCreated = 1'000'000;
  constexpr std::int64_t kNow = kCreated + 1000;
  using S = pgp::Signature;
  struct Case {
    const char* name;
    std::vector<S> sigs;
    bool valid;
  };
  const Case cases[] = {
      {"no signatures", {}, true},
      {"expiry 0 never expires", {S{0x13, kCreated, 0x03, 0u}}, true},
      {"no expiry", {S{0x13, kCreated, 0x03, std::nullopt}}, true},
      {"expired", {S{0x13, kCreated, 0x03, 500u}}, false},
      {"expires exactly now", {S{0x13, kCreated, 0x03, 1000u}}, false},
      {"not yet expired", {S{0x13, kCreated, 0x03, 1001u}}, true},
      {"newest without expiry wins over an older expiry",
       {S{0x13, kCreated + 10, 0x03, std::nullopt}, S{0x13, kCreated, 0x03, 500u}},
       true},
      {"newest with expiry wins over an older one without",
       {S{0x13, kCreated, 0x03, std::nullopt}, S{0x13, kCreated + 10, 0x03, 500u}},
       false},
      {"equal times: the later in the list",
       {S{0x13, kCreated, 0x03, 500u}, S{0x13, kCreated, 0x03, std::nullopt}},
       true},
      {"missing creation time counts as 0", {S{0x13, 0, 0x03, std::nullopt}, S{0x13, 1, 0x03, 500u}}, false},
      {"key revocation", {S{0x13, kCreated, 0x03, std::nullopt}, S{0x20, 0, std::nullopt, std::nullopt}}, false},
      {"subkey revocation", {S{0x18, kCreated, 0x0C, std::nullopt}, S{0x28, 0, std::nullopt, std::nullopt}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pgp::still_valid(kCreated, c.sigs, kNow), c.valid);
  }
}

TEST(KeyEmails, AddressesInLowerCaseWithNeighbouringRepeatsDropped) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<std::string> emails;
  };
  const Case cases[] = {
      {"three ids: capitals in brackets, the same address bare, a bare name",
       {"Ann Example <ANN@Example.TEST>", "ann@example.test", "Ann Example"},
       {"ann@example.test"}},
      {"a repeat further away stays",
       {"<a@x.test>", "<b@x.test>", "<A@x.test>"},
       {"a@x.test", "b@x.test", "a@x.test"}},
      {"last brackets count", {"Odd <name> <odd@x.test>"}, {"odd@x.test"}},
      {"no closing bracket: the whole id", {"bob@x.test <"}, {}},
      {"white space inside", {"<a b@x.test>"}, {}},
      {"trimmed", {"< c@x.test >"}, {"c@x.test"}},
      {"Unicode lower case", {"<ÄNNE@X.TEST>"}, {"änne@x.test"}},
      {"not UTF-8 is skipped", {"<\xff@x.test>", "<d@x.test>"}, {"d@x.test"}},
      {"no at sign", {"<nobody>"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pgp::key_emails_of(c.ids), c.emails);
  }
}

TEST(UserIdFor, OnePairOfBracketsAroundTheAddress) {
  struct Case {
    const char* name;
    std::string display, address, user_id;
  };
  const Case cases[] = {
      {"plain", "Ann Example", "ann@x.test", "Ann Example <ann@x.test>"},
      {"brackets and line breaks become spaces", " <Ann>\r\nExample> ", "ann@x.test", "Ann   Example <ann@x.test>"},
      {"the address in other letter case", "ANN@X.test", "ann@x.test", "<ann@x.test>"},
      {"only such characters and spaces", " <>\n ", "ann@x.test", "<ann@x.test>"},
      {"empty", "", "ann@x.test", "<ann@x.test>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pgp::user_id_for(c.display, c.address), c.user_id);
  }
}

TEST(AutocryptFold, PiecesOfAtMost76AfterCrLfAndASpace) {
  const std::string keydata(150, 'Q');
  EXPECT_EQ(pgp::autocrypt_fold("a@x.test", keydata),
            "addr=a@x.test; keydata=\r\n " + std::string(76, 'Q') + "\r\n " + std::string(74, 'Q'));
}

// The mended choice of the part to encrypt to, on keys gpg cannot make (no key flags at all).
TEST(EncryptionKeyRule, FallsBackOnlyToPartsWhoseFlagsDoNotForbidEncryption) {
  using S = pgp::Signature;
  using V = pgp::KeyPartView;
  const std::int64_t t = 1'600'000'000;
  auto primary = [&](int algo, std::optional<std::uint8_t> flags) {
    return V{"PRIMARY", algo, t, {S{0x13, t, flags, std::nullopt}}};
  };
  auto sub = [&](const char* fpr, int algo, std::optional<std::uint8_t> flags) {
    return V{fpr, algo, t, {S{0x18, t, flags, std::nullopt}}};
  };
  struct Case {
    const char* name;
    pgp::KeyView key;
    std::optional<std::string> part;
  };
  const Case cases[] = {
      {"flagged encryption subkey first", {primary(1, 0x03), {sub("S1", 1, std::nullopt), sub("S2", 1, 0x0C)}}, "S2"},
      {"flagless old RSA key without subkeys: the primary", {primary(1, std::nullopt), {}}, "PRIMARY"},
      {"flagless subkey", {primary(17, std::nullopt), {sub("S1", 16, std::nullopt)}}, "S1"},
      {"RSA certify+sign primary, RSA sign subkey: none", {primary(1, 0x03), {sub("S1", 1, 0x02)}}, std::nullopt},
      {"RSA certify+sign primary alone: none", {primary(1, 0x03), {}}, std::nullopt},
      {"RSA primary granted encryption", {primary(1, 0x0F), {sub("S1", 1, 0x02)}}, "PRIMARY"},
      {"EdDSA primary can't encrypt", {primary(22, std::nullopt), {}}, std::nullopt},
      {"a subkey that can't encrypt is no candidate", {primary(22, 0x03), {sub("S1", 22, 0x0C)}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pgp::encryption_key(c.key, t + 10), c.part);
  }
}

// ---------------------------------------------------------------- against GnuPG

class KeysWithGpg : public ::testing::Test {
 protected:
  GpgHome gpg;

  // A key of gpg's making as read_publics takes it.
  pgp::PublicKey read_one(const std::string& armored) {
    auto keys = pgp::read_publics(armored);
    EXPECT_TRUE(keys) << keys.error().message();
    EXPECT_EQ(keys ? keys->size() : 0u, 1u);
    return keys && !keys->empty() ? keys->front() : pgp::PublicKey{};
  }

  // The subkey fingerprints of the last listing, in key order, each followed by a space.
  std::string sub_fingerprints() {
    std::string out;
    bool in_sub = false;
    for (std::size_t at = 0;;) {
      auto end = listing_.find('\n', at);
      if (end == std::string::npos) break;
      std::string line = listing_.substr(at, end - at);
      at = end + 1;
      if (line.starts_with("sub:")) in_sub = true;
      if (line.starts_with("fpr:") && in_sub) {
        line.pop_back();
        out += line.substr(line.rfind(':') + 1) + " ";
        in_sub = false;
      }
    }
    return out;
  }
  std::string listing_;

};

TEST_F(KeysWithGpg, AGeneratedKeyIsWhatGnupgReadsAndTheArmourHasItsChecksum) {
  auto key = pgp::generate_key("Ann <Example>\nTwo", "ann@example.test");
  ASSERT_TRUE(key) << key.error().message();
  auto half = pgp::public_half(*key);
  ASSERT_TRUE(half);
  auto armored = pgp::armor_public(*half);
  ASSERT_TRUE(armored);
  // The armour's lines (the library ends them with CR LF): the begin line, an empty line (no
  // header lines), the base64, the CRC-24 line, the end line.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < armored->size();) {
    auto end = armored->find('\n', at);
    if (end == std::string::npos) end = armored->size();
    std::string line = armored->substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "-----BEGIN PGP PUBLIC KEY BLOCK-----");
  EXPECT_EQ(lines[1], "") << "no header lines";
  EXPECT_EQ(lines.back(), "-----END PGP PUBLIC KEY BLOCK-----");
  const std::string& crc = lines[lines.size() - 2];
  EXPECT_TRUE(crc.size() == 5 && crc[0] == '=') << crc;

  gpg.ok({"--import"}, *armored);
  const std::string fpr = pgp::fingerprint(*half);
  EXPECT_EQ(fpr.size(), 40u);
  const std::string packets = gpg.ok({"--list-packets"}, *armored);
  EXPECT_NE(packets.find("algo 22"), std::string::npos);
  EXPECT_NE(packets.find("(key flags: 03)"), std::string::npos);
  EXPECT_NE(packets.find("algo 18"), std::string::npos);
  EXPECT_NE(packets.find("(key flags: 0C)"), std::string::npos);
  EXPECT_NE(packets.find("(pref-sym-algos: 9 7)"), std::string::npos) << packets;
  EXPECT_NE(packets.find("(pref-hash-algos: 8 10)"), std::string::npos);
  EXPECT_NE(packets.find("(pref-zip-algos: 2 1)"), std::string::npos);
  EXPECT_EQ(packets.find("key expires"), std::string::npos);
  EXPECT_NE(packets.find(":user ID packet: \"Ann  Example  Two <ann@example.test>\""), std::string::npos) << packets;
  EXPECT_EQ(gpg.fingerprint_of("Ann  Example  Two <ann@example.test>"), fpr);

  auto same_case = pgp::generate_key("ANN@Example.TEST", "ann@example.test");
  ASSERT_TRUE(same_case);
  auto same_armored = pgp::armor_public(*pgp::public_half(*same_case));
  ASSERT_TRUE(same_armored);
  EXPECT_NE(gpg.ok({"--list-packets"}, *same_armored).find(":user ID packet: \"<ann@example.test>\""),
            std::string::npos);

  // The secret armour reads back as the same key, with nothing to unlock.
  auto secret = pgp::armor_secret(*key);
  ASSERT_TRUE(secret);
  auto again = pgp::read_secret(secret->reveal(), std::nullopt);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(pgp::fingerprint(*pgp::public_half(*again)), fpr);
  EXPECT_TRUE(pgp::encryption_key(*half).has_value());
  EXPECT_NE(*pgp::encryption_key(*half), fpr) << "the subkey, not the primary";
}

TEST_F(KeysWithGpg, AutocryptKeydataIsTheSameKeyForGnupg) {
  auto key = pgp::generate_key("", "ann@example.test");
  ASSERT_TRUE(key);
  auto value = pgp::autocrypt_value("ann@example.test", *key);
  ASSERT_TRUE(value);
  const std::string prefix = "addr=ann@example.test; keydata=";
  ASSERT_TRUE(value->starts_with(prefix));
  std::string b64;
  for (std::size_t at = prefix.size(); at < value->size();) {
    ASSERT_EQ(value->substr(at, 3), "\r\n ");
    const auto next = value->find("\r\n", at + 3);
    const auto piece = value->substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3);
    EXPECT_LE(piece.size(), 76u);
    b64 += piece;
    at = next == std::string::npos ? value->size() : next;
  }
  auto bytes = base64::decode(b64);
  ASSERT_TRUE(bytes);
  const std::string shown = gpg.ok({"--with-colons", "--show-keys"}, *bytes);
  EXPECT_NE(shown.find(pgp::fingerprint(*pgp::public_half(*key))), std::string::npos);
}

TEST_F(KeysWithGpg, ReadingSecretKeysAnswersEachFailureWithItsText) {
  const std::string locked = gpg.make("Ann <ann@example.test>", "ed25519", "cert,sign", "never", "right words");
  gpg.add_subkey(locked, "cv25519", "encr", "never", "right words");
  const std::string locked_armor = gpg.secret_armor(locked, "right words");
  const std::string open = gpg.make("Bob <bob@example.test>", "rsa3072", "cert,sign");
  gpg.add_subkey(open, "rsa3072", "encr");
  const std::string open_armor = gpg.secret_armor(open);

  constexpr std::string_view kNotPrivate =
      "This doesn't look like a private key. Paste the whole key, including the BEGIN and END lines.";
  constexpr std::string_view kProtected = "This key is protected by a passphrase. Enter it to import the key.";
  constexpr std::string_view kWrong = "That passphrase isn't right for this key.";
  constexpr std::string_view kDamaged = "This key is damaged, so it can't be used.";
  struct Case {
    const char* name;
    std::string text;
    std::optional<SecretText> passphrase;
    std::string_view error;  // empty: read
  };
  const Case cases[] = {
      {"no passphrase", locked_armor, std::nullopt, kProtected},
      {"empty passphrase", locked_armor, SecretText(""), kProtected},
      {"wrong passphrase", locked_armor, SecretText("wrong words"), kWrong},
      {"right passphrase", "\n  " + locked_armor + "  \n", SecretText("right words"), ""},
      {"unprotected rsa3072", open_armor, std::nullopt, ""},
      {"a public key", gpg.public_armor(open), std::nullopt, kNotPrivate},
      {"nothing", "", std::nullopt, kNotPrivate},
      {"tampered user id",
       testing::armored(testing::with_tampered_user_id(gpg.secret_binary(open)), "PRIVATE KEY BLOCK"), std::nullopt,
       kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = pgp::read_secret(c.text, c.passphrase);
    if (c.error.empty()) {
      ASSERT_TRUE(key) << key.error().message();
      auto half = pgp::public_half(*key);
      ASSERT_TRUE(half);
      EXPECT_TRUE(pgp::encryption_key(*half).has_value());
      // The kept form needs no passphrase any more.
      auto armor = pgp::armor_secret(*key);
      ASSERT_TRUE(armor);
      EXPECT_TRUE(pgp::read_secret(armor->reveal(), std::nullopt));
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().kind(), CoreError::Kind::Invalid);
      EXPECT_EQ(key.error().message(), c.error);
    }
  }
}

TEST_F(KeysWithGpg, EncryptionKeyOfGnupgKeys) {
  const std::string modern = gpg.make("M <m@x.test>", "ed25519", "cert,sign");
  gpg.add_subkey(modern, "cv25519", "encr");
  const std::string rsa = gpg.make("R <r@x.test>", "rsa3072", "cert,sign");
  gpg.add_subkey(rsa, "rsa3072", "encr");
  const std::string signing_only = gpg.make("S <s@x.test>", "ed25519", "sign");
  const std::string rsa_sign_sub = gpg.make("RS <rs@x.test>", "rsa3072", "cert,sign");
  gpg.add_subkey(rsa_sign_sub, "rsa3072", "sign");
  const std::string rsa_alone = gpg.make("RA <ra@x.test>", "rsa3072", "cert,sign");
  // A key made in 2020 whose first encryption subkey expired after a day; a second one is good.
  const std::vector<std::string> then = {"--faked-system-time", "20200101T000000!"};
  const std::string expired = gpg.make("E <e@x.test>", "ed25519", "cert,sign", "never", "", then);
  gpg.add_subkey(expired, "cv25519", "encr", "1d", "", then);
  gpg.add_subkey(expired, "cv25519", "encr", "never", "", {"--faked-system-time", "20200301T000000!"});
  const std::string revoked = gpg.make("V <v@x.test>", "ed25519", "cert,sign");
  gpg.add_subkey(revoked, "cv25519", "encr");
  gpg.ok({"--import"}, gpg.revocation(revoked));

  auto subkeys = [&](const std::string& fpr) {
    listing_ = gpg.ok({"--with-colons", "--list-keys", fpr});
    std::vector<std::string> out;
    std::string all = sub_fingerprints();
    for (std::size_t at = 0; at < all.size();) {
      auto sp = all.find(' ', at);
      out.push_back(all.substr(at, sp - at));
      at = sp + 1;
    }
    return out;
  };
  struct Case {
    const char* name;
    std::string fpr;
    std::optional<std::string> part;
  };
  const Case cases[] = {
      {"ed25519 with cv25519", modern, subkeys(modern).at(0)},
      {"rsa3072", rsa, subkeys(rsa).at(0)},
      {"signing only", signing_only, std::nullopt},
      {"RSA certify+sign with an RSA signing subkey", rsa_sign_sub, std::nullopt},
      {"RSA certify+sign alone", rsa_alone, std::nullopt},
      {"expired subkey skipped", expired, subkeys(expired).at(1)},
      {"revoked", revoked, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pgp::PublicKey key = read_one(gpg.public_armor(c.fpr));
    EXPECT_EQ(pgp::fingerprint(key), c.fpr);
    EXPECT_EQ(pgp::encryption_key(key), c.part);
  }
  EXPECT_FALSE(pgp::key_valid(read_one(gpg.public_armor(revoked))));
}

TEST_F(KeysWithGpg, ReadPublicsTakesEveryGoodKeyOfEveryBlockInOrder) {
  const std::string a = gpg.make("A <a@x.test>", "ed25519", "cert,sign");
  gpg.add_subkey(a, "cv25519", "encr");
  const std::string b = gpg.make("B <b@x.test>", "ed25519", "cert,sign");
  gpg.add_subkey(b, "cv25519", "encr");
  const std::string third = gpg.make("C <c@x.test>", "ed25519", "cert,sign");
  const std::string tampered =
      testing::armored(testing::with_tampered_user_id(gpg.public_binary(third)), "PUBLIC KEY BLOCK");
  std::string damaged = gpg.public_armor(a);
  damaged.replace(damaged.find("\n\n") + 2, 8, "AAAAAAAA");

  auto fingerprints = [](const std::vector<pgp::PublicKey>& keys) {
    std::vector<std::string> out;
    for (const auto& k : keys) out.push_back(pgp::fingerprint(k));
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> fprs;
  };
  const Case cases[] = {
      {"two blocks with text around", "hi\n" + gpg.public_armor(a) + "\nand\n" + gpg.public_armor(b) + "bye", {a, b}},
      {"a damaged first block does not hide the second", damaged + gpg.public_armor(b), {b}},
      {"one block with two keys", gpg.ok({"--armor", "--export", a, b}), {a, b}},
      {"a tampered user id is skipped", tampered + gpg.public_armor(a), {a}},
      {"no end marker", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nxx", {}},
      {"nothing", "just text", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto keys = pgp::read_publics(c.text);
    ASSERT_TRUE(keys) << keys.error().message();
    EXPECT_EQ(fingerprints(*keys), c.fprs);
  }

  for (const std::string& text : {gpg.public_armor(a) + "-----BEGIN PGP PRIVATE KEY BLOCK-----",
                                  gpg.secret_armor(b) + gpg.public_armor(a)}) {
    auto refused = pgp::read_publics(text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "This is a private key. To use it for one of your inboxes, import it in that inbox's settings.");
  }
}

TEST_F(KeysWithGpg, KeyEmailsOfAGnupgKey) {
  const std::string k = gpg.make("Ann <ANN@Example.TEST>", "ed25519", "cert,sign");
  gpg.ok({"--passphrase", "", "--quick-add-uid", k, "ann@example.test"});
  gpg.ok({"--passphrase", "", "--quick-add-uid", k, "Ann Example"});
  EXPECT_EQ(pgp::key_emails(read_one(gpg.public_armor(k))), std::vector<std::string>{"ann@example.test"});
}

// Only the key's own verified signatures count: nobody else can expire or revoke it.
TEST_F(KeysWithGpg, ValidityCountsOnlySelfSignaturesThatVerify) {
  const std::vector<std::string> then = {"--faked-system-time", "20200101T000000!"};
  const std::string other = gpg.make("Other <other@x.test>", "ed25519", "cert,sign", "never", "", then);

  // Expired by its own signature a year after 2020; a newer certification by another key has no
  // expiry and must not bring it back.
  const std::string lapsed = gpg.make("L <l@x.test>", "ed25519", "cert,sign", "1y", "", then);
  gpg.add_subkey(lapsed, "cv25519", "encr", "never", "", then);
  gpg.ok({"--faked-system-time", "20200601T000000!", "--passphrase", "", "--default-key", other, "--quick-sign-key",
          lapsed});
  const std::string lapsed_text = gpg.public_armor(lapsed);
  ASSERT_NE(gpg.ok({"--list-packets"}, lapsed_text).find("sigclass 0x10"), std::string::npos) << "certified";
  EXPECT_FALSE(pgp::key_valid(read_one(lapsed_text)));

  // Valid; a newer certification by another key that carries an expiration changes nothing.
  const std::string kept = gpg.make("K <k@x.test>", "ed25519", "cert,sign", "never", "", then);
  gpg.add_subkey(kept, "cv25519", "encr", "never", "", then);
  gpg.ok({"--faked-system-time", "20200601T000000!", "--passphrase", "", "--default-cert-expire", "1d",
          "--default-key", other, "--quick-sign-key", kept});
  const pgp::PublicKey kept_key = read_one(gpg.public_armor(kept));
  EXPECT_TRUE(pgp::key_valid(kept_key));
  EXPECT_TRUE(pgp::encryption_key(kept_key).has_value());

  // A revocation that does not verify, spliced in after the primary key packet, revokes nothing;
  // the same revocation unbroken does.
  const std::string target = gpg.make("T <t@x.test>", "ed25519", "cert,sign");
  gpg.add_subkey(target, "cv25519", "encr");
  const std::string revocation = gpg.ok({"--dearmor"}, gpg.revocation(target));
  auto splice = [&](bool broken) {
    auto rev = testing::packets_of(revocation).at(0);
    if (broken) rev.bytes[rev.header + 8] ^= 0x01;  // inside the hashed subpackets
    auto packets = testing::packets_of(gpg.public_binary(target));
    packets.insert(packets.begin() + 1, rev);
    return testing::armored(testing::joined(packets), "PUBLIC KEY BLOCK");
  };
  EXPECT_TRUE(pgp::key_valid(read_one(splice(true))));
  EXPECT_FALSE(pgp::key_valid(read_one(splice(false))));
  gpg.ok({"--import"}, gpg.revocation(target));
  EXPECT_FALSE(pgp::key_valid(read_one(gpg.public_armor(target)))) << "revoked by gpg itself";
}

// The library's rule on SHA-1 stays: self-signatures made before its cut-off still verify.
TEST_F(KeysWithGpg, Sha1SelfSignaturesCountOnlyBeforeTheCutOff) {
  const std::vector<std::string> sha1 = {"--cert-digest-algo", "SHA1", "--digest-algo", "SHA1"};
  std::vector<std::string> old_args = sha1;
  old_args.insert(old_args.end(), {"--faked-system-time", "20230101T000000!"});
  const std::string old_key = gpg.make("Old <old@x.test>", "rsa2048", "default", "never", "", old_args);
  const std::string new_key = gpg.make("New <new@x.test>", "rsa2048", "default", "never", "", sha1);
  ASSERT_NE(gpg.ok({"--list-packets"}, gpg.public_armor(old_key)).find("digest algo 2"), std::string::npos);

  auto keys = pgp::read_publics(gpg.public_armor(old_key) + gpg.public_armor(new_key));
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ(pgp::fingerprint(keys->front()), old_key);
}

// The library closes the descriptor its diagnostics go to when a context goes. Sockets opened
// between contexts (the lowest free numbers, where a closed one is taken again) stay open: a
// descriptor shared by the contexts would be closed once per context, taking a connection of the
// program's with it (seen as two mail connections crossed).
TEST(OpenPgpContexts, CloseNoDescriptorButTheirOwn) {
  ASSERT_TRUE(pgp::generate_key("Ann", "ann@example.test"));
  int pairs[4][2];
  for (auto& p : pairs) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pgp::generate_key("Ann", "ann@example.test"));
  for (auto& p : pairs) {
    for (int fd : p) {
      EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " was closed";
      ::close(fd);
    }
  }
}

}  // namespace
}  // namespace velmio
