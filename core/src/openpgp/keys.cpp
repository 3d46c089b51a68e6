// OpenPGP keys and draft folders as the sync and the account commands reach them.
//
// Design note on a second key. An account holds at most one own key. The check before the work
// (pgp_refuse_second_key) gives the early answer; the decision is made by the write itself,
// which stores the entry only when none exists at that moment (SecretStore::set_if_absent, which
// reads the keyring afresh under the lock other programs take too). Within the process the
// own-key commands of one account also take turns, so a second one sees the first one's key.
#include "openpgp/keys.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "secrets/secrets.h"
#include "store/accounts.h"
#include "store/bodies.h"
#include "store/pgp_keys.h"

namespace velmio::openpgp {
namespace {

constexpr std::string_view kSecondKey =
    "This inbox already has an encryption key. Remove it first to use a different one.";

// One mutex per account id, made on first use and kept for the life of the process (a handful
// of accounts); `mutex` guards the map only.
class AccountTurns {
 public:
  std::unique_lock<std::mutex> take(std::int64_t account_id) {
    std::shared_ptr<std::mutex> turn;
    {
      std::lock_guard lock(mutex_);
      auto& slot = turns_[account_id];
      if (!slot) slot = std::make_shared<std::mutex>();
      turn = slot;
    }
    return std::unique_lock<std::mutex>(*turn);
  }

 private:
  std::mutex mutex_;
  std::map<std::int64_t, std::shared_ptr<std::mutex>> turns_;
};

std::unique_lock<std::mutex> own_key_turn(std::int64_t account_id) {
  static AccountTurns turns;
  return turns.take(account_id);
}

Result<PgpStatus> status_of(const std::optional<pgp::SecretKey>& key) {
  if (!key) return PgpStatus{};
  auto half = pgp::public_half(*key);
  if (!half) return fail(half.error());
  auto armored = pgp::armor_public(*half);
  if (!armored) return fail(armored.error());
  return PgpStatus{true, pgp::fingerprint(*half), pgp::created_at(*half), std::move(*armored)};
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

pgp::Ring pgp_ring(const Store& store, SecretStore& secrets, std::int64_t account_id) {
  pgp::RingSource source;
  source.own_key = [&secrets, account_id]() -> std::optional<pgp::SecretKey> {
    auto key = pgp_own_key(secrets, account_id);
    if (!key) return std::nullopt;
    return std::move(*key);
  };
  source.saved_key = [&store](std::string_view address) -> std::optional<pgp::SavedKey> {
    auto row = store::pgp_key(store, address);
    if (!row || !*row) return std::nullopt;
    return pgp::SavedKey{std::move((*row)->armored), std::move((*row)->source)};
  };
  source.offered_key = [&store](std::string_view address) -> std::optional<std::string> {
    auto row = store::pgp_offered_key(store, address);
    if (!row || !*row) return std::nullopt;
    return std::move((*row)->armored);
  };
  return pgp::Ring(std::move(source));
}

std::string pgp_secret_name(std::int64_t account_id) { return "pgp_secret:" + std::to_string(account_id); }

Result<std::optional<pgp::SecretKey>> pgp_own_key(SecretStore& secrets, std::int64_t account_id) {
  auto stored = secrets.get(pgp_secret_name(account_id));
  if (!stored) return fail(stored.error());
  if (!*stored) return std::optional<pgp::SecretKey>();
  const WipeOnExit wipe(**stored);
  auto key = pgp::read_secret(**stored, std::nullopt);
  if (!key) return std::optional<pgp::SecretKey>();
  return std::optional<pgp::SecretKey>(std::move(*key));
}

Result<void> pgp_refuse_second_key(SecretStore& secrets, std::int64_t account_id) {
  auto stored = secrets.get(pgp_secret_name(account_id));
  if (!stored) return fail(stored.error());
  if (!*stored) return {};
  const WipeOnExit wipe(**stored);
  return fail(CoreError::invalid(std::string(kSecondKey)));
}

Result<PgpStatus> pgp_keep(const Store& store, SecretStore& secrets, std::int64_t account_id,
                           const pgp::SecretKey& key) {
  auto armored = pgp::armor_secret(key);
  if (!armored) return fail(armored.error());
  auto stored = secrets.set_if_absent(pgp_secret_name(account_id), armored->reveal());
  if (!stored) return fail(stored.error());
  if (!*stored) return fail(CoreError::invalid(std::string(kSecondKey)));
  if (auto forgotten = store::pgp_forget_bodies(store, account_id); !forgotten) return fail(forgotten.error());
  return status_of(std::optional<pgp::SecretKey>(key));
}

Result<PgpStatus> pgp_status(const Store& store, SecretStore& secrets, std::int64_t account_id) {
  if (auto account = store::account(store, account_id); !account) return fail(account.error());
  auto key = pgp_own_key(secrets, account_id);
  if (!key) return fail(key.error());
  return status_of(*key);
}

Result<PgpStatus> pgp_generate(const Store& store, SecretStore& secrets, std::int64_t account_id) {
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  const auto turn = own_key_turn(account_id);
  if (auto refused = pgp_refuse_second_key(secrets, account_id); !refused) return fail(refused.error());
  auto key = pgp::generate_key(account->display_name, text::lower(account->email));
  if (!key) return fail(key.error());
  return pgp_keep(store, secrets, account_id, *key);
}

Result<PgpStatus> pgp_import_secret(const Store& store, SecretStore& secrets, std::int64_t account_id,
                                    const SecretText& armored, const std::optional<SecretText>& passphrase) {
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  const auto turn = own_key_turn(account_id);
  if (auto refused = pgp_refuse_second_key(secrets, account_id); !refused) return fail(refused.error());
  auto key = pgp::read_secret(armored.reveal(), passphrase);
  if (!key) return fail(key.error());
  auto half = pgp::public_half(*key);
  if (!half) return fail(half.error());
  if (!pgp::encryption_key(*half))
    return fail(CoreError::invalid("This key can't be used for encryption. Choose a key that has an encryption subkey."));
  const auto ids = pgp::key_emails(*half);
  const auto own = pgp::own_addresses(*account);
  for (const auto& id : ids)
    if (std::find(own.begin(), own.end(), id) != own.end()) return pgp_keep(store, secrets, account_id, *key);
  return fail(CoreError::invalid("This key is for " + (ids.empty() ? std::string("no email address") : joined(ids)) +
                                 ", not " + account->email + ". Import the key made for this inbox."));
}

Result<void> pgp_remove(const Store& store, SecretStore& secrets, std::int64_t account_id) {
  if (auto account = store::account(store, account_id); !account) return fail(account.error());
  const auto turn = own_key_turn(account_id);
  if (auto gone = secrets.remove(pgp_secret_name(account_id)); !gone) return fail(gone.error());
  return store::pgp_forget_bodies(store, account_id);
}

namespace {

// The saved key of the address when it is a copy of `fingerprint`'s key.
Result<std::optional<pgp::PublicKey>> saved_copy(const Store& store, std::string_view address,
                                                 std::string_view fingerprint) {
  auto row = store::pgp_key(store, address);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<pgp::PublicKey>();
  auto keys = pgp::read_publics((*row)->armored);
  if (!keys || keys->size() != 1 || pgp::fingerprint(keys->front()) != fingerprint)
    return std::optional<pgp::PublicKey>();
  return std::optional<pgp::PublicKey>(std::move(keys->front()));
}

// Every saved key once, whichever addresses it is saved under.
Result<std::vector<pgp::PublicKey>> saved_keys(const Store& store) {
  auto rows = store::pgp_keys_list(store);
  if (!rows) return fail(rows.error());
  std::vector<std::string> seen;
  std::vector<pgp::PublicKey> out;
  for (const auto& row : *rows) {
    if (std::find(seen.begin(), seen.end(), row.fingerprint) != seen.end()) continue;
    seen.push_back(row.fingerprint);
    auto key = saved_copy(store, row.address, row.fingerprint);
    if (!key) return fail(key.error());
    if (*key) out.push_back(std::move(**key));
  }
  return out;
}

}  // namespace

// A key that can no longer be encrypted to (revoked or expired by its owner) is still taken where
// it updates the copy saved for an address: the revocation is applied, and the send then asks as
// for a recipient without a key. A copy of a saved key is merged into it, never put in its place,
// so an older copy pasted later can't undo a revocation.
Result<std::vector<PgpSaved>> pgp_key_import(const Store& store, std::string_view armored) {
  auto keys = pgp::read_publics(armored);
  if (!keys) return fail(keys.error());
  const std::int64_t now = pgp::now_seconds();
  std::vector<PgpSaved> saved;
  auto note = [&](std::string address, const std::string& fingerprint) {
    if (std::none_of(saved.begin(), saved.end(),
                     [&](const PgpSaved& s) { return s.address == address && s.fingerprint == fingerprint; }))
      saved.push_back(PgpSaved{std::move(address), fingerprint});
  };
  auto save = [&](const std::string& address, const pgp::PublicKey& key, const std::string& fingerprint) -> Result<void> {
    auto text = pgp::armor_public(key);
    if (!text) return fail(text.error());
    if (auto done = store::pgp_save_key(store, address, *text, fingerprint, "imported", false, now); !done)
      return fail(done.error());
    note(address, fingerprint);
    return {};
  };
  for (const auto& key : *keys) {
    const bool usable = pgp::encryption_key(key).has_value();
    const std::string fingerprint = pgp::fingerprint(key);
    for (const auto& address : pgp::key_emails(key)) {
      auto copy = saved_copy(store, address, fingerprint);
      if (!copy) return fail(copy.error());
      std::optional<pgp::PublicKey> whole = *copy ? pgp::merged(**copy, key) : std::nullopt;
      if (!whole && !usable) continue;
      if (auto done = save(address, whole ? *whole : key, fingerprint); !done) return fail(done.error());
    }
  }
  // Bare signatures (a revocation certificate on its own) update the saved keys they concern.
  auto all = saved_keys(store);
  if (!all) return fail(all.error());
  // Only the armour changes: where the key came from and any offer beside it stay.
  for (const auto& key : pgp::with_signatures_from(*all, armored)) {
    const std::string fingerprint = pgp::fingerprint(key);
    auto text = pgp::armor_public(key);
    if (!text) return fail(text.error());
    auto addresses = store::pgp_replace_armor(store, fingerprint, *text);
    if (!addresses) return fail(addresses.error());
    for (auto& address : *addresses) note(std::move(address), fingerprint);
  }
  if (saved.empty())
    return fail(CoreError::invalid("No public keys with an email address were found in what you pasted. Paste the "
                                   "whole key, including the BEGIN and END lines."));
  if (auto forgotten = store::pgp_forget_bodies(store, std::nullopt); !forgotten) return fail(forgotten.error());
  return saved;
}

Result<void> pgp_key_delete(const Store& store, std::string_view address) {
  auto deleted = store::pgp_delete_key(store, address);
  if (!deleted) return fail(deleted.error());
  if (!*deleted) return fail(CoreError::not_found("There's no saved key for that address."));
  return {};
}

Result<PgpSaved> pgp_key_accept_change(const Store& store, std::string_view address) {
  const std::string lowered = text::lower(text::trim(address));
  auto offered = store::pgp_offered_key(store, lowered);
  if (!offered) return fail(offered.error());
  if (!*offered) return fail(CoreError::not_found("There's no new key waiting for that address."));
  if (auto done = store::pgp_save_key(store, lowered, (*offered)->armored, (*offered)->fingerprint, "autocrypt", false,
                                      pgp::now_seconds());
      !done)
    return fail(done.error());
  if (auto forgotten = store::pgp_forget_bodies(store, std::nullopt); !forgotten) return fail(forgotten.error());
  return PgpSaved{lowered, (*offered)->fingerprint};
}

}  // namespace velmio::openpgp
