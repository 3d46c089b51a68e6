// What the sender pictures keep for the engine's whole life: the two services' base addresses,
// how a download reaches them (every hop's name looked up once and judged, the client's rules)
// and the permits that keep downloads few. The lookups themselves are the images feature's
// (images/avatars.h).
//
// Threads: any, several at once; everything but the permits is fixed once built.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <semaphore>
#include <string>
#include <string_view>

#include "net/net.h"
#include "net/tls.h"

namespace velmio {

// A person's picture by the SHA-256 hash of their address (the service takes the s, d and r
// parameters) and an organisation's site icon by its domain.
inline constexpr std::string_view kPersonPictureBase = "https://seccdn.libravatar.org/avatar";
inline constexpr std::string_view kSiteIconBase = "https://icons.duckduckgo.com/ip3";

// Given when the engine is made; the program keeps every default. Tests point the bases at
// loopback servers and pass the look-up and address judgement that let them be reached.
struct AvatarOptions {
  std::string person_base{kPersonPictureBase};
  std::string logo_base{kSiteIconBase};
  // Empty: the system's resolver, net::private_address and the built-in trust roots.
  net::Resolver* resolver = nullptr;
  std::function<bool(const net::IpAddress&)> is_private{};
  tls::Options tls{};
  // How long the head of an answer, and then each piece of its body, may take.
  std::chrono::milliseconds wait{std::chrono::seconds(8)};
};

class AvatarService {
 public:
  static constexpr std::ptrdiff_t kPermits = 4;

  explicit AvatarService(AvatarOptions options = {}) : options_(std::move(options)) {}
  AvatarService(const AvatarService&) = delete;
  AvatarService& operator=(const AvatarService&) = delete;

  const AvatarOptions& options() const { return options_; }
  // Downloads running at once, across every caller; a download holds one.
  std::counting_semaphore<kPermits>& permits() { return permits_; }

 private:
  const AvatarOptions options_;
  std::counting_semaphore<kPermits> permits_{kPermits};
};

}  // namespace velmio
