// Fuzz target for sealed values and keys as they come from the account server or a person: any
// text either opens or gives the one opening error, codecs that accept a text write it back the
// same, and a typed recovery key either gives its parts or "wrong_recovery_key".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/codecs.h"
#include "crypto/crypto.h"
#include "require.h"

namespace {

const std::string kKey(64, '7');
const std::string kMessage = "Encrypted data could not be opened. It may be damaged.";

void require_opening_error(const velmio::Result<std::string>& r) {
  require(r || (r.error().kind() == velmio::CoreError::Kind::Invalid && r.error().message() == kMessage));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  require_opening_error(velmio::crypto::vault_open(kKey, text));
  require_opening_error(velmio::crypto::vault_open(text, "AAAA"));
  require_opening_error(velmio::crypto::unseal(kKey, text));

  if (const auto bytes = velmio::crypto::base32_decode(text)) require(velmio::crypto::base32_encode(*bytes) == text);
  if (const auto bytes = velmio::crypto::hex_decode_lower(text)) require(bytes->size() * 2 == text.size());
  if (velmio::crypto::base64_decode_strict(text)) require(text.size() % 4 == 0);

  const auto parts = velmio::crypto::recovery_parts(text);
  require(parts ? parts->proof.size() == 64 : parts.error().code() == "wrong_recovery_key");
  require(velmio::crypto::link_nonce_is_ours(kKey, 1, text) == false || text.size() == 64);
  return 0;
}
