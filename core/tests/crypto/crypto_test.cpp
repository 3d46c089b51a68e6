// The sealing, key and number functions: published known-answer vectors for the primitives as
// combined here, fixed vectors for our own labels (other computers must keep reading what this
// one wrote), and the refusals, which all read as the one opening error.
#include <gtest/gtest.h>
#include <sodium.h>

#include <set>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/hex.h"
#include "crypto/codecs.h"
#include "crypto/crypto.h"
#include "crypto/fixed_nonce.h"

namespace velmio {
namespace {

using crypto::Key32;

// The result is dereferenced without a check, so this is for fixed, valid lower-case hex in the
// tests and not for texts that might be refused. The same goes for `key_of` below, which needs 64
// digits.
std::string unhex(std::string_view text) { return *crypto::hex_decode_lower(text); }

Key32 key_of(std::string_view text) { return *crypto::key32(text); }

// One message serves every refusal, so it does not tell which check failed.
const std::string kOpening = "Encrypted data could not be opened. It may be damaged.";
// The bytes 0 to 31 in order, as the 64 lower-case hex characters that the functions taking a key
// text expect.
const std::string kKeyText = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The fatal check must come first, since an error can be read only from a failed result. It leaves
// just this helper, so the calling test goes on with its next case.
void expect_opening_error(const Result<std::string>& r) {
  ASSERT_FALSE(r) << *r;
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
  EXPECT_EQ(r.error().message(), kOpening);
}

TEST(Crypto, RandomHexIsLowerCaseHexOfTwiceTheByteCount) {
  // Zero bytes must give an empty text and not an error.
  for (std::size_t n : {0u, 1u, 16u, 1000u}) {
    SCOPED_TRACE(n);
    const std::string hex = crypto::random_hex(n);
    EXPECT_EQ(hex.size(), 2 * n);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // Each draw has 128 random bits. Two equal ones among a hundred are so unlikely that a smaller
  // set means a broken source.
  std::set<std::string> draws;
  for (int i = 0; i < 100; ++i) draws.insert(crypto::random_hex(16));
  EXPECT_EQ(draws.size(), 100u);
  // Every digit shows up in a long draw: the nibbles are not stuck.
  const std::string long_draw = crypto::random_hex(4096);
  for (char c : std::string("0123456789abcdef")) EXPECT_NE(long_draw.find(c), std::string::npos) << c;
}

TEST(CryptoCodecs, KnownVectorsAndStrictRefusals) {
  // The test vectors of RFC 4648 section 10, base32 without its padding.
  const std::vector<std::pair<std::string, std::string>> base32 = {
      {"", ""}, {"f", "MY"}, {"fo", "MZXQ"}, {"foo", "MZXW6"}, {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"},
      {"foobar", "MZXW6YTBOI"}};
  // Base32 is checked both ways. For base64 below, only the strict decoder is under test here.
  for (const auto& [plain, encoded] : base32) {
    EXPECT_EQ(crypto::base32_encode(plain), encoded);
    EXPECT_EQ(crypto::base32_decode(encoded), plain) << encoded;
  }
  const std::vector<std::pair<std::string, std::string>> base64 = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : base64) EXPECT_EQ(crypto::base64_decode_strict(encoded), plain) << encoded;

  // Lower case, padding, a length no encoder writes, leftover bits set, a digit outside 2-7.
  for (std::string_view bad : {"my", "MY======", "M", "MZX", "MZXW6Y", "MZ", "MZXW7", "MZXW1"})
    EXPECT_FALSE(crypto::base32_decode(bad)) << bad;
  // Missing padding, white space, the URL alphabet, a non-canonical last character.
  for (std::string_view bad : {"Zg", "Zm8", "Zm9v\n", " Zm9v", "Zm 9v", "Zm9v-_==", "Zh==", "Zm9=", "Zg=", "===="})
    EXPECT_FALSE(crypto::base64_decode_strict(bad)) << bad;
  // The expected text starts with a zero byte, so its length has to be given. Without it, the
  // string would end before its first character.
  EXPECT_EQ(crypto::hex_decode_lower("00ff7a"), std::string("\x00\xff\x7a", 3));
  // In order: upper-case digits, an odd length, and twice a character that is no hex digit.
  for (std::string_view bad : {"00FF", "0", "0g", "0x"}) EXPECT_FALSE(crypto::hex_decode_lower(bad)) << bad;
}

TEST(Crypto, PrimitivesMeetTheirPublishedVectors) {
  // RFC 5869 test case 1.
  EXPECT_EQ(hex::encode(std::span(reinterpret_cast<const unsigned char*>(
                                      crypto::hkdf_sha256(unhex("000102030405060708090a0b0c"),
                                                          unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"),
                                                          unhex("f0f1f2f3f4f5f6f7f8f9"), 42)
                                          .data()),
                                  42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // This is the well-known SHA-256 value for "abc", which shows that the proof hash is the plain
  // digest of its input, with no label mixed in.
  EXPECT_EQ(crypto::proof_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // The XChaCha20-Poly1305 vector of the IETF draft: the sealed text is nonce, ciphertext, tag.
  const std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.";
  const std::string nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
  const std::string aad = unhex("50515253c0c1c2c3c4c5c6c7");
  const Key32 key = key_of("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const std::string cipher =
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c2"
      "16cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c6"
      "8b13b52e";
  const std::string tag = "c0875924c1c7987947deafd8780acf49";
  // Normal sealing draws a random nonce, so a published vector can be met only through this
  // variant, which takes the nonce from the caller.
  auto sealed = crypto::testing::seal_with_nonce(key, aad, nonce, plain);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, base64::encode(nonce + unhex(cipher) + unhex(tag)));
  // Opening gets no nonce. It has to take it from the first 24 bytes of the sealed text.
  EXPECT_EQ(crypto::open_with(key, aad, *sealed), plain);
}

TEST(Crypto, SealedBoxIsTheEphemeralKeyThenTheBoxUnderTheHashedNonce) {
  const auto recipient = crypto::device_keys();
  const std::string message = "the vault key";
  auto box = crypto::seal_to(recipient.public_key, message);
  ASSERT_TRUE(box);
  EXPECT_EQ(crypto::unseal(recipient.secret, *box), message);

  // From here on the box is taken apart and opened with libsodium's basic calls, to pin its format
  // independently of `unseal`. It holds a 32-byte one-time public key, a 16-byte tag and the
  // message, so 32 + 16 + 13 = 61 bytes here.
  const std::string raw = *crypto::base64_decode_strict(*box);
  ASSERT_EQ(raw.size(), 32 + 16 + message.size());
  const Key32 sk = key_of(recipient.secret);
  const Key32 pk = key_of(recipient.public_key);
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  // The nonce is not sent along. Both sides work it out from the one-time key followed by the
  // recipient's key, and swapping the two would give another nonce.
  std::string both = raw.substr(0, 32) + std::string(reinterpret_cast<const char*>(pk.data()), 32);
  unsigned char nonce[24];
  // BLAKE2b without a key, asked for 24 bytes, the nonce length that `crypto_box` needs.
  crypto_generichash(nonce, sizeof nonce, reinterpret_cast<const unsigned char*>(both.data()), both.size(), nullptr, 0);
  std::string opened(message.size(), '\0');
  // The sender's public key is the first 32 bytes of the box itself, and the tag and ciphertext
  // start right after it.
  ASSERT_EQ(crypto_box_open_easy(reinterpret_cast<unsigned char*>(opened.data()), bytes + 32, raw.size() - 32, nonce,
                                 bytes, sk.data()),
            0);
  EXPECT_EQ(opened, message);
  // A box opens only with its recipient's key; damage and bad key texts are the opening error.
  expect_opening_error(crypto::unseal(crypto::device_keys().secret, *box));
  std::string flipped = raw;
  flipped.back() ^= 1;
  expect_opening_error(crypto::unseal(recipient.secret, base64::encode(flipped)));
  // The one-time key and the tag alone take 48 bytes, so 40 bytes can't hold even an empty
  // message.
  expect_opening_error(crypto::unseal(recipient.secret, base64::encode(raw.substr(0, 40))));
  // Dropping two characters leaves a 62-digit key text, so sealing also has to check the key it is
  // given.
  expect_opening_error(crypto::seal_to(recipient.public_key.substr(2), message));
  expect_opening_error(crypto::unseal("", *box));
}

// Values of our own labels: a change here breaks every sealed text, link and team thread other
// computers made.
TEST(Crypto, FixedVectorsOfOurLabelsHold) {
  // The nonce is 24 plain letters, which is why the expected text starts with the base64 of "abc".
  // With 14 bytes of text and a 16-byte tag there are 54 bytes, which make 72 characters without
  // padding.
  auto sealed = crypto::testing::seal_with_nonce(key_of(kKeyText), crypto::labels::kVault,
                                                 "abcdefghijklmnopqrstuvwx", "vault document");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4JbmwwBJ6umwWiwLF/N02cWixE8sUurcbM2pVqIj5");
  // `vault_open` must use the same label and key bytes as the sealing above, or the tag would not
  // match.
  EXPECT_EQ(crypto::vault_open(kKeyText, *sealed), "vault document");
  EXPECT_EQ(crypto::commitment("public", "salt"), "c146d13871952b4d388c49ff1e28ca3df4e006e8d6590c25340fb0a96fc3bb10");
  // The leading zero belongs to the number, so it has to be handled as a text of six digits.
  EXPECT_EQ(crypto::link_number("public", "salt", "nonce"), "091575");
  EXPECT_EQ(crypto::link_nonce_tag(kKeyText, 42, "random"), "929ab97697d31931660dae9e07bbedbc");
  // A negative number is allowed, and its sign changes the tag.
  EXPECT_EQ(crypto::link_nonce_tag(kKeyText, -42, "random"), "4e3006e433c3e789bfd559a1a7320f76");
  EXPECT_EQ(crypto::team_thread_key(kKeyText, "team@example.com", "Thread-1"), "0ac1caf3987b83a194543cb143b92525af91af4b4a2e35f2e71e3dfbcba06893");
  auto parts = crypto::recovery_parts("ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567");
  ASSERT_TRUE(parts);
  // One recovery key gives two separate values, the proof and the wrap key, and both are fixed
  // here.
  EXPECT_EQ(parts->proof, "20e6163aa7e7030d8cee3ae67519e9ef53a0fae4ddc7b7215dc4cdd7773cb1bb");
  EXPECT_EQ(hex::encode(parts->wrap), "0507f3027b4ceac397750f1f99667c0dae14be4bb8e53b6f9bdbd8930cd9f993");
}

TEST(Crypto, EveryDamagedKeyOrSealedTextIsTheOpeningError) {
  const std::string key = kKeyText;
  auto sealed = crypto::vault_seal(key, "secret settings");
  ASSERT_TRUE(sealed);
  const std::string raw = *crypto::base64_decode_strict(*sealed);
  // The 24-byte nonce, the 15 bytes of "secret settings" and the 16-byte tag.
  ASSERT_EQ(raw.size(), 24 + 15 + 16);
  std::string flipped = raw;
  // Byte 30 lies behind the 24-byte nonce, so this damages the seventh byte of the ciphertext.
  flipped[30] ^= 0x01;
  std::string unpadded = base64::encode(raw.substr(0, 23 + 24));
  ASSERT_EQ(unpadded.back(), '=') << "a length that needs padding";
  const Key32 wrap = key_of(key);
  // Sealed with the same key bytes and the same text as the vault value. When each refuses the
  // other below, the label is the only cause.
  auto recovery = crypto::recovery_seal(wrap, "secret settings");
  ASSERT_TRUE(recovery);

  struct Case {
    const char* name;
    std::string key;
    std::string sealed;
  };
  // These are the same 32 bytes as in `kKeyText`, only spelled in capitals. Key texts are strict,
  // so the spelling alone is enough for a refusal.
  const std::string upper = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
  const std::vector<Case> cases = {
      {"upper-case hex key", upper, *sealed},
      {"62-character key", key.substr(0, 62), *sealed},
      {"66-character key", key + "20", *sealed},
      {"base64 without its padding", key, unpadded.substr(0, unpadded.find('='))},
      {"a line break", key, sealed->substr(0, 20) + "\n" + sealed->substr(20)},
      {"23 bytes", key, base64::encode(raw.substr(0, 23))},
      {"nothing", key, ""},
      {"sealed under the recovery label", key, *recovery},
      {"another key", std::string(64, 'f'), *sealed},
      {"one flipped byte", key, base64::encode(flipped)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_opening_error(crypto::vault_open(c.key, c.sealed));
  }
  // And a vault text does not open as a recovery text.
  expect_opening_error(crypto::recovery_open(wrap, *sealed));
  // Sealing with a bad key text gives the opening error too, although nothing is being opened.
  expect_opening_error(crypto::vault_seal(upper, "x"));
  // This counter-check shows that the recovery text was sound, so its refusal as a vault text did
  // not come from damage.
  EXPECT_EQ(crypto::recovery_open(wrap, *recovery), "secret settings");
  // Recovery values are texts: a plaintext that is not UTF-8 is damage.
  auto binary = crypto::recovery_seal(wrap, "\xff\xfe key");
  // Sealing takes any bytes. The check for UTF-8 comes when opening, after the tag has been found
  // right.
  ASSERT_TRUE(binary);
  expect_opening_error(crypto::recovery_open(wrap, *binary));
}

TEST(Crypto, TwoSealsOfOneInputDifferAndBothOpen) {
  const Key32 key = key_of(kKeyText);
  // Each seal draws its own nonce. If one were used twice with the same key, equal texts would
  // give equal results and the cipher would no longer hide them.
  auto a = crypto::seal_with(key, crypto::labels::kVault, "same");
  auto b = crypto::seal_with(key, crypto::labels::kVault, "same");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(crypto::open_with(key, crypto::labels::kVault, *a), "same");
  EXPECT_EQ(crypto::open_with(key, crypto::labels::kVault, *b), "same");
  auto empty = crypto::seal_with(key, crypto::labels::kVault, "");
  // An empty text still gets a nonce and a tag, so its sealed form is not empty and opens like the
  // others.
  ASSERT_TRUE(empty);
  EXPECT_EQ(crypto::open_with(key, crypto::labels::kVault, *empty), "");
}

TEST(Crypto, RecoveryKeysReadAsTypedAndRefuseWhatIsNotOne) {
  const std::string printed = crypto::new_recovery_key();
  // Eight groups of four characters and seven hyphens: 32 + 7 = 39.
  ASSERT_EQ(printed.size(), 39u);
  for (std::size_t i = 0; i < printed.size(); ++i) {
    // The hyphens stand at positions 4, 9 and so on up to 34, the last place of each run of five.
    if (i % 5 == 4)
      EXPECT_EQ(printed[i], '-') << printed;
    else
      EXPECT_NE(std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567").find(printed[i]), std::string_view::npos) << printed;
  }
  EXPECT_NE(crypto::new_recovery_key(), printed);

  auto parts = crypto::recovery_parts(printed);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->proof.size(), 64u);
  std::string lower = printed, bare, spaced;
  // `std::tolower` is undefined for negative values, so the character goes through `unsigned char`
  // first.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char c : printed) {
    if (c != '-') bare += c;
    spaced += c == '-' ? ' ' : c;
  }
  // Case, hyphens, spaces, punctuation and even a letter outside ASCII must make no difference, as
  // long as the 32 key characters are there in order.
  for (const std::string& typed : {lower, bare, spaced, " " + printed + ".\n", "\xc3\xa9" + bare}) {
    SCOPED_TRACE(typed);
    auto same = crypto::recovery_parts(typed);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->proof, parts->proof);
    EXPECT_EQ(same->wrap, parts->wrap);
  }
  // The wrap key seals what only this recovery key opens.
  auto sealed = crypto::recovery_seal(parts->wrap, "vault key");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(crypto::recovery_open(crypto::recovery_parts(lower)->wrap, *sealed), "vault key");

  // The digits 0, 1, 8 and 9 are not in the alphabet and must not be read as letters that look
  // like them. The other texts have one group too few, one too many, nothing at all, or a single
  // group.
  for (const std::string& wrong : {bare.substr(0, 31) + "0", bare.substr(0, 31) + "1", bare.substr(0, 31) + "8",
                                   bare.substr(0, 31) + "9", printed.substr(5), printed + "-ABCD", std::string(""),
                                   std::string("ABCD")}) {
    SCOPED_TRACE(wrong);
    auto r = crypto::recovery_parts(wrong);
    ASSERT_FALSE(r);
    // A mistyped recovery key is not reported as the opening error. It has its own kind and code,
    // so callers can tell it from damaged data.
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Cloud);
    EXPECT_EQ(r.error().code(), "wrong_recovery_key");
    EXPECT_EQ(r.error().message(), "That recovery key isn't right.");
  }
}

TEST(Crypto, LinkNumbersAndNonces) {
  // The leading digest word of these inputs is 783,000,000: a multiple of a million.
  EXPECT_EQ(crypto::link_number("pub", "salt", "nonce-241614"), "000000");
  // About one number in ten is below 100000, so among 200 inputs some will need leading zeros to
  // reach six digits.
  for (int i = 0; i < 200; ++i) {
    const std::string n = crypto::link_number("pub", "salt", std::to_string(i));
    ASSERT_EQ(n.size(), 6u) << i;
    ASSERT_EQ(n.find_first_not_of("0123456789"), std::string::npos) << n;
  }

  const std::string key = kKeyText;
  const std::string nonce = crypto::new_link_nonce(key, 7);
  // The first 32 characters are random and the last 32 are the tag over them, made with the key
  // and the number. That is how `link_nonce_is_ours` can recognise a nonce without a stored list.
  ASSERT_EQ(nonce.size(), 64u);
  EXPECT_NE(crypto::new_link_nonce(key, 7), nonce);
  EXPECT_TRUE(crypto::link_nonce_is_ours(key, 7, nonce));
  EXPECT_EQ(nonce.substr(32), crypto::link_nonce_tag(key, 7, nonce.substr(0, 32)));
  // Not the decoded bytes: the key text's characters are the keying material.
  EXPECT_NE(crypto::link_nonce_tag(unhex(key), 7, "x"), crypto::link_nonce_tag(key, 7, "x"));
  std::string non_ascii = nonce;
  non_ascii[3] = '\xc3';
  std::string last_changed = nonce;
  // The replacement depends on the old character, so the text is sure to change whatever the
  // random draw gave.
  last_changed[63] = last_changed[63] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string key;
    std::int64_t number;
    std::string nonce;
  };
  // Each row changes one thing about a nonce that was just accepted. The row with -7 shows that
  // the sign of the number is covered by the tag as well.
  for (const auto& c : std::vector<Case>{{"63 characters", key, 7, nonce.substr(0, 63)},
                                         {"65 characters", key, 7, nonce + "0"},
                                         {"a non-ASCII byte", key, 7, non_ascii},
                                         {"another key", std::string(64, 'a'), 7, nonce},
                                         {"another number", key, -7, nonce},
                                         {"the last character changed", key, 7, last_changed}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(crypto::link_nonce_is_ours(c.key, c.number, c.nonce));
  }
}

TEST(Crypto, TeamThreadKeysIgnoreTheAddressCaseButNotTheThreadCase) {
  // The address is typed in mixed case here and in lower case below, and both must lead to the
  // same key. The thread name is compared as written.
  const std::string a = crypto::team_thread_key(kKeyText, "Team@Example.COM", "thread-A");
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(crypto::team_thread_key(kKeyText, "team@example.com", "thread-A"), a);
  EXPECT_NE(crypto::team_thread_key(kKeyText, "team@example.com", "thread-a"), a);
  EXPECT_NE(crypto::team_thread_key(std::string(64, 'f'), "team@example.com", "thread-A"), a);
  // The NUL between address and thread keeps the two apart.
  EXPECT_NE(crypto::team_thread_key(kKeyText, "a", "bc"), crypto::team_thread_key(kKeyText, "ab", "c"));
}

TEST(Crypto, DeviceKeysAreKeyTextsOfAMatchingPair) {
  const auto one = crypto::device_keys();
  const auto two = crypto::device_keys();
  EXPECT_NE(one.secret, two.secret);
  EXPECT_NE(one.public_key, two.public_key);
  for (const auto* text : {&one.secret, &one.public_key}) EXPECT_TRUE(crypto::key32(*text)) << *text;
  Key32 derived{};
  // Works out the public key again from the secret one with libsodium, to show that the two texts
  // belong together and were not drawn separately.
  ASSERT_EQ(crypto_scalarmult_base(derived.data(), key_of(one.secret).data()), 0);
  EXPECT_EQ(hex::encode(derived), one.public_key);
}

}  // namespace
}  // namespace velmio
