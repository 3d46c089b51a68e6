// Version numbers of the update feed and of the running program, read as semantic versions
// (major.minor.patch, an optional pre-release and an optional build part).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmio::updates {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre{};    // dot-separated identifiers after "-"
  std::vector<std::string> build{};  // dot-separated identifiers after "+"

  bool operator==(const SemVer&) const = default;  // every part, build included
};

// None when the text is not a semantic version (leading zeros, empty identifiers, characters
// outside [0-9A-Za-z-], a number too large for 64 bits).
std::optional<SemVer> parse_semver(std::string_view text);

// Semantic-version precedence: the build part is left out.
std::strong_ordering precedence(const SemVer& a, const SemVer& b);

// What a feed's version means for the running one: an update whenever any part differs (so a
// rebuilt package under the same number still reaches users); newer and older by precedence, so
// two builds of one number are neither.
struct Verdict {
  bool update = false;
  bool newer = false;
  bool older = false;
};
Verdict judge(const SemVer& running, const SemVer& offered);

}  // namespace velmio::updates
