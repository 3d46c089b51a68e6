// The program's own check of a message's DKIM signatures (RFC 6376), for mail whose provider
// reported no authentication result. libopendkim reads and verifies; the keys are looked up
// through our DNS client (net/dns.h) or whatever look-up the caller gives.
//
// Only signatures of the sender's own domain (equal, or one within the other) are verified, at
// most kMostSignatures of them: a sender must not be able to make the program look up any
// domain it likes, or spend the whole time limit on signatures that decide nothing.
//
// Runs only inside the signature checker (velmio-dkim, see classify/signature.h), never in the
// program: the library mishandles some malformed signatures. Any thread; every call has its own
// library handle.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classify/signature.h"
#include "net/dns.h"

namespace velmio::spam {

// The TXT records of a name (each record's strings joined), or none when the look-up failed or
// the name has none. Given the time left to the check.
using TxtLookup = std::function<std::optional<std::vector<std::string>>(const std::string& name,
                                                                        std::chrono::milliseconds left)>;

// The TXT look-up of a DNS client: its servers, each look-up bounded by the time left.
TxtLookup txt_lookup(const net::Dns& dns);

// The verdict on a message's signatures: "pass" when a signature of the sender's domain passes,
// else "fail" when one of them fails, else "none" (no such signature, a message that does not
// read, a key that cannot be found, or the time limit passed). `source` is the whole message,
// `sender_domain` the lower-cased domain of its From address.
std::string signature_verdict(std::string_view source, std::string_view sender_domain, const TxtLookup& lookup,
                              std::chrono::milliseconds time_limit = kSignatureTimeLimit);

}  // namespace velmio::spam
