// Domain and host names: trimming, IDNA (UTS #46, through ICU) and the checks discovery applies
// to names that come from what a person typed or what a DNS answer or a document said.
#include <unicode/uidna.h>

#include <memory>

#include "providers/providers.h"
#include "base/ascii.h"

namespace velmio::providers {
namespace {

struct IdnaDeleter {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

enum class Direction { ToAscii, ToUnicode };

// One UTS #46 conversion; none when ICU reports any error for the name.
std::optional<std::string> idna(std::string_view name, Direction direction, bool std3) {
  if (name.empty() || name.size() > 1024) return std::nullopt;
  UErrorCode err = U_ZERO_ERROR;
  uint32_t options = UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
  if (std3) options |= UIDNA_USE_STD3_RULES;
  std::unique_ptr<UIDNA, IdnaDeleter> conv(uidna_openUTS46(options, &err));
  if (U_FAILURE(err) || !conv) return std::nullopt;
  std::string out(name.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const auto len = static_cast<int32_t>(name.size());
  const int32_t n = direction == Direction::ToAscii
                        ? uidna_nameToASCII_UTF8(conv.get(), name.data(), len, out.data(),
                                                 static_cast<int32_t>(out.size()), &info, &err)
                        : uidna_nameToUnicodeUTF8(conv.get(), name.data(), len, out.data(),
                                                  static_cast<int32_t>(out.size()), &info, &err);
  if (U_FAILURE(err) || info.errors != 0 || n < 0 || static_cast<std::size_t>(n) > out.size()) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool letter_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::optional<std::string> clean_domain(std::string_view text) {
  std::string_view t = ascii::trim(text);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  const std::string lowered = ascii::lower(t);
  const std::string unicode = idna(lowered, Direction::ToUnicode, false).value_or(lowered);
  auto ascii = idna(unicode, Direction::ToAscii, false);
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

std::optional<std::string> host_ascii(std::string_view text) {
  auto ascii = idna(text, Direction::ToAscii, true);
  if (!ascii || ascii->size() > 253) return std::nullopt;
  std::string_view rest = *ascii;
  while (true) {
    const auto dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return std::nullopt;
    for (char c : label) {
      if (!letter_digit(c) && c != '-') return std::nullopt;
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return ascii;
}

}  // namespace velmio::providers
