#include "classify/alerts.h"
#include "base/ascii.h"

#include <algorithm>

#include "classify/signals.h"

namespace velmio::alerts {

bool looks_like_a_person(std::string_view raw_header, std::string_view from_address) {
  if (!spam::header_values(raw_header, "List-Unsubscribe").empty() || !spam::header_values(raw_header, "List-Id").empty())
    return false;
  for (const auto& p : spam::header_values(raw_header, "Precedence")) {
    auto v = ascii::lower(p);
    if (v == "bulk" || v == "list") return false;
  }
  for (const auto& a : spam::header_values(raw_header, "Auto-Submitted"))
    if (ascii::lower(a).starts_with("auto")) return false;
  return !spam::robot_address(from_address);
}

}  // namespace velmio::alerts
