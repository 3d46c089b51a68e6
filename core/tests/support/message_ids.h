// Message-ID lists for the tests of reply threading: numbered ids and the References text they
// make.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmio::testing {

// "m1@{domain}" to "m{n}@{domain}".
inline std::vector<std::string> numbered_ids(int n, std::string_view domain) {
  std::vector<std::string> ids;
  for (int i = 1; i <= n; ++i) ids.push_back("m" + std::to_string(i) + "@" + std::string(domain));
  return ids;
}

// Each id in angle brackets, joined with single spaces.
inline std::string bracketed_list(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "<" : " <") + id + ">";
  return out;
}

}  // namespace velmio::testing
