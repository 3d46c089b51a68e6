// Domain and host names: trimming, IDNA (net/host_name.h) and the checks discovery applies
// to names that come from what a person typed or what a DNS answer or a document said.
#include "providers/providers.h"
#include "base/ascii.h"
#include "net/host_name.h"

namespace velmio::providers {
namespace {

bool letter_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::optional<std::string> clean_domain(std::string_view text) {
  std::string_view t = ascii::trim(text);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  const std::string lowered = ascii::lower(t);
  const std::string unicode = net::idna(lowered, net::Idna::ToUnicode, false).value_or(lowered);
  auto ascii = net::idna(unicode, net::Idna::ToAscii, false);
  if (!ascii) return std::nullopt;
  const std::string& d = *ascii;
  if (d.find('.') == std::string::npos || d.front() == '-' || d.front() == '.' || d.find("..") != std::string::npos) {
    return std::nullopt;
  }
  for (char c : d) {
    if (!letter_digit(c) && c != '-' && c != '.') return std::nullopt;
  }
  return ascii;
}

std::optional<std::string> parent_domain(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const auto last = host.rfind('.');
  if (last == std::string_view::npos) return std::nullopt;
  const auto before = host.rfind('.', last == 0 ? 0 : last - 1);
  if (last == 0) return std::string(host);  // ".x": two parts, the first empty
  return std::string(before == std::string_view::npos ? host : host.substr(before + 1));
}

bool real_host(std::string_view text) {
  auto d = clean_domain(ascii::trim(text));
  if (!d) return false;
  if (*d == "localhost" || d->ends_with(".local") || d->ends_with(".localhost")) return false;
  if (d->find_first_not_of("0123456789.") == std::string::npos) return false;
  return true;
}

}  // namespace velmio::providers
