/*
 * Builds the two fetch functions, for the feed and for packages, each holding its own HTTP client
 * with its own time and size limits. An address has to pass allowed_address before each request;
 * the package function repeats that test for every redirect target, while the feed function hands
 * a redirect back as the answer. No value comes back when the client could not be made, the
 * address is refused or the exchange fails.
 */
#include "updates/download.h"

#include "net/http.h"

namespace velmio::updates {

namespace {

std::optional<Fetched> one_exchange(const http::Client& client, const std::string& url) {
  http::Request request;
  request.url = url;
  // Any status, 404 included, counts as an answer; no value means the exchange itself failed.
  auto response = client.send(request);
  if (!response) return std::nullopt;
  return Fetched{response->status, std::move(response->body)};
}

std::shared_ptr<const http::Client> client_for(std::chrono::milliseconds limit, std::size_t max_bytes,
                                               const tls::Options& tls) {
  http::ClientOptions options;
  options.time_limit = limit;
  // Redirects come back as plain answers, so package_fetcher can test each target before asking
  // it.
  options.max_redirects = 0;
  options.max_body_bytes = max_bytes;
  options.tls = tls;
  auto client = http::Client::make(std::move(options));
  if (!client) return nullptr;
  return std::make_shared<const http::Client>(std::move(*client));
}

}  // namespace

bool allowed_address(std::string_view url, bool allow_loopback_http) {
  // The scheme alone is 8 characters, so an address with nothing after it is refused.
  if (url.starts_with("https://")) return url.size() > 8;
  if (!allow_loopback_http) return false;
  constexpr std::string_view kLoopback[] = {"http://127.0.0.1:", "http://127.0.0.1/"};
  for (const auto prefix : kLoopback) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

Fetch feed_fetcher(const DownloadRules& rules) {
  auto client = client_for(rules.feed_limit, rules.feed_max_bytes, rules.tls);
  const bool loopback = rules.allow_loopback_http;
  return [client, loopback](const std::string& url) -> std::optional<Fetched> {
    if (!client || !allowed_address(url, loopback)) return std::nullopt;
    return one_exchange(*client, url);
  };
}

Fetch package_fetcher(const DownloadRules& rules) {
  auto client = client_for(rules.package_limit, rules.package_max_bytes, rules.tls);
  const bool loopback = rules.allow_loopback_http;
  const int hops = rules.package_redirects;
  return [client, loopback, hops](const std::string& first) -> std::optional<Fetched> {
    if (!client) return std::nullopt;
    std::string url = first;
    // Hop 0 is the first address, so 3 redirects allow 4 requests; a redirect in the fourth answer
    // ends the loop with no value.
    for (int hop = 0; hop <= hops; ++hop) {
      if (!allowed_address(url, loopback)) return std::nullopt;
      http::Request request;
      request.url = url;
      auto response = client->send(request);
      if (!response) return std::nullopt;
      const bool redirect = response->status == 301 || response->status == 302 || response->status == 303 ||
                            response->status == 307 || response->status == 308;
      if (!redirect) return Fetched{response->status, std::move(response->body)};
      const auto location = response->header("Location");
      // Only whole addresses: a relative one would need the base's parts, and mirrors give whole ones.
      if (!location) return std::nullopt;
      url = std::string(*location);
    }
    return std::nullopt;  // too many hops
  };
}

}  // namespace velmio::updates
