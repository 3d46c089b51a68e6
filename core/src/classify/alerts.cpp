#include "classify/alerts.h"

#include <algorithm>

#include "classify/signals.h"

namespace velmio::alerts {

bool looks_like_a_person(std::string_view raw_header, std::string_view from_address) {
  auto lowered = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return s;
  };
  if (!spam::header_values(raw_header, "List-Unsubscribe").empty() || !spam::header_values(raw_header, "List-Id").empty())
    return false;
  for (const auto& p : spam::header_values(raw_header, "Precedence")) {
    auto v = lowered(p);
    if (v == "bulk" || v == "list") return false;
  }
  for (const auto& a : spam::header_values(raw_header, "Auto-Submitted"))
    if (lowered(a).starts_with("auto")) return false;
  return !spam::robot_address(from_address);
}

}  // namespace velmio::alerts
