// The constructions of crypto.h over libsodium (AEAD, sealed boxes, X25519, constant-time
// comparison) and OpenSSL (HKDF-SHA256 through EVP_KDF, SHA-256). libsodium 1.0.18 has no HKDF,
// and no cipher, MAC or KDF is written here.
#include "crypto/crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <string.h>  // explicit_bzero

#include "base/ascii.h"
#include "base/base64.h"
#include "base/hex.h"
#include "base/utf8.h"
#include "crypto/codecs.h"
#include "crypto/fixed_nonce.h"
#include "crypto/random_internal.h"

namespace velmio::crypto {
namespace {

// A sealed text is base64 over nonce, ciphertext and tag in that order, so n plain bytes take 24 +
// n + 16 raw bytes: 5 bytes become 45 raw bytes and 60 characters.
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kRecoveryBytes = 20;
// Key32 and the nonces reach libsodium as bare pointers with no length, so a library with other
// sizes must stop the build rather than read past them.
static_assert(kNonceBytes == 24 && kTagBytes == 16 && crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32);
static_assert(crypto_box_PUBLICKEYBYTES == 32 && crypto_box_SECRETKEYBYTES == 32);

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// libsodium picks its implementations once; every entry that calls it passes through here.
void ensure_sodium() {
  // The static is initialised once even when several threads arrive together. sodium_init returns
  // 1 when the library was already started, so only a negative result counts as failure.
  static const bool ready = sodium_init() >= 0;
  if (!ready) {
    std::fputs("velmio: the cryptography library could not start\n", stderr);
    std::abort();
  }
}

// Gives the 32 raw digest bytes; callers turn them into hex or, as link_number does, read the
// leading bytes directly.
std::string sha256(std::string_view data) {
  unsigned char digest[32];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len != sizeof digest) {
    std::fputs("velmio: SHA-256 failed\n", stderr);
    std::abort();
  }
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace

// It cannot fail for the allowed sizes; a library that refuses ends the process rather than hand
// out a key that is not one.
std::string hkdf_sha256(std::string_view salt, std::string_view ikm, std::string_view info, std::size_t length) {
  std::string out(length, '\0');
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference to the algorithm, so this one can go at once. Freeing null
  // does nothing, which covers a failed fetch.
  EVP_KDF_free(kdf);
  char digest[] = "SHA256";
  // These entries point at the caller's bytes without copying them, so the views must stay alive
  // until the derive call. No mode is given, and OpenSSL then runs both extract and expand. The
  // zero length on the digest name makes OpenSSL measure the string itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  const bool ok = ctx != nullptr && EVP_KDF_derive(ctx, bytes_of(out), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  if (!ok) {
    std::fputs("velmio: HKDF-SHA256 failed\n", stderr);
    std::abort();
  }
  return out;
}

namespace {

std::string to_hex(std::string_view bytes) {
  std::string out;
  hex::append(out, bytes);
  return out;
}

// Moves key bytes out of a string and wipes the string behind them. `bytes` must hold at least 32
// bytes, as nothing here checks: key32 ensures it with 64 hex digits, recovery_parts by deriving
// exactly 32.
Key32 key_from(std::string& bytes) {
  Key32 key{};
  std::copy(bytes.begin(), bytes.begin() + 32, key.begin());
  explicit_bzero(bytes.data(), bytes.size());
  return key;
}

// The shared step behind seal_with and the fixed-nonce variant. `nonce` must point at 24 readable
// bytes; it is stored in front of the ciphertext because open_with needs the same one.
Result<std::string> seal_nonce(const Key32& key, std::string_view label, const unsigned char* nonce,
                               std::string_view bytes) {
  ensure_sodium();
  std::string out(kNonceBytes + bytes.size() + kTagBytes, '\0');
  std::copy(nonce, nonce + kNonceBytes, bytes_of(out));
  unsigned long long written = 0;
  // The ciphertext and its appended tag fill the rest of `out` exactly, so `written` calls for no
  // resize. The null before `nonce` is the secret nonce this cipher does not use.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(bytes_of(out) + kNonceBytes, &written, bytes_of(bytes), bytes.size(),
                                                 bytes_of(label), label.size(), nullptr, nonce, key.data()) != 0)
    return fail(opening_error());
  return base64::encode(out);
}

}  // namespace

CoreError opening_error() { return CoreError::invalid("Encrypted data could not be opened. It may be damaged."); }

std::string proof_hash(std::string_view text) { return to_hex(sha256(text)); }

Result<Key32> key32(std::string_view key_text) {
  // hex_decode_lower takes any even length, so this check is what guarantees the 32 bytes key_from
  // copies.
  if (key_text.size() != 64) return fail(opening_error());
  auto bytes = hex_decode_lower(key_text);
  if (!bytes) return fail(opening_error());
  return key_from(*bytes);
}

Result<std::string> seal_with(const Key32& key, std::string_view label, std::string_view bytes) {
  // At 24 bytes, random nonces are long enough that a repeat under one key is not a practical
  // concern, so no counter has to be kept. The nonce travels openly in the result and needs no
  // wiping.
  unsigned char nonce[kNonceBytes];
  fill_random(nonce, sizeof nonce);
  return seal_nonce(key, label, nonce, bytes);
}

Result<std::string> testing::seal_with_nonce(const Key32& key, std::string_view label, std::string_view nonce,
                                             std::string_view bytes) {
  if (nonce.size() != kNonceBytes) return fail(opening_error());
  return seal_nonce(key, label, bytes_of(nonce), bytes);
}

Result<std::string> open_with(const Key32& key, std::string_view label, std::string_view sealed) {
  ensure_sodium();
  const auto raw = base64_decode_strict(sealed);
  // Without this minimum of 40 bytes the size subtraction below would wrap around. Exactly 40
  // bytes is a valid sealed empty text.
  if (!raw || raw->size() < kNonceBytes + kTagBytes) return fail(opening_error());
  const unsigned char* nonce = bytes_of(*raw);
  std::string out(raw->size() - kNonceBytes - kTagBytes, '\0');
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(bytes_of(out), &len, nullptr, nonce + kNonceBytes,
                                                 raw->size() - kNonceBytes, bytes_of(label), label.size(), nonce,
                                                 key.data()) != 0)
    return fail(opening_error());
  out.resize(len);
  return out;
}

Result<std::string> vault_seal(std::string_view key_text, std::string_view bytes) {
  auto key = key32(key_text);
  if (!key) return fail(key.error());
  return seal_with(*key, labels::kVault, bytes);
}

Result<std::string> vault_open(std::string_view key_text, std::string_view sealed) {
  auto key = key32(key_text);
  if (!key) return fail(key.error());
  return open_with(*key, labels::kVault, sealed);
}

Result<std::string> recovery_seal(const Key32& wrap, std::string_view bytes) {
  return seal_with(wrap, labels::kRecovery, bytes);
}

Result<std::string> recovery_open(const Key32& wrap, std::string_view sealed) {
  auto opened = open_with(wrap, labels::kRecovery, sealed);
  // The text is checked only once the tag has verified, and a failed open is passed on unchanged.
  if (opened && !utf8::is_valid(*opened)) return fail(opening_error());
  return opened;
}

std::string new_recovery_key() {
  unsigned char raw[kRecoveryBytes];
  fill_random(raw, sizeof raw);
  // 20 bytes are 160 bits, exactly 32 base32 characters with no bits left over, hence eight full
  // groups and seven hyphens.
  const std::string text = base32_encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
  explicit_bzero(raw, sizeof raw);
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    if (i > 0) out += '-';
    out.append(text, i, 4);
  }
  return out;
}

Result<RecoveryParts> recovery_parts(std::string_view typed) {
  std::string kept;
  for (char c : typed) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // Hyphens and spaces drop out, so "abcd-efgh" becomes "ABCDEFGH". The digits 0, 1, 8 and 9 are
    // kept although base32 lacks them, so that the decoder refuses a mistyped key instead of the
    // digit vanishing.
    if (letter || (c >= '0' && c <= '9')) kept += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  auto raw = base32_decode(kept);
  explicit_bzero(kept.data(), kept.size());
  if (!raw || raw->size() != kRecoveryBytes)
    return fail(CoreError::cloud("wrong_recovery_key", "That recovery key isn't right."));
  RecoveryParts parts;
  // Proof and wrap key share salt and input and differ only in the info label, so the server can
  // hold the proof without learning the wrap key.
  parts.proof = to_hex(hkdf_sha256(labels::kRecovery, *raw, labels::kProofInfo, 32));
  std::string wrap = hkdf_sha256(labels::kRecovery, *raw, labels::kWrapInfo, 32);
  explicit_bzero(raw->data(), raw->size());
  parts.wrap = key_from(wrap);
  return parts;
}

DeviceKeys device_keys() {
  ensure_sodium();
  unsigned char secret[crypto_box_SECRETKEYBYTES];
  unsigned char pub[crypto_box_PUBLICKEYBYTES];
  fill_random(secret, sizeof secret);
  crypto_scalarmult_base(pub, secret);
  DeviceKeys keys{hex::encode(secret), hex::encode(pub)};
  sodium_memzero(secret, sizeof secret);
  return keys;
}

Result<std::string> seal_to(std::string_view public_key_text, std::string_view bytes) {
  auto pub = key32(public_key_text);
  if (!pub) return fail(pub.error());
  ensure_sodium();
  std::string out(crypto_box_SEALBYTES + bytes.size(), '\0');
  if (crypto_box_seal(bytes_of(out), bytes_of(bytes), bytes.size(), pub->data()) != 0) return fail(opening_error());
  return base64::encode(out);
}

Result<std::string> unseal(std::string_view secret_key_text, std::string_view box) {
  auto secret = key32(secret_key_text);
  if (!secret) return fail(secret.error());
  ensure_sodium();
  const auto raw = base64_decode_strict(box);
  if (!raw || raw->size() < crypto_box_SEALBYTES) return fail(opening_error());
  // Opening needs the public key as well, since the box's nonce is derived from it; recomputing it
  // means callers keep only the secret.
  Key32 pub{};
  if (crypto_scalarmult_base(pub.data(), secret->data()) != 0) return fail(opening_error());
  std::string out(raw->size() - crypto_box_SEALBYTES, '\0');
  // The outcome is held back so that the decoded secret is wiped whether or not the box opened.
  const int opened = crypto_box_seal_open(bytes_of(out), bytes_of(*raw), raw->size(), pub.data(), secret->data());
  sodium_memzero(secret->data(), secret->size());
  if (opened != 0) return fail(opening_error());
  return out;
}

// The texts are joined in argument order, so both devices must pass them in the same order to get
// equal hashes.
std::string commitment(std::string_view first, std::string_view second) {
  std::string data(labels::kCommitment);
  data.append(first).append(second);
  return to_hex(sha256(data));
}

std::string link_number(std::string_view first, std::string_view second, std::string_view third) {
  std::string data(labels::kLinkNumber);
  data.append(first).append(second).append(third);
  const std::string digest = sha256(data);
  const auto d = bytes_of(digest);
  // Digest bytes 00 0F 42 41 make 1000001, which leaves 1 and prints as "000001". Each byte is
  // widened to unsigned first, because shifting a high byte by 24 as an int would reach the sign
  // bit.
  const std::uint32_t word = static_cast<std::uint32_t>(d[0]) << 24 | static_cast<std::uint32_t>(d[1]) << 16 |
                             static_cast<std::uint32_t>(d[2]) << 8 | static_cast<std::uint32_t>(d[3]);
  char out[7];
  std::snprintf(out, sizeof out, "%06u", static_cast<unsigned>(word % 1000000u));
  return out;
}

std::string link_nonce_tag(std::string_view key, std::int64_t number, std::string_view text) {
  std::string info = std::to_string(number);
  // The zero byte ends the number, which as decimal text cannot contain one: number 1 with text
  // "23" stays distinct from number 12 with text "3".
  info += '\0';
  info.append(text);
  return to_hex(hkdf_sha256(labels::kLinkNonce, key, info, 16));
}

std::string new_link_nonce(std::string_view key, std::int64_t number) {
  const std::string random = random_hex(16);
  // The tag covers the 32 hex characters, not the 16 bytes they stand for; link_nonce_is_ours
  // splits at the same place and hashes the same characters.
  return random + link_nonce_tag(key, number, random);
}

bool link_nonce_is_ours(std::string_view key, std::int64_t number, std::string_view nonce) {
  // This has to come first: the split and the comparison below read all 64 characters.
  if (nonce.size() != 64) return false;
  for (char c : nonce)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  ensure_sodium();
  const std::string tag = link_nonce_tag(key, number, nonce.substr(0, 32));
  return sodium_memcmp(tag.data(), nonce.data() + 32, 32) == 0;
}

std::string team_thread_key(std::string_view team_key_text, std::string_view address, std::string_view thread_id) {
  // Lower-casing gives one conversation the same key however its address is capitalised, while the
  // thread identity stays case-sensitive. The zero byte marks where the address ends.
  std::string info = ascii::lower(address);
  info += '\0';
  info.append(thread_id);
  return to_hex(hkdf_sha256(labels::kTeamThread, team_key_text, info, 32));
}

}  // namespace velmio::crypto
