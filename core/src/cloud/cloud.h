// The account-server client: where the maker's account server is and how it is reached. What is
// here is what the cloud AI service needs; the service account grows the rest on top of it.
//
// A CloudClient is fixed once made and may be used from any threads at once.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http.h"

namespace velmio {

struct CloudClient {
  // The server's base address without a trailing slash; a path ("/paid/ask") is appended to it.
  std::string base;
  // The program's TLS rules, no redirects followed, and the client's limit for each whole
  // exchange, from sending the request until the last byte of the answer.
  http::Client http;

  // A client for `base` whose exchanges each end within `limit`. Refused (CoreError::Invalid) for
  // an address with a backslash, a user name or a password, or one that is not https; plain http
  // is allowed only to a loopback address literal (a server on this machine). `tls` adds trust
  // anchors (tests).
  [[nodiscard]] static Result<CloudClient> with_timeout(std::string_view base, std::chrono::milliseconds limit,
                                                        const tls::Options& tls = {});
};

namespace cloud {

// The time limit of the account server's calls, and the longer one of the cloud AI service.
inline constexpr std::chrono::seconds kTimeLimit{20};
inline constexpr std::chrono::seconds kAiTimeLimit{90};

// CoreError::Cloud "offline": the account server could not be reached, or what it answered could
// not be read.
CoreError unreachable();

}  // namespace cloud
}  // namespace velmio
