// Domain helpers; see domains.h. IDNA goes through the network layer's one UTS #46 converter.
#include "classify/domains.h"

#include <algorithm>
#include <array>
#include <vector>

#include <unicode/uchar.h>

#include "base/text.h"
#include "base/utf8.h"
#include "net/host_name.h"

namespace velmio::spam {
namespace {

// Gives at least one label: an empty domain yields one empty label, and "a..b" yields an empty one
// in the middle. The labels are views into `domain`, which must outlive them.
std::vector<std::string_view> labels_of(std::string_view domain) {
  std::vector<std::string_view> labels;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = domain.find('.', from);
    labels.push_back(domain.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (dot == std::string_view::npos) return labels;
    from = dot + 1;
  }
}

// Two letters make a country code, in any script (an internationalised one in its Unicode form).
bool is_country_code(std::string_view label) {
  // Counts characters, not bytes: "рф" is four bytes long but two letters.
  std::size_t count = 0;
  for (std::size_t at = 0; at < label.size(); ++count)
    if (!u_isalpha(static_cast<UChar32>(utf8::next_char(label, at)))) return false;
  return count == 2;
}

}  // namespace

// The dot test keeps "notexample.com" out of "example.com" while "mail.example.com" is within it.
// The comparison is exact, so both names must come in the same case and form.
bool is_within(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::string domain_of(std::string_view address) {
  // The last at sign is the one that counts, since a quoted local part may hold another. Without
  // one the whole text is taken as a domain.
  const auto at = address.rfind('@');
  if (at != std::string_view::npos) address.remove_prefix(at + 1);
  std::string plain = text::lower(text::trim(address));
  auto unicode = net::idna(plain, net::Idna::ToUnicode, false);
  // A name that cannot be converted is still returned, trimmed and lower-cased.
  return unicode ? std::move(*unicode) : plain;
}

std::string main_label(std::string_view domain) {
  const auto labels = labels_of(domain);
  const std::size_t n = labels.size();
  if (n < 2) return std::string(domain);
  static constexpr std::array<std::string_view, 7> kSecondLevel{"com", "org", "net", "gov", "edu", "co", "ac"};
  // "shop.example.co.uk" ends in a country code after "co", so the label is the third from the
  // end, "example"; "mail.example.com" takes the second from the end, also "example". With only
  // two labels the first is taken, whatever it is.
  const bool under_country = n >= 3 && is_country_code(labels[n - 1]) &&
                             std::find(kSecondLevel.begin(), kSecondLevel.end(), labels[n - 2]) != kSecondLevel.end();
  return std::string(labels[under_country ? n - 3 : n - 2]);
}

}  // namespace velmio::spam

namespace velmio::avatars {

namespace {

constexpr std::array<std::string_view, 18> kTwoPartSuffixes = {
    "co.uk",  "ac.uk",  "co.nz",  "co.jp",  "co.in",  "co.za",  "org.uk", "com.au", "net.au",
    "com.br", "com.bd", "net.bd", "org.bd", "com.sg", "com.my", "com.mx", "com.tr", "com.cn",
};

}  // namespace

// Keeps the last two labels, or three when the last two form a listed suffix: "news.example.com"
// gives "example.com" and "mail.example.co.uk" gives "example.co.uk". The input is not lower-cased
// here, and the suffixes are in lower case.
std::string company_domain(std::string_view domain) {
  std::vector<std::string_view> labels;
  for (std::size_t start = 0;;) {
    auto dot = domain.find('.', start);
    labels.push_back(domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Domains of one or two labels are kept whole, so `keep` is at most the number of labels and the
  // subtraction below cannot wrap.
  std::size_t keep = labels.size();
  if (labels.size() >= 3) {
    std::string suffix = std::string(labels[labels.size() - 2]) + "." + std::string(labels.back());
    bool two_part = std::find(kTwoPartSuffixes.begin(), kTwoPartSuffixes.end(), suffix) != kTwoPartSuffixes.end();
    keep = two_part ? 3 : 2;
  }
  const std::size_t first = labels.size() - keep;
  std::string out;
  for (std::size_t i = first; i < labels.size(); ++i) {
    if (i > first) out += '.';
    out += labels[i];
  }
  return out;
}

}  // namespace velmio::avatars
