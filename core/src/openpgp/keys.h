// OpenPGP keys as the app keeps them: each account's own secret key in the secret store
// (entry "pgp_secret:{id}", the key's armour without a passphrase; there is no other copy), the
// correspondents' public keys in the store.
//
// Every change of keys deletes the stored bodies that carry OpenPGP state (of that account for
// its own key, of all accounts for correspondents' keys) so they are read again on their next
// fetch. Failures are the store's and the secret store's errors, passed on unchanged, and the
// user-facing CoreError::Invalid texts of the key rules (pgp/keys.h).
//
// Concurrency: within this process the own-key operations of one account run one at a time; a
// key is kept only through the secret store's store-only-if-absent step, so of two programs
// making a key for one account at once exactly one keeps it and the other is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret_text.h"
#include "pgp/keys.h"
#include "pgp/pgp.h"

namespace velmio {
class SecretStore;
class Store;
}  // namespace velmio

namespace velmio::openpgp {

// The account's ring for reading mail: its own secret key ("pgp_secret:" + id), read only when
// the first protected body needs it, and the saved and offered keys of senders in the store. A
// secret-store or store failure leaves the key out; never fails. The ring keeps references to
// both stores, so it must not outlive them.
pgp::Ring pgp_ring(const Store& store, SecretStore& secrets, std::int64_t account_id);

// "pgp_secret:" and the account id in decimal.
std::string pgp_secret_name(std::int64_t account_id);

// An account's own key as the commands answer it; without a key the three texts are absent.
struct PgpStatus {
  bool has_key = false;
  std::optional<std::string> fingerprint;
  std::optional<std::int64_t> created_at;
  std::optional<std::string> public_key;  // ASCII armour
};

// One correspondent address saved with its key's fingerprint.
struct PgpSaved {
  std::string address;
  std::string fingerprint;
};

// The account's own secret key: none without an entry, and none when the entry does not read as
// one secret key. The secret store's error is the answer.
[[nodiscard]] Result<std::optional<pgp::SecretKey>> pgp_own_key(SecretStore& secrets, std::int64_t account_id);
// Invalid "This inbox already has an encryption key. ..." when any entry is stored (readable or
// not); the secret store's error is the answer.
[[nodiscard]] Result<void> pgp_refuse_second_key(SecretStore& secrets, std::int64_t account_id);
// Keeps the key as the account's own, only if the account still has none at the moment of the
// write (else the refusal above), forgets the account's OpenPGP bodies and answers the status.
[[nodiscard]] Result<PgpStatus> pgp_keep(const Store& store, SecretStore& secrets, std::int64_t account_id,
                                         const pgp::SecretKey& key);

// The commands of the own key; each first finds the account (the store's NotFound for an unknown
// id) and writes nothing when a step fails.
[[nodiscard]] Result<PgpStatus> pgp_status(const Store& store, SecretStore& secrets, std::int64_t account_id);
[[nodiscard]] Result<PgpStatus> pgp_generate(const Store& store, SecretStore& secrets, std::int64_t account_id);
[[nodiscard]] Result<PgpStatus> pgp_import_secret(const Store& store, SecretStore& secrets, std::int64_t account_id,
                                                  const SecretText& armored,
                                                  const std::optional<SecretText>& passphrase);
// Deletes the entry (none is fine) and forgets the account's OpenPGP bodies.
[[nodiscard]] Result<void> pgp_remove(const Store& store, SecretStore& secrets, std::int64_t account_id);

// The commands of correspondents' keys.
// Saves every usable key of the pasted text under each of its addresses (source "imported"), in
// order, then forgets every account's OpenPGP bodies. A copy of a key already saved for an address
// is merged into the saved one (usable or not: a revoked copy applies its revocation), and bare
// signatures in the text (a revocation certificate) are applied to the saved keys they concern,
// their rows otherwise unchanged. Invalid when the text holds a private key or nothing was saved;
// a failing save is the answer, rows saved before it stay.
[[nodiscard]] Result<std::vector<PgpSaved>> pgp_key_import(const Store& store, std::string_view armored);
// NotFound "There's no saved key for that address." when no row went.
[[nodiscard]] Result<void> pgp_key_delete(const Store& store, std::string_view address);
// Makes the offered key the saved one (source "autocrypt", prefer_encrypt 0) and forgets every
// account's OpenPGP bodies; NotFound "There's no new key waiting for that address." without an
// offer.
[[nodiscard]] Result<PgpSaved> pgp_key_accept_change(const Store& store, std::string_view address);

}  // namespace velmio::openpgp
