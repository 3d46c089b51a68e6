// Fuzz target for the guard's readers of outside text: web addresses, address literals and TLS
// server names. Each result must keep the promises callers rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/net.h"
#include "net/tls.h"
#include "require.h"

// Each reader gets the same raw bytes independently; a refusal passes silently, and only an
// accepted result is checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace velmio;

  for (bool allow_http : {false, true}) {
    if (auto wh = net::web_host(text, allow_http)) {
      // Looks at the whole input, not just the host: URL parsers disagree on whether a backslash
      // acts as a slash.
      require(text.find('\\') == std::string_view::npos);
      require(!wh->host.empty());
      // An IPv6 host must come without its URL brackets, "::1" rather than "[::1]".
      require(wh->host.front() != '[' && wh->host.back() != ']');
      require(wh->host.find('@') == std::string::npos);
      for (char c : wh->host) require(!(c >= 'A' && c <= 'Z'));
    }
  }

  if (auto ip = net::IpAddress::parse(text)) {
    // Compares parsed values, not spellings, since "0:0:0:0:0:0:0:1" and "::1" are one address.
    auto again = net::IpAddress::parse(ip->text());
    require(again.has_value() && *again == *ip);
    (void)net::private_address(*ip);
  }

  if (auto name = tls::server_name(text)) {
    if (name->is_ip) {
      require(net::IpAddress::parse(name->text).has_value());
    } else {
      // The empty test comes first because back() on an empty string is undefined.
      require(!name->text.empty() && name->text.size() <= 253 && name->text.back() != '.');
      for (char c : name->text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        require(ok);
      }
    }
  }
  return 0;
}
