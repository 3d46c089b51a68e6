// The feed and package requests through the core's HTTP client (built-in roots, TLS 1.2 or 1.3).
#pragma once

#include <chrono>
#include <cstddef>

#include "net/tls.h"
#include "updates/check.h"

namespace velmio::updates {

struct DownloadRules {
  // A feed is a few hundred bytes from a server that answers at once.
  std::chrono::milliseconds feed_limit{std::chrono::seconds(30)};
  std::size_t feed_max_bytes = std::size_t{1} << 20;
  // A package of tens of megabytes on a slow line; held whole in memory until it is installed, so
  // capped: a bigger one is a failed download, not an exhausted machine.
  std::chrono::milliseconds package_limit{std::chrono::minutes(10)};
  std::size_t package_max_bytes = std::size_t{512} << 20;
  // Download hosts hand packages on to a mirror; a few hops are enough, and each must stay https.
  int package_redirects = 3;
  bool allow_loopback_http = false;  // test builds: a feed served plainly on 127.0.0.1
  tls::Options tls{};
};

// No redirect followed: the feed is read from its one address.
Fetch feed_fetcher(const DownloadRules& rules);
// Redirects followed by hand, https only (http only to loopback where the rules allow it).
Fetch package_fetcher(const DownloadRules& rules);

// Whether an address may be asked: https, or http to 127.0.0.1 where allowed.
bool allowed_address(std::string_view url, bool allow_loopback_http);

}  // namespace velmio::updates
