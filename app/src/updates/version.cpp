/*
 * Reads version texts strictly and orders them. parse_semver cuts the text into build, pre-release
 * and numbers, and refuses it at the first part that breaks a rule. Two kinds of sameness exist:
 * precedence ignores the build part, while == on SemVer includes it, and judge needs both.
 */
#include "updates/version.h"

#include <algorithm>
#include <charconv>

namespace velmio::updates {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view s) {
  // "0" is a number and "01" is not. A value beyond 64 bits makes from_chars report an error, so
  // it gives none instead of wrapping.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return n;
}

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Only the pre-release asks for the zero rule: "1.0.0+01" reads and "1.0.0-01" does not. A
// trailing dot leaves an empty last part, which is refused.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_without_zeros) {
  std::vector<std::string> out;
  while (true) {
    const auto dot = s.find('.');
    const auto part = s.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), identifier_char)) return std::nullopt;
    if (numeric_without_zeros && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an && bn) {
    // Without leading zeros a longer number is the larger one, and this needs no 64-bit read.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // At equal length, text order is number order; by length alone, "9" already comes before "10".
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below one with letters, so "1" comes before "rc".
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part is cut off first because it may contain "-": in "1.0.0+a-b" the dash would
  // otherwise start a pre-release.
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

std::strong_ordering precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  const auto n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  // All shared identifiers are equal here, so the shorter list comes first: "rc" before "rc.1".
  return a.pre.size() <=> b.pre.size();
}

Verdict judge(const SemVer& running, const SemVer& offered) {
  // The offered version is on the left, so greater means newer. From 1.2.0+1 to 1.2.0+2 the order
  // is equal, yet `update` is true.
  const auto order = precedence(offered, running);
  return {.update = !(offered == running), .newer = order > 0, .older = order < 0};
}

}  // namespace velmio::updates
