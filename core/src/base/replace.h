// Every occurrence of one text replaced by another, left to right; a replacement is never
// searched again. `from` must not be empty.
#pragma once

#include <string>
#include <string_view>

namespace velmio::text {

inline std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, at)) {
    out.append(text, at, hit - at);
    out += to;
    at = hit + from.size();
  }
  out.append(text, at);
  return out;
}

}  // namespace velmio::text
