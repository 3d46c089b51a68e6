// Pure helpers of thread tags; see tags.h.
#include "model/tags.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/text.h"
#include "base/decimal.h"

namespace velmio::tags {

namespace {

// std::from_chars takes no leading "+", so one is removed by hand first. The whole text has to be
// consumed: "2.5" reads as 2.5, while "2.5x" reads as none.
std::optional<double> finite_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // An amount must be a JSON number: infinities and NaN read as none, like unreadable text.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::vector<ThreadTag> unpack(std::optional<std::string_view> packed) {
  std::vector<ThreadTag> out;
  if (!packed) return out;
  std::string_view rest = *packed;
  // The last item has no comma after it, so substr(0, npos) takes all that is left and the loop
  // ends there. Empty packed text passes through once as an empty item, which has no colon and
  // adds nothing.
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    const std::size_t colon = item.find(':');
    if (colon != std::string_view::npos) {
      if (auto id = decimal::parse_signed(item.substr(0, colon)))
        out.push_back(ThreadTag{*id, finite_number(item.substr(colon + 1))});
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // The sort must be stable: items with equal ids stay in text order, so std::unique, which keeps
  // the first of each run, keeps the one that came first. "7:1,3:,7:2" gives tag 3 without an
  // amount, then tag 7 with 1.
  std::stable_sort(out.begin(), out.end(), [](const ThreadTag& a, const ThreadTag& b) { return a.tag_id < b.tag_id; });
  out.erase(std::unique(out.begin(), out.end(), [](const ThreadTag& a, const ThreadTag& b) { return a.tag_id == b.tag_id; }),
            out.end());
  return out;
}

Result<std::string> clean_name(std::string_view name) {
  static constexpr std::size_t max_chars = 40;
  std::string out;
  for (std::string_view piece : text::split_white_space(name)) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }
  if (out.empty()) return fail(CoreError::invalid("Give the tag a name."));
  // Counted after the white space is collapsed, so surplus spaces don't use up the limit. Exactly
  // 40 characters still pass.
  if (text::char_count(out) > max_chars) return fail(CoreError::invalid("Keep the name under 40 letters."));
  return out;
}

Result<std::string> clean_colour(std::string_view colour) {
  static constexpr std::array<std::string_view, 9> colours{"gray",  "red",  "orange", "yellow", "green",
                                                           "teal",  "blue", "purple", "pink"};
  if (std::find(colours.begin(), colours.end(), colour) == colours.end())
    return fail(CoreError::invalid("Pick one of the colours."));
  return std::string(colour);
}

}  // namespace velmio::tags
