// OpenPGP keys and the rules every OpenPGP feature shares: when a key counts at all, which part of
// it mail is encrypted to, which addresses it names, how keys are read from pasted text and
// written out, and the value of the Autocrypt header that outgoing mail carries.
//
// Keys travel as their binary packets (a transferable key); each function that needs the
// OpenPGP library loads them into a fresh library context, does its one job and throws the
// context away, so nothing here keeps a keyring, on disk or in memory, between calls. Secret
// keys and their armour are SecretText: wiped when they go and never printed.
//
// Validity is this module's own reading of the signatures, not the library's notion of a valid
// key: only self-signatures that verify count (certifications by other keys, and revocations made
// by anyone but the key itself, change nothing). The library's rules on weak hashes stay as
// shipped: a SHA-1 self-signature made after its cut-off date does not verify.
//
// Every function is a plain computation on its arguments and may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret_text.h"
#include "model/model.h"

namespace velmio::pgp {

// A public key with its user ids, signatures and subkeys, as binary packets.
struct PublicKey {
  std::string packets;
};

// A secret key with its secret subkeys, its secret material not protected by a passphrase, as
// binary packets.
struct SecretKey {
  SecretText packets;
};

// Key flags: the first octet of the key-flags subpacket.
inline constexpr std::uint8_t kCertify = 0x01;
inline constexpr std::uint8_t kSign = 0x02;
inline constexpr std::uint8_t kEncryptCommunications = 0x04;
inline constexpr std::uint8_t kEncryptStorage = 0x08;

// Whether a public-key algorithm can sign: RSA, RSA sign-only, DSA, ECDSA, Elgamal
// sign-and-encrypt, EdDSA (legacy), Ed25519, Ed448.
bool can_sign(int algorithm);

// What the rules read of one self-signature.
struct Signature {
  std::uint8_t type = 0;                     // 0x10..0x13 user id, 0x18 binding, 0x1F direct, 0x20/0x28 revocations
  std::int64_t created = 0;                  // signature-creation time; 0 when missing
  std::optional<std::uint8_t> flags;         // key flags; none without the subpacket
  std::optional<std::uint32_t> key_expiry;   // key-expiration time in seconds after the key's creation
};

// Unix seconds now; 0 if the clock is before 1970.
std::int64_t now_seconds();

// Whether a key (or subkey) created at `created` is still valid by its signatures at `now`: none
// means valid; any revocation means not; otherwise the newest signature (later in the list among
// equal times) decides by its key-expiration time, 0 or absent meaning never.
bool still_valid(std::int64_t created, std::span<const Signature> signatures, std::int64_t now = now_seconds());

// A key as the validity and encryption rules read it: each part with only the signatures the
// primary key made on it that verify (the primary: those on its user ids, then its direct-key
// ones and revocations; a subkey: its bindings and revocations).
struct KeyPartView {
  std::string fingerprint;  // upper-case hex
  int algorithm = 0;        // the OpenPGP public-key algorithm number
  std::int64_t created = 0;
  std::vector<Signature> signatures;
};
struct KeyView {
  KeyPartView primary;
  std::vector<KeyPartView> subkeys;
};
// None when the packets do not load as one key.
std::optional<KeyView> view_of(const PublicKey& key);

// Whether the key is usable at all: no verified revocation by itself, and still valid by its
// verified self-signatures (on its user ids, then its direct-key ones).
bool key_valid(const PublicKey& key);
bool key_valid(const KeyView& key, std::int64_t now = now_seconds());

// The fingerprint text (upper-case hex, no spaces) of the key part mail to this key is encrypted
// to: the first valid encryption-capable subkey flagged for encryption; else the first such
// subkey whose binding signatures set no key flags at all; else the primary when its algorithm
// can encrypt and its self-signatures grant an encryption flag or set none of the four low flags;
// else none. Always none for a key that is not valid.
std::optional<std::string> encryption_key(const PublicKey& key);
std::optional<std::string> encryption_key(const KeyView& key, std::int64_t now = now_seconds());

// The addresses of the user ids (see key_emails_of).
std::vector<std::string> key_emails(const PublicKey& key);
// The addresses named by user ids, in order: the text inside the last angle brackets (or the whole
// id), trimmed and in full Unicode lower case, kept when it holds "@" and no white space; ids that
// are not UTF-8 are skipped, and a repeat next to its twin is dropped.
std::vector<std::string> key_emails_of(std::span<const std::string> user_ids);

// Every public key of every "PUBLIC KEY BLOCK" in the text, in text order, that loads and whose
// self-signatures and binding signatures verify; others are skipped. Text holding "PRIVATE KEY
// BLOCK" anywhere is refused whole (CoreError::Invalid).
[[nodiscard]] Result<std::vector<PublicKey>> read_publics(std::string_view text);
// The same for binary packets (a transferable key, as an Autocrypt header carries it); text,
// armoured or not, gives nothing.
std::vector<PublicKey> read_public_packets(std::string_view packets);

// The saved key with what another copy of the same key adds (signatures, revocations among
// them, user ids, subkeys): a key once revoked or expired by its owner stays so whatever older
// copy comes later. None when the two are not copies of one key or do not load.
std::optional<PublicKey> merged(const PublicKey& saved, const PublicKey& incoming);

// The saved keys that the bare signatures of the text's "PUBLIC KEY BLOCK"s change (a revocation
// certificate kept apart from its key, as `gpg --gen-revoke` writes it), each whole with the new
// signatures; only a key that gained a verified signature of its own counts. Text without such
// signatures, or whose signatures concern none of the keys, gives nothing.
std::vector<PublicKey> with_signatures_from(std::span<const PublicKey> saved, std::string_view text);

// Exactly one armoured secret key, its protection removed with the passphrase (absent counts as
// empty) and its signatures checked. CoreError::Invalid with the user-facing text of the step that
// failed.
[[nodiscard]] Result<SecretKey> read_secret(std::string_view text, const std::optional<SecretText>& passphrase);

// A new key for the address: an EdDSA (Ed25519) primary for certifying and signing, an ECDH
// (Curve25519) subkey for both encryptions, one user id (user_id_for), preferences AES-256,
// AES-128 / SHA-256, SHA-512 / ZLIB, ZIP, no expiration, no passphrase. The library's failure is
// CoreError::Invalid "The encryption key couldn't be made: {its text}".
[[nodiscard]] Result<SecretKey> generate_key(std::string_view display_name, std::string_view address);
// "{name} <{address}>" with each "<", ">", CR and LF of the name made a space and the ends
// trimmed, or "<{address}>" when that leaves nothing or the address itself (ASCII case ignored).
std::string user_id_for(std::string_view display_name, std::string_view address);

// The public half of a secret key. Fails only when the packets no longer load.
[[nodiscard]] Result<PublicKey> public_half(const SecretKey& key);

// ASCII armour with the CRC-24 line and no header lines; CoreError::Invalid with the library's
// text when the key cannot be written.
[[nodiscard]] Result<std::string> armor_public(const PublicKey& key);
[[nodiscard]] Result<SecretText> armor_secret(const SecretKey& key);

// The primary key's fingerprint text (upper-case hex, no spaces); empty when the packets do not
// load.
std::string fingerprint(const PublicKey& key);
// The primary key's creation time in Unix seconds; 0 when the packets do not load.
std::int64_t created_at(const PublicKey& key);

// The account's address, then each alias's, all lower-cased.
std::vector<std::string> own_addresses(const Account& account);

// "addr={address}; keydata=" and the base64 of the key's public half in pieces of at most 76
// characters, each after CR LF and a space; none when the public half cannot be written.
std::optional<std::string> autocrypt_value(std::string_view address, const SecretKey& key);
// The folding of autocrypt_value over base64 text already made.
std::string autocrypt_fold(std::string_view address, std::string_view keydata_base64);

}  // namespace velmio::pgp
