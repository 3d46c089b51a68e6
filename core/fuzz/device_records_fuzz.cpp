// Fuzz target for the account server's device replies (the device list and this device's own
// record while it links) and the trust of the link nonce a waiting device offers: any text either
// reads or is refused as a whole, what reads writes back as text that reads equal, and a nonce is
// trusted only as it was offered.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/crypto.h"
#include "identity/devices.h"
#include "reply_round_trip.h"
#include "require.h"

namespace {

using namespace velmio::identity;

const std::string kKey(64, '7');

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  require_reply_round_trip<DevicesReply>(text);
  require_reply_round_trip<SelfReply>(text);
  // The input as the nonce a server passed on, with nothing stored and with itself stored.
  const std::optional<std::string> offered{std::string(text)};
  const auto trusted = trusted_link_nonce(kKey, 1001, std::nullopt, offered);
  require(!trusted || (*trusted == *offered && text.size() == 64));
  require(trusted_link_nonce(kKey, 1001, offered, offered) == offered);
  require(velmio::crypto::link_number(text, text, text).size() == 6);
  return 0;
}
