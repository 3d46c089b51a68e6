// The OpenPGP layer of an outgoing message (PGP/MIME): the body tree wrapped as a signed or an
// encrypted message, the keys a message is encrypted to, and the composer's question whether a
// message can be encrypted.
//
// Failures are values: the store's and the secret store's errors unchanged, the key rules'
// refusals, and CoreError::Send with the sending codes ("pgp_no_key", "pgp_missing_keys",
// "pgp_failed", "bad_message"). Any thread may call these; nothing here is kept between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "parse/gobject.h"
#include "pgp/keys.h"

namespace velmio {
class SecretStore;
class Store;
}  // namespace velmio

namespace velmio::openpgp {

// The keys to encrypt to, one for each address that has one (in address order, once for each
// time the address is written), and the addresses without a usable key (each once, trimmed and
// in full Unicode lower case, in first-seen order).
struct RecipientKeys {
  std::vector<pgp::PublicKey> keys;
  std::vector<std::string> missing;
};

// The account's own addresses use the own key (missing without one, or when it can no longer be
// encrypted to); every other address its saved key (never an offered one) when that key has a
// part to encrypt to: a revoked or expired key counts as missing. Only the store's
// error fails it.
[[nodiscard]] Result<RecipientKeys> pgp_recipient_keys(const Store& store, const Account& account,
                                                       const std::optional<pgp::SecretKey>& own,
                                                       std::span<const std::string> addresses);

// The answer of "pgp_can_encrypt".
struct PgpCanEncrypt {
  bool own_key = false;
  std::vector<std::string> missing;
};
// The store's NotFound for an unknown account; the secret store's and the store's errors as they
// come.
[[nodiscard]] Result<PgpCanEncrypt> pgp_can_encrypt(const Store& store, SecretStore& secrets,
                                                    std::int64_t account_id, std::span<const std::string> to);

// The root part of the message for the draft's OpenPGP choice, over the body tree `body`:
// - neither `encrypt` nor `sign`: the body itself;
// - `sign` alone: multipart/signed (protocol "application/pgp-signature", micalg "pgp-sha256")
//   holding the body, first, exactly as the signature covers it (its parts first brought to 7-bit
//   transfer encodings, in place) and the "signature.asc" part;
// - `encrypt`: multipart/encrypted (protocol "application/pgp-encrypted") holding the
//   "Version: 1" part and the "encrypted.asc" part, the whole body written as a MIME entity and
//   encrypted to the To, Cc and Bcc recipients' keys and the account's own key.
// Every line the returned part writes ends in CR LF when written with the DOS newline format.
// "pgp_no_key" without an own key; "pgp_missing_keys" naming the recipients without a key;
// nothing is built then.
[[nodiscard]] Result<parse::GPtr<GMimeObject>> protect(const Store& store, SecretStore& secrets, const Draft& draft,
                                                       const Account& account, GMimeObject* body);

}  // namespace velmio::openpgp
