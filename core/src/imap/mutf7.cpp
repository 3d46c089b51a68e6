// Modified UTF-7, the encoding of IMAP mailbox names.
#include "imap/mutf7.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "base/utf8.h"

namespace velmio::imap {

namespace mutf7 {
namespace {
// Converts mailbox names between UTF-8 and modified UTF-7. decode copies plain text and hands what
// lies between "&" and "-" to decode_run, which gathers six-bit values into UTF-16 units and those
// into UTF-8; a run it refuses is copied as it stands, so decoding reports no error. encode
// rejects malformed UTF-8 first, then groups neighbouring non-printable or non-ASCII characters
// into one run. Both directions share this alphabet, where a character's index is its six-bit
// value.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// One run between "&" and "-": modified base64 over UTF-16, to UTF-8; none when invalid.
std::optional<std::string> decode_run(std::string_view run) {
  std::vector<char16_t> units;
  std::uint32_t bits = 0;
  int nbits = 0;
  for (char c : run) {
    auto v = kAlphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    nbits += 6;
    // At most 15 bits wait here before six more arrive, so 32 bits are enough. "AOk" gives 0, 14,
    // 36: 18 bits, of which the upper 16 are 0x00E9 and two are left over.
    if (nbits >= 16) {
      nbits -= 16;
      units.push_back(static_cast<char16_t>((bits >> nbits) & 0xFFFF));
    }
  }
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate must be followed by a low one: D83D DE00 becomes 0x10000 + 0xF400 + 0x200
      // = U+1F600.
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      utf8::append(out, cp);
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      utf8::append(out, u);
    }
  }
  return out;
}
}  // namespace

std::string decode(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    auto dash = text.find('-', i + 1);
    if (dash == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    std::string_view run = text.substr(i + 1, dash - i - 1);
    if (run.empty()) {
      out += '&';
    } else if (auto d = decode_run(run)) {
      out += *d;
    } else {
      out.append(text.substr(i, dash - i + 1));
    }
    i = dash + 1;
  }
  return out;
}

Result<std::string> encode(std::string_view name) {
  // UTF-8 to code points, refusing malformed and overlong forms.
  if (!utf8::is_valid(name)) return fail(CoreError::invalid("The folder name is not valid text."));
  std::vector<char32_t> cps;
  for (std::size_t i = 0; i < name.size();) cps.push_back(utf8::next_char(name, i));
  std::string out;
  for (std::size_t i = 0; i < cps.size();) {
    char32_t cp = cps[i];
    if (cp >= 0x20 && cp <= 0x7e) {
      out += static_cast<char>(cp);
      if (cp == '&') out += '-';
      ++i;
      continue;
    }
    std::vector<char16_t> units;
    while (i < cps.size() && !(cps[i] >= 0x20 && cps[i] <= 0x7e)) {
      char32_t c = cps[i++];
      if (c >= 0x10000) {
        c -= 0x10000;
        units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
      } else {
        units.push_back(static_cast<char16_t>(c));
      }
    }
    out += '&';
    std::uint32_t bits = 0;
    int nbits = 0;
    for (char16_t u : units) {
      bits = (bits << 16) | u;
      nbits += 16;
      while (nbits >= 6) {
        nbits -= 6;
        out += kAlphabet[(bits >> nbits) & 0x3F];
      }
    }
    // Left-align the remaining bits in a last character: U+00E9 leaves four after "AO", and two
    // zero bits complete "k", giving "&AOk-".
    if (nbits > 0) out += kAlphabet[(bits << (6 - nbits)) & 0x3F];
    out += '-';
  }
  return out;
}
}  // namespace mutf7

}  // namespace velmio::imap
