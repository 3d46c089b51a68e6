// Fuzz target for discovery's readers of outside text: autoconfig documents (from any web server
// a domain names) and the host names typed by people or taken from DNS answers. Nothing may crash,
// and what the readers accept must hold their promises: a found IMAP host is a real host, and a
// host name accepted for protocol lines has only letters, digits, hyphens and dots.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/host_name.h"
#include "providers/providers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto found = velmio::providers::parse_settings(text, "ann@example.com")) {
    if (!velmio::providers::real_host(found->imap_host) || found->usernames.empty()) std::abort();
    (void)found->to_json().dump();
  }
  (void)velmio::providers::tag(text, "hostname");
  (void)velmio::providers::clean_domain(text);
  (void)velmio::providers::parent_domain(text);
  (void)velmio::providers::real_host(text);
  if (auto ascii = velmio::net::host_ascii(text)) {
    if (ascii->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") != std::string::npos) std::abort();
  }
  return 0;
}
