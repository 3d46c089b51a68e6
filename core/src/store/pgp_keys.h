// Correspondents' public OpenPGP keys: one saved key per address, and beside it at most one
// different key offered by later mail, waiting for the user to accept it.
//
// Every function lower-cases the address it is given (full Unicode lower case) before using it,
// so rows are written and found by their lower-cased address; pgp_delete_key also trims white
// space first. Each runs one statement on the writer connection; a database failure is
// CoreError::Db. Any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pgp/pgp.h"
#include "store/store.h"

namespace velmio::store {

// One row of the list: the saved key's fingerprint, where it came from ("imported" or
// "autocrypt"), and the offered key's fingerprint while one waits.
struct PgpKeyRow {
  std::string address;
  std::string fingerprint;
  std::string source;
  std::optional<std::string> offered_fingerprint;
};

// The saved key of an address.
struct PgpSavedKey {
  std::string armored;
  std::string source;
  std::int64_t seen_at = 0;
};

// An offered key waiting beside the saved one.
struct PgpOfferedKey {
  std::string armored;
  std::string fingerprint;
};

// Writes the whole row, replacing any row of the address (and so any offer beside it).
[[nodiscard]] Result<void> pgp_save_key(const Store& store, std::string_view address, std::string_view armored,
                                        std::string_view fingerprint, std::string_view source, bool prefer_encrypt,
                                        std::int64_t seen_at);
// Every row, in the binary order of the addresses.
[[nodiscard]] Result<std::vector<PgpKeyRow>> pgp_keys_list(const Store& store);
// Puts an offer beside the saved key; an address without a row is left without one.
[[nodiscard]] Result<void> pgp_offer_key(const Store& store, std::string_view address, std::string_view armored,
                                         std::string_view fingerprint);
// Writes a new armour of the same key into every row whose saved key has this fingerprint, leaving
// the rest of each row (source, time, offer) as it was; the addresses of those rows, in order.
[[nodiscard]] Result<std::vector<std::string>> pgp_replace_armor(const Store& store, std::string_view fingerprint,
                                                                 std::string_view armored);
// Deletes the row with its offer; whether there was one.
[[nodiscard]] Result<bool> pgp_delete_key(const Store& store, std::string_view address);
[[nodiscard]] Result<std::optional<std::string>> pgp_fingerprint(const Store& store, std::string_view address);
[[nodiscard]] Result<std::optional<PgpOfferedKey>> pgp_offered_key(const Store& store, std::string_view address);
[[nodiscard]] Result<std::optional<PgpSavedKey>> pgp_key(const Store& store, std::string_view address);

// Learning a key an Autocrypt header offered: nothing for mail from one of the user's own
// addresses or for a message older than the one the saved key came from, and never a change to
// a key the user imported; else the key is saved (no row), refreshed (the same fingerprint) or
// offered beside the saved one (another key). The store's and the armour's errors are the answer.
[[nodiscard]] Result<void> pgp_learn(const Store& store, const pgp::Offered& offered);

}  // namespace velmio::store
