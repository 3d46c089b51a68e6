// Reading the calendar's JSON object of an event occurrence the way every Ask step reads it: a key
// that is missing or of another type reads as 0 or as the empty text, and so does an integer beyond
// the signed 64-bit range (or any number with a fraction).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace velmio::ask {

inline std::int64_t integer_at(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(v);
  }
  return it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

inline std::string string_at(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

}  // namespace velmio::ask
