// The address book's pure rules: matching a person, cleaning typed lists, the address check, new
// identities and the company part of a mail domain.
#include "model/people.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "base/utf8.h"
#include "crypto/crypto.h"

namespace velmio {

bool Person::matches(std::string_view q) const {
  if (q.empty()) return true;
  if (text::lower(name).find(q) != std::string::npos) return true;
  if (text::lower(company).find(q) != std::string::npos) return true;
  return std::any_of(emails.begin(), emails.end(), [&](const std::string& e) { return e.find(q) != std::string::npos; });
}

namespace people {

namespace {

// The two-level public suffixes under which the company is the label before them.
constexpr std::array<std::string_view, 20> kTwoLevelSuffixes{
    "co.uk",  "ac.uk",  "co.nz",  "co.jp",  "co.in",  "co.za",  "co.kr",  "org.uk", "gov.uk", "com.au",
    "net.au", "org.au", "com.br", "com.mx", "com.sg", "com.bd", "com.tr", "com.cn", "com.hk", "com.ar",
};

bool has_forbidden_char(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    const char32_t c = utf8::next_char(s, at);
    if (text::is_white_space(c)) return true;
    if (c < 0x80 && std::string_view(R"("(),:;<>[\])").find(static_cast<char>(c)) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> clean_list(std::span<const std::string> texts, bool lower) {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    std::string cleaned(text::trim(t));
    if (lower) cleaned = text::lower(cleaned);
    if (cleaned.empty() || std::find(out.begin(), out.end(), cleaned) != out.end()) continue;
    out.push_back(std::move(cleaned));
  }
  return out;
}

bool valid_email(std::string_view s) {
  const std::size_t at = s.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = s.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.starts_with('.')) return false;
  if (domain.find('@') != std::string_view::npos || s.ends_with('.')) return false;
  return !has_forbidden_char(s);
}

std::string new_uid() {
  const std::string hex = crypto::random_hex(16);
  std::string uid;
  uid.reserve(36);
  std::size_t from = 0;
  for (std::size_t group : {8, 4, 4, 4, 12}) {
    if (from != 0) uid += '-';
    uid.append(hex, from, group);
    from += group;
  }
  return uid;
}

std::optional<std::string> company_of(std::string_view domain) {
  std::vector<std::string_view> labels;
  for (std::size_t start = 0;;) {
    const std::size_t dot = domain.find('.', start);
    labels.push_back(domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const std::size_t n = labels.size();
  if (n < 2) return std::nullopt;
  if (n >= 3) {
    std::string suffix(labels[n - 2]);
    suffix += '.';
    suffix += labels[n - 1];
    if (std::find(kTwoLevelSuffixes.begin(), kTwoLevelSuffixes.end(), suffix) != kTwoLevelSuffixes.end()) {
      return std::string(labels[n - 3]);
    }
  }
  return std::string(labels[n - 2]);
}

}  // namespace people
}  // namespace velmio
