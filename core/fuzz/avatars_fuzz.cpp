// Fuzz target for what the sender pictures read from outside: any bytes, as a downloaded picture
// and as a sender's address, give an answer without crashing or hanging, and the answers keep
// their form: a kept picture is a data URL of one of the five kinds over the same bytes, and a
// usable address is lower case, splits at its one "@" and reduces to a domain it ends with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "images/avatars.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace avatars = velmio::avatars;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto picture = avatars::checked_image(input)) {
    const auto comma = picture->find(";base64,");
    require(picture->starts_with("data:image/") && comma != std::string::npos);
    const std::string_view type = std::string_view(*picture).substr(5, comma - 5);
    require(type == "image/png" || type == "image/x-icon" || type == "image/jpeg" || type == "image/gif" ||
            type == "image/webp");
    require(picture->substr(comma + 8) == velmio::base64::encode(input));
  }

  if (const auto address = avatars::clean_address(input)) {
    require(address->address.find('@') == address->address.rfind('@'));
    require(address->address.ends_with("@" + address->domain));
    for (char c : address->address) require(!(c >= 'A' && c <= 'Z'));
    const std::string company = avatars::company_domain(address->domain);
    require(!company.empty() && address->domain.ends_with(company));
  }
  return 0;
}
