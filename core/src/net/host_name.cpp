// IDNA through ICU's UTS #46 converter, opened per call (a converter is cheap and this keeps the
// functions free of shared state).
#include "net/host_name.h"

#include <unicode/uidna.h>

#include <memory>

namespace velmio::net {
namespace {

struct IdnaDeleter {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

// ASCII only and independent of the locale, unlike std::isalnum.
bool letter_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::optional<std::string> idna(std::string_view name, Idna direction, bool std3_rules) {
  // The cap also bounds the work below: the output buffer is at most 1024 * 4 + 64 = 4160 bytes,
  // and the casts to int32_t cannot overflow.
  if (name.empty() || name.size() > 1024) return std::nullopt;
  UErrorCode err = U_ZERO_ERROR;
  // Nontransitional processing keeps letters such as the German sharp s instead of mapping them:
  // "faß.de" becomes "xn--fa-hia.de", not "fass.de".
  uint32_t options = UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
  if (std3_rules) options |= UIDNA_USE_STD3_RULES;
  std::unique_ptr<UIDNA, IdnaDeleter> conv(uidna_openUTS46(options, &err));
  if (U_FAILURE(err) || !conv) return std::nullopt;
  std::string out(name.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const auto len = static_cast<int32_t>(name.size());
  const int32_t n = direction == Idna::ToAscii
                        ? uidna_nameToASCII_UTF8(conv.get(), name.data(), len, out.data(),
                                                 static_cast<int32_t>(out.size()), &info, &err)
                        : uidna_nameToUnicodeUTF8(conv.get(), name.data(), len, out.data(),
                                                  static_cast<int32_t>(out.size()), &info, &err);
  // ICU reports a failed call in err but a name that breaks the rules in info.errors, so both are
  // checked. n is the length the result needs, which may exceed the buffer.
  if (U_FAILURE(err) || info.errors != 0 || n < 0 || static_cast<std::size_t>(n) > out.size()) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> host_ascii(std::string_view text) {
  auto ascii = idna(text, Idna::ToAscii, true);
  // 253 characters is the longest a DNS name can be in text form; the 63 below is the limit for
  // one label.
  if (!ascii || ascii->size() > 253) return std::nullopt;
  std::string_view rest = *ascii;
  while (true) {
    const auto dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    // Refusing empty labels rules out "a..b" and also a final dot, as in "example.com.".
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return std::nullopt;
    for (char c : label) {
      if (!letter_digit(c) && c != '-') return std::nullopt;
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return ascii;
}

}  // namespace velmio::net
