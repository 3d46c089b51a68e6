// How the program and its signature checker (velmio-dkim, a separate executable) talk, and the
// check's limits. The verification itself (classify/dkim.h) parses mail from anyone with the
// system's DKIM library, which mishandles some malformed signatures; it runs only in the checker,
// so whatever it does to its memory never reaches the program.
//
// The checker is started without a shell: the arguments below, the whole message on standard
// input, one answer line on standard output ("pass", "fail" or "none") and exit code 0.
//
// Pure functions; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmio::spam {

// How many of the sender's signatures one check verifies.
inline constexpr std::size_t kMostSignatures = 5;
// How long one check may take, key look-ups included.
inline constexpr std::chrono::milliseconds kSignatureTimeLimit{10'000};
// The checker's file name, beside the program's own.
inline constexpr std::string_view kSignatureProgram = "velmio-dkim";
// The most the checker's standard output may hold: one word and its line end.
inline constexpr std::size_t kMostAnswerBytes = 16;

// What one check needs besides the message.
struct SignatureRequest {
  // The lower-cased domain of the message's From address.
  std::string sender_domain;
  // The DNS servers keys are looked up at (c-ares's list form); empty: the system's configuration.
  std::string dns_servers;
  // How long the verification may take.
  std::chrono::milliseconds time_limit = kSignatureTimeLimit;
};

// The checker's arguments for a request (after the program's own name). Every value rides in
// its option's own argument ("--sender=..."), so a domain that starts with "-" is never read as
// an option.
std::vector<std::string> signature_args(const SignatureRequest& request);

// The request the arguments carry, or none when any of them is unknown, missing, repeated or
// malformed, or the domain is empty.
std::optional<SignatureRequest> read_signature_args(std::span<const std::string> args);

// The verdict in the checker's standard output: "pass", "fail" or "none", each with or without
// one line feed after it; none for anything else.
std::optional<std::string> read_signature_answer(std::string_view output);

}  // namespace velmio::spam
