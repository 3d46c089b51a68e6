// Correspondents' public OpenPGP keys: the statements on table pgp_keys.
#include "store/pgp_keys.h"

#include <algorithm>

#include "base/text.h"
#include "store/accounts.h"

namespace velmio {

// Stores correspondents' keys under the lower-cased address, each row holding the key in use and
// room for one offered key beside it. Keys found in mail enter through pgp_learn, which saves the
// first key for an address, merges one with the saved fingerprint, and sets a different one aside
// with pgp_offer_key. The key in use is therefore not swapped for one with another fingerprint by
// mail alone. The functions that run a statement each take their own hold on store.db(), and
// pgp_learn calls them in turn without holding a connection itself.
Result<void> store::pgp_save_key(const Store& store, std::string_view address, std::string_view armored,
                                 std::string_view fingerprint, std::string_view source, bool prefer_encrypt,
                                 std::int64_t seen_at) {
  auto conn = store.db();
  // REPLACE deletes the old row before inserting, so an offer waiting in it is not carried over.
  auto done = conn->execute(
      "INSERT OR REPLACE INTO pgp_keys (address, armored, fingerprint, source, prefer_encrypt, seen_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      text::lower(address), armored, fingerprint, source, static_cast<std::int64_t>(prefer_encrypt ? 1 : 0), seen_at);
  if (!done) return fail(done.error());
  return {};
}

Result<std::vector<store::PgpKeyRow>> store::pgp_keys_list(const Store& store) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT address, fingerprint, source, offered_fingerprint FROM pgp_keys ORDER BY address");
  if (!st) return fail(st.error());
  return st->all([](db::Row& r) { return PgpKeyRow{r.text(0), r.text(1), r.text(2), r.opt_text(3)}; });
}

// This only updates: an address without a row stays without one and the call still succeeds. A
// later offer overwrites the earlier, and seen_at keeps describing the key in use.
Result<void> store::pgp_offer_key(const Store& store, std::string_view address, std::string_view armored,
                                  std::string_view fingerprint) {
  auto conn = store.db();
  auto done = conn->execute("UPDATE pgp_keys SET offered_armored = ?2, offered_fingerprint = ?3 WHERE address = ?1",
                            text::lower(address), armored, fingerprint);
  if (!done) return fail(done.error());
  return {};
}

// The match is by fingerprint because one key can serve several addresses; each row holding it
// gets the new armour.
Result<std::vector<std::string>> store::pgp_replace_armor(const Store& store, std::string_view fingerprint,
                                                          std::string_view armored) {
  auto conn = store.db();
  auto st = conn->prepare("UPDATE pgp_keys SET armored = ?2 WHERE fingerprint = ?1 RETURNING address");
  if (!st) return fail(st.error());
  st->bind(1, fingerprint);
  st->bind(2, armored);
  auto addresses = st->all([](db::Row& r) { return r.text(0); });
  if (!addresses) return fail(addresses.error());
  // SQLite promises no order for RETURNING rows, so they are sorted here.
  std::sort(addresses->begin(), addresses->end());
  return addresses;
}

// The answer tells whether a row was removed; an unknown address is false, not an error.
Result<bool> store::pgp_delete_key(const Store& store, std::string_view address) {
  auto conn = store.db();
  auto done = conn->execute("DELETE FROM pgp_keys WHERE address = ?1", text::lower(text::trim(address)));
  if (!done) return fail(done.error());
  return *done > 0;
}

Result<std::optional<std::string>> store::pgp_fingerprint(const Store& store, std::string_view address) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT fingerprint FROM pgp_keys WHERE address = ?1");
  if (!st) return fail(st.error());
  st->bind(1, text::lower(address));
  return st->maybe_one([](db::Row& r) { return r.text(0); });
}

Result<std::optional<store::PgpOfferedKey>> store::pgp_offered_key(const Store& store, std::string_view address) {
  auto conn = store.db();
  // The NULL test makes a saved key without an offer answer the same as an address without a row.
  auto st = conn->prepare(
      "SELECT offered_armored, offered_fingerprint FROM pgp_keys WHERE address = ?1 AND offered_armored IS NOT NULL");
  if (!st) return fail(st.error());
  st->bind(1, text::lower(address));
  // Both columns are written together; a row with the armour and no fingerprint is damaged.
  return st->maybe_one([](db::Row& r) { return PgpOfferedKey{r.text(0), r.text(1)}; });
}

Result<std::optional<store::PgpSavedKey>> store::pgp_key(const Store& store, std::string_view address) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT armored, source, seen_at FROM pgp_keys WHERE address = ?1");
  if (!st) return fail(st.error());
  st->bind(1, text::lower(address));
  return st->maybe_one([](db::Row& r) { return PgpSavedKey{r.text(0), r.text(1), r.i64(2)}; });
}

Result<void> store::pgp_learn(const Store& store, const pgp::Offered& offered) {
  auto own = is_own_address(store, offered.sender);
  if (!own) return fail(own.error());
  if (*own) return {};
  auto stored = pgp_key(store, offered.sender);
  if (!stored) return fail(stored.error());
  auto save = [&]() -> Result<void> {
    auto armored = pgp::armor_public(offered.key);
    if (!armored) return fail(armored.error());
    return pgp_save_key(store, offered.sender, *armored, offered.fingerprint, "autocrypt", offered.prefer_encrypt,
                        offered.seen_at);
  };
  if (!*stored) return save();
  // An offer older than the saved key is ignored: saved at 200, one from 150 stops here, while one
  // from exactly 200 goes on. An imported key is left alone whatever the offer's time.
  if ((*stored)->seen_at > offered.seen_at || (*stored)->source == "imported") return {};
  auto saved_fingerprint = pgp_fingerprint(store, offered.sender);
  if (!saved_fingerprint) return fail(saved_fingerprint.error());
  if (*saved_fingerprint == offered.fingerprint) {
    // A refresh of the same key keeps what the saved copy knows: a revocation or expiry applied
    // to it is not undone by an older copy in a header.
    auto saved = pgp::read_publics((*stored)->armored);
    std::optional<pgp::PublicKey> whole;
    // Merging needs exactly one readable saved key and can itself give nothing; in those cases the
    // offered key, whose fingerprint is the same, is saved as it came.
    if (saved && saved->size() == 1) whole = pgp::merged(saved->front(), offered.key);
    if (!whole) return save();
    auto armored = pgp::armor_public(*whole);
    if (!armored) return fail(armored.error());
    return pgp_save_key(store, offered.sender, *armored, offered.fingerprint, "autocrypt", offered.prefer_encrypt,
                        offered.seen_at);
  }
  auto armored = pgp::armor_public(offered.key);
  if (!armored) return fail(armored.error());
  // With a different fingerprint, the saved key stays in use and the new one waits beside it,
  // where pgp_offered_key finds it.
  return pgp_offer_key(store, offered.sender, *armored, offered.fingerprint);
}

}  // namespace velmio
