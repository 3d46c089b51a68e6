/*
 * Carries a signature check over the command line: one side turns a request into three arguments,
 * the other reads them back, and the checker's one-word answer is read from its output. Writer and
 * reader share the option prefixes, so a request survives the trip when its sender is not empty
 * and its limit lies within 1 to kSignatureTimeLimit.
 */
#include "classify/signature.h"

#include <charconv>

namespace velmio::spam {
namespace {

constexpr std::string_view kSender = "--sender=";
constexpr std::string_view kDns = "--dns=";
constexpr std::string_view kLimit = "--limit-ms=";

// The value of `arg` when it is the option `name`; a second occurrence spoils the whole line.
bool take(std::string_view arg, std::string_view name, std::optional<std::string>& into, bool& spoiled) {
  if (!arg.starts_with(name)) return false;
  if (into) spoiled = true;
  into = std::string(arg.substr(name.size()));
  return true;
}

}  // namespace

std::vector<std::string> signature_args(const SignatureRequest& request) {
  return {std::string(kSender) + request.sender_domain, std::string(kDns) + request.dns_servers,
          std::string(kLimit) + std::to_string(request.time_limit.count())};
}

std::optional<SignatureRequest> read_signature_args(std::span<const std::string> args) {
  std::optional<std::string> sender, dns, limit;
  bool spoiled = false;
  for (const std::string& arg : args) {
    if (!take(arg, kSender, sender, spoiled) && !take(arg, kDns, dns, spoiled) && !take(arg, kLimit, limit, spoiled))
      return std::nullopt;
  }
  // Only the DNS list may be empty, since that selects the system's configuration; its option must
  // still be present.
  if (spoiled || !sender || sender->empty() || !dns || !limit || limit->empty()) return std::nullopt;
  long long ms = 0;
  const char* end = limit->data() + limit->size();
  const auto [at, error] = std::from_chars(limit->data(), end, ms);
  // Parsing must use up the whole text: "500ms" stops at the "m" and is refused, as is a number
  // too large for long long.
  if (error != std::errc() || at != end || ms <= 0 || ms > kSignatureTimeLimit.count()) return std::nullopt;
  return SignatureRequest{*sender, *dns, std::chrono::milliseconds(ms)};
}

std::optional<std::string> read_signature_answer(std::string_view output) {
  // At most one line feed is dropped, so "pass" followed by two of them matches no verdict.
  if (output.ends_with('\n')) output.remove_suffix(1);
  if (output == "pass" || output == "fail" || output == "none") return std::string(output);
  return std::nullopt;
}

}  // namespace velmio::spam
