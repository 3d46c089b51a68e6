// The OpenPGP pieces of outgoing mail: the detached signature of a signed message and the signed
// and encrypted message of an encrypted one, both made with the account's own secret key.
//
// Which part of the own key signs is this module's choice (signing_key), never the OpenPGP
// library's: handed a primary key it may pick a subkey of its own accord, so each operation is
// handed exactly the key part the rules chose, for signing and for encrypting alike.
//
// Every function is a plain computation on its arguments, with a fresh library context and its
// own randomness per call; any thread may call them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "pgp/keys.h"

namespace velmio::pgp {

// The refusal of an own key whose chosen signing part cannot sign.
inline constexpr std::string_view kCannotSign = "This inbox's encryption key can't sign email. Import a key that can.";

// The fingerprint (upper-case hex) of the key part that signs for this own key: the primary when
// one of its user-id self-signatures grants the sign flag; else the first subkey, in key order,
// among `secret_subkeys` (the fingerprints of the subkeys whose secret material is present) whose
// algorithm can sign and whose binding signature grants the sign flag; else the primary.
// Validity and expiry play no part. A primary chosen whose algorithm cannot sign is
// CoreError::Invalid kCannotSign.
[[nodiscard]] Result<std::string> signing_key(const KeyView& key, std::span<const std::string> secret_subkeys);

// A binary-document signature (type 0x00) over the bytes exactly, hash SHA-256, in ASCII armour
// (checksum line, no header lines). The choice's refusal as above; a failure of the library is
// CoreError::Send "pgp_failed" "This message couldn't be signed: {its text}".
[[nodiscard]] Result<std::string> sign_detached(std::string_view bytes, const SecretKey& key);

// The bytes as one binary literal (mode "b", empty file name, no compression), signed inside by
// the own key's signing part with SHA-256, encrypted (SEIPD version 1, AES-256, a fresh session
// key) with one version 3 session-key packet per distinct key part to encrypt to
// (pgp::encryption_key) among `recipients`, in order; a recipient key with none is left out. In
// ASCII armour as a "PGP MESSAGE" (checksum line, no header lines). The choice's refusal as above;
// a failure of the library is CoreError::Send "pgp_failed" "This message couldn't be encrypted:
// {its text}".
[[nodiscard]] Result<std::string> encrypt_entity(std::string_view bytes, std::span<const PublicKey> recipients,
                                                 const SecretKey& key);

}  // namespace velmio::pgp
