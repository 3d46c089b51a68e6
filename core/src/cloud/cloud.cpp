#include "cloud/cloud.h"

#include <utility>

#include "ai/clients.h"

namespace velmio {

Result<CloudClient> CloudClient::with_timeout(std::string_view base, std::chrono::milliseconds limit,
                                              const tls::Options& tls) {
  // The session token goes to this address: only over TLS, or to this machine. The address is not
  // repeated in the error, since a refused one may hold a password.
  if (!ai::base_allowed(base)) {
    return fail(CoreError::invalid("The account server's address must start with https:// and hold no user name."));
  }
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  http::ClientOptions options;
  options.time_limit = limit;
  options.max_redirects = 0;
  options.tls = tls;
  auto client = http::Client::make(std::move(options));
  if (!client) return fail(client.error());
  return CloudClient{std::string(base), std::move(*client)};
}

namespace cloud {

CoreError unreachable() {
  return CoreError::cloud("offline", "Could not reach the account server. Check your internet connection.");
}

}  // namespace cloud
}  // namespace velmio
