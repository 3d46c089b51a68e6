// The two settings that map a team or an inbox to a time ("teams_left", "team_moved"): a JSON
// object of decimal team ids, or of sync ids, to whole Unix seconds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/decimal.h"
#include "model/read.h"
#include "team/records.h"

namespace velmio::team {

// The map a settings text holds; none when the text is not such an object (a time that is not a
// whole number in range, a team id that is not decimal). A key given twice keeps its later time.
template <class Key>
std::optional<std::map<Key, std::int64_t>> read_times(std::string_view text) {
  const Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  std::map<Key, std::int64_t> out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::int64_t at = 0;
    if (!rd::read_value(rd::In{&it.value()}, at)) return std::nullopt;
    if constexpr (std::is_same_v<Key, std::string>) {
      out[it.key()] = at;
    } else {
      auto id = decimal::parse_signed(it.key(), decimal::Plus::Refused);
      if (!id) return std::nullopt;
      out[*id] = at;
    }
  }
  return out;
}

// The compact object of the map, keys in the map's order; none when a key is not UTF-8.
template <class Key>
std::optional<std::string> times_text(const std::map<Key, std::int64_t>& times) {
  OrderedJson object = OrderedJson::object();
  for (const auto& [key, at] : times) {
    if constexpr (std::is_same_v<Key, std::string>) {
      object[key] = at;
    } else {
      object[std::to_string(key)] = at;
    }
  }
  return exact_json(object);
}

}  // namespace velmio::team
