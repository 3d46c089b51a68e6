/*
 * Keeps the list of remembered devices as one JSON text in the secret store. Reading, in
 * kept_devices, checks the whole text before any of it is used, and save_kept replaces the whole
 * text. The other two functions build on these: forget_kept reads, filters and saves, while
 * return_proofs reads and copies out two members. No lock is held between a read and the save that
 * follows it.
 */
#include "identity/kept.h"

#include <limits>

#include "secrets/secrets.h"

namespace velmio::identity {
namespace {

using nlohmann::json;

// One stored record, or none when a member is missing or of the wrong kind.
std::optional<KeptDevice> read_record(const json& j) {
  if (!j.is_object()) return std::nullopt;
  const auto email = j.find("email");
  const auto id = j.find("device_id");
  const auto pass = j.find("pass");
  const auto key = j.find("vault_key");
  if (email == j.end() || id == j.end() || pass == j.end() || key == j.end()) return std::nullopt;
  if (!email->is_string() || !pass->is_string() || !key->is_string() || !id->is_number_integer()) return std::nullopt;
  // The JSON library counts unsigned numbers as integers too, and get would turn one above the
  // signed maximum into a negative id. For example, 9223372036854775808 is refused here instead of
  // becoming the lowest negative value.
  if (id->is_number_unsigned() && id->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return KeptDevice{email->get<std::string>(), id->get<std::int64_t>(), pass->get<std::string>(),
                    key->get<std::string>()};
}

}  // namespace

Result<std::vector<KeptDevice>> kept_devices(SecretStore& secrets) {
  auto stored = secrets.get(kKeptSecret);
  if (!stored) return fail(stored.error());
  std::vector<KeptDevice> list;
  if (!*stored) return list;
  // With exceptions switched off, broken text gives a discarded value, which is not an array, so
  // it ends as the empty list.
  const auto j = json::parse(**stored, nullptr, false);
  if (!j.is_array()) return list;
  for (const auto& item : j) {
    auto record = read_record(item);
    // One bad record empties the result, even when good ones were read before it.
    if (!record) return std::vector<KeptDevice>{};
    list.push_back(std::move(*record));
  }
  return list;
}

Result<void> save_kept(SecretStore& secrets, const std::vector<KeptDevice>& list) {
  if (list.empty()) return secrets.remove(kKeptSecret);
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& d : list) {
    nlohmann::ordered_json item;
    item["email"] = d.email;
    item["device_id"] = d.device_id;
    item["pass"] = d.pass;
    item["vault_key"] = d.vault_key;
    array.push_back(std::move(item));
  }
  // Addresses come from stored rows and are UTF-8; a byte that is not never throws out of here.
  return secrets.set(kKeptSecret, array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

Result<void> forget_kept(SecretStore& secrets, std::string_view email) {
  auto list = kept_devices(secrets);
  if (!list) return fail(list.error());
  std::erase_if(*list, [&](const KeptDevice& d) { return d.email == email; });
  // When the last record goes, or the stored text was unreadable, the list is empty here and
  // save_kept deletes the secret.
  return save_kept(secrets, *list);
}

Result<json> return_proofs(SecretStore& secrets) {
  auto list = kept_devices(secrets);
  if (!list) return fail(list.error());
  json proofs = json::array();
  for (const auto& d : *list) proofs.push_back(json{{"device_id", d.device_id}, {"pass", d.pass}});
  return proofs;
}

}  // namespace velmio::identity
