// The three operations over the settings that follow the user (settings/follow.h): the
// set this device offers, the merge of two sets, and applying a merged set here. The vault calls
// the three on every sync: offer, merge with the vault's set, apply when it differs. Any thread.
#pragma once

#include <cstdint>
#include <utility>

#include "base/error.h"
#include "settings/follow.h"

namespace velmio {
class SecretStore;
class Store;
}  // namespace velmio

namespace velmio::vault {

// The set this device offers (its followable rows, the API key as "secret:ai_key", and
// "shared:key_times") with its settings time. Keys whose fingerprint changed since the last
// offer or apply (new, changed or gone) are stamped with now, and the new fingerprints and times
// are stored. Fails on a store or secret-store error.
[[nodiscard]] Result<std::pair<SettingsSet, std::int64_t>> shared_settings(const Store& store, SecretStore& secrets);
// Merges two sets key by key: the newer "person:" copy wins, else the later change time, else the
// later settings time, else the first set; a winning deletion leaves the key out. The result's
// "shared:key_times" holds the larger time of every key named on either side. Cannot fail.
SettingsSet merge_settings(const SettingsSet& first, std::int64_t first_time, const SettingsSet& second,
                           std::int64_t second_time);
// Applies a merged set all or nothing: the store's writes run in one transaction and the API key
// is written to (or removed from) the secret store before it commits; any failure leaves store
// and secret as they were and is returned.
[[nodiscard]] Result<void> apply_shared_settings(const Store& store, SecretStore& secrets, const SettingsSet& set,
                                                 std::int64_t time);

}  // namespace velmio::vault
