// Small text builders the tests share: long inputs made of one piece repeated.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmio::testing {

// `piece` written `n` times in a row.
inline std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace velmio::testing
