/*
 * Makes a linking key pair with its salt, and turns it into stored text and back. The text from
 * stored_form must keep the member names that link_keys looks up, since a missing or non-text
 * member makes the whole set count as damaged.
 */
#include "identity/link_keys.h"

#include <nlohmann/json.hpp>

#include "crypto/crypto.h"
#include "secrets/secrets.h"

namespace velmio::identity {
namespace {

// One member of the stored object as text, or none.
const std::string* text_member(const nlohmann::json& object, const char* key) {
  // The pointer returned leads into the parsed object, so it is valid only while that object
  // lives; link_keys copies the three texts before its object goes.
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

LinkKeys LinkKeys::make() {
  auto pair = crypto::device_keys();
  return LinkKeys{std::move(pair.secret), std::move(pair.public_key), crypto::random_hex(32)};
}

std::string LinkKeys::commitment() const { return crypto::commitment(public_key, salt); }

std::string LinkKeys::stored_form() const {
  nlohmann::ordered_json j;
  j["secret"] = secret;
  j["public"] = public_key;
  j["salt"] = salt;
  return j.dump();
}

Result<LinkKeys> link_keys(SecretStore& secrets) {
  auto stored = secrets.get(kLinkKeysSecret);
  if (!stored) return fail(stored.error());
  // No stored keys means a new sign-in has to make them, hence a different error from damaged
  // ones.
  if (!*stored) return fail(CoreError::cloud("signed_out", "Please sign in again."));
  const auto j = nlohmann::json::parse(**stored, nullptr, false);
  const std::string* secret = j.is_object() ? text_member(j, "secret") : nullptr;
  const std::string* pub = j.is_object() ? text_member(j, "public") : nullptr;
  const std::string* salt = j.is_object() ? text_member(j, "salt") : nullptr;
  if (secret == nullptr || pub == nullptr || salt == nullptr) return fail(CoreError::secret("Saved keys are damaged."));
  return LinkKeys{*secret, *pub, *salt};
}

}  // namespace velmio::identity
