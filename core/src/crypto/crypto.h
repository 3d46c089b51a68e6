// Random identifiers, and the sealing, key and number functions of the service account: texts
// sealed under a 32-byte key, sealed boxes to a device's X25519 key, recovery keys and the keys
// derived from them, the values two devices compare while linking, link nonces, the opaque
// per-conversation keys of team inboxes and proof hashes.
//
// Sealed data, hashes and keys cross devices and the account server, so every size, label and
// text encoding here is fixed: changing one breaks what other computers wrote. The primitives are
// libsodium's (XChaCha20-Poly1305, sealed boxes, X25519) and OpenSSL's (HKDF-SHA256, SHA-256).
// Nothing here keeps state or talks to the network; every function may run on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmio::crypto {

// `n` bytes from the kernel's secure random source as 2n lower-case hex digits, high nibble
// first. Never fails: an id that might be guessable is worse than no program, so a kernel that
// refuses random bytes ends the process. Safe to call from any thread.
std::string random_hex(std::size_t n);

// The fixed labels, ASCII, the same on every device and in every version. The purpose labels are
// the associated data of sealed texts; the others prefix a hash or salt or inform an HKDF.
namespace labels {
inline constexpr std::string_view kVault = "velmio-vault-1";
inline constexpr std::string_view kRecovery = "velmio-recovery-1";
inline constexpr std::string_view kCommitment = "velmio-link-commit-1";
inline constexpr std::string_view kLinkNumber = "velmio-link-number-1";
inline constexpr std::string_view kLinkNonce = "velmio-link-nonce-1";
inline constexpr std::string_view kTeamThread = "velmio-team-thread-1";
inline constexpr std::string_view kProofInfo = "proof";
inline constexpr std::string_view kWrapInfo = "wrap";
static_assert(kVault.size() == 14 && kRecovery.size() == 17 && kCommitment.size() == 20 && kLinkNumber.size() == 20 &&
              kLinkNonce.size() == 19 && kTeamThread.size() == 20 && kProofInfo.size() == 5 && kWrapInfo.size() == 4);
}  // namespace labels

// A 32-byte key as raw bytes.
using Key32 = std::array<unsigned char, 32>;

// CoreError::Invalid "Encrypted data could not be opened. It may be damaged.": every failure to
// read a key text, decode or verify a sealed value, or read an opened recovery value as UTF-8.
// One message for all of them, so a caller never learns which step failed.
CoreError opening_error();

// SHA-256 of the text's bytes, in hex (64 characters).
std::string proof_hash(std::string_view text);

// HKDF-SHA256 (extract, then expand) of `length` bytes, at most 8160: the one key derivation the
// functions below build on.
std::string hkdf_sha256(std::string_view salt, std::string_view ikm, std::string_view info, std::size_t length);

// The 32 bytes of a key text: exactly 64 lower-case hex characters, else the opening error.
[[nodiscard]] Result<Key32> key32(std::string_view key_text);

// Seals `bytes` under the key with `label` as associated data: standard padded base64 of a fresh
// 24-byte nonce, the ciphertext and the 16-byte tag (XChaCha20-Poly1305). Two seals of the same
// input differ.
[[nodiscard]] Result<std::string> seal_with(const Key32& key, std::string_view label, std::string_view bytes);
// The bytes of a sealed text; any decoding or verification failure is the opening error. A text
// sealed under one label never opens under another.
[[nodiscard]] Result<std::string> open_with(const Key32& key, std::string_view label, std::string_view sealed);

// Sealing under a vault or team key text with the vault label.
[[nodiscard]] Result<std::string> vault_seal(std::string_view key_text, std::string_view bytes);
[[nodiscard]] Result<std::string> vault_open(std::string_view key_text, std::string_view sealed);
// Sealing under a recovery key's wrap key with the recovery label; the opened value must be UTF-8.
[[nodiscard]] Result<std::string> recovery_seal(const Key32& wrap, std::string_view bytes);
[[nodiscard]] Result<std::string> recovery_open(const Key32& wrap, std::string_view sealed);

// A new recovery key (also the form of a team invite code): 20 random bytes in base32, eight
// groups of four characters joined by "-" (39 characters).
std::string new_recovery_key();

// What a recovery key or invite code gives: the proof the server checks (64 hex characters) and
// the wrap key that never leaves the device.
struct RecoveryParts {
  std::string proof;
  Key32 wrap{};
};
// The parts of a key as typed: only its ASCII letters and digits count, upper-cased. Anything
// that is not 20 bytes of base32 then is CoreError::Cloud "wrong_recovery_key" before anything is
// derived.
[[nodiscard]] Result<RecoveryParts> recovery_parts(std::string_view typed);

// A new X25519 key pair as key texts: 32 random bytes are the secret as stored (clamped when
// used), the public key derived from them.
struct DeviceKeys {
  std::string secret;
  std::string public_key;
};
DeviceKeys device_keys();

// A sealed box (ephemeral X25519 key, then the XSalsa20-Poly1305 box under the BLAKE2b nonce of
// both public keys) to a public key text, in base64; and its opening with the secret key text.
// Bad key texts and failed checks are the opening error.
[[nodiscard]] Result<std::string> seal_to(std::string_view public_key_text, std::string_view bytes);
[[nodiscard]] Result<std::string> unseal(std::string_view secret_key_text, std::string_view box);

// SHA-256 over the commitment label and the two texts, no separators, in hex.
std::string commitment(std::string_view first, std::string_view second);
// SHA-256 over the link-number label and the three texts; its first four bytes big-endian,
// modulo 1,000,000, as exactly six digits.
std::string link_number(std::string_view first, std::string_view second, std::string_view third);

// The 16-byte HKDF tag (32 hex characters) of `text` under `key` (the key text's characters, not
// its decoded bytes) and `number`.
std::string link_nonce_tag(std::string_view key, std::int64_t number, std::string_view text);
// 32 random hex characters followed by their tag: a nonce only the holder of `key` recognises.
std::string new_link_nonce(std::string_view key, std::int64_t number);
// Whether `nonce` is 64 ASCII bytes whose last 32 are the tag of its first 32; the tags are
// compared in full, whatever their first difference.
bool link_nonce_is_ours(std::string_view key, std::int64_t number, std::string_view nonce);

// The server's opaque key of one team conversation: HKDF over the team key text's characters,
// with the address lower-cased (ASCII) and the thread identity as given.
std::string team_thread_key(std::string_view team_key_text, std::string_view address, std::string_view thread_id);

}  // namespace velmio::crypto
