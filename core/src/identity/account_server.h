// The signed-in form of the account-server client: the way every service-account and team request
// made with this computer's session goes out, and the one answer that signs this computer out.
//
//   cloud_send_for_team (method, path, team or none, body or none)
//     1. no account server set up: CoreError::Invalid "No account server is set up.", before the
//        token is read (nobody is sent to a sign-in that cannot work);
//     2. the session token (identity::token): without one CoreError::Cloud "signed_out", and
//        nothing is sent;
//     3. the request with the token and the team (CloudClient::exchange);
//     4. a CoreError::Cloud "session_revoked" answer (the server has signed this computer out)
//        runs wipe_local before the error is returned, when the session token held now is still
//        the one sent (a sign-out or a new sign-in in the meantime wipes nothing); when the wipe
//        fails its error is returned instead. No other code and no status wipes anything.
// The sign-in requests under /auth/ have no session yet: they go through CloudClient::send with
// no token, and a "session_revoked" there wipes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "cloud/cloud.h"
#include "model/read.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::identity {

// The engine's account-server client (20-second limit), or CoreError::Invalid "No account server
// is set up." when the engine was built without one.
[[nodiscard]] Result<const CloudClient*> account_server(const Services& s);

// Whether this computer is linked and in step (is_ready over the engine's account server).
[[nodiscard]] Result<bool> is_ready(const Services& s);

// Steps 1 to 4 above, the answer's value left unread. `limit`, when shorter than the client's,
// bounds the whole exchange (the sending claim of a team reply allows 5 s).
[[nodiscard]] Result<rd::StrictDoc> signed_exchange(const Services& s, std::string_view method, std::string_view path,
                                                    std::optional<std::int64_t> team_id, const Json* body,
                                                    std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Steps 1 to 4 for several requests sent at once (CloudClient::exchange_first): the first answer
// to come, with its place in the list; the others are abandoned unanswered. A failure before
// anything is sent is the answer of place 0.
[[nodiscard]] CloudClient::FirstAnswer signed_exchange_first(const Services& s,
                                                             std::span<const CloudClient::Call> calls);

// signed_exchange with the answer read as the reply record T (cloud::decode); a 2xx value that
// does not fit is cloud::unreachable.
template <class T = Json>
[[nodiscard]] Result<T> cloud_send_for_team(const Services& s, std::string_view method, std::string_view path,
                                            std::optional<std::int64_t> team_id, const Json* body,
                                            std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  auto answer = signed_exchange(s, method, path, team_id, body, limit);
  if (!answer) return fail(answer.error());
  auto reply = cloud::decode<T>(*answer);
  if (!reply) return fail(cloud::unreachable());
  return std::move(*reply);
}

// The same for the requests of no team.
template <class T = Json>
[[nodiscard]] Result<T> cloud_send(const Services& s, std::string_view method, std::string_view path, const Json* body,
                                   std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  return cloud_send_for_team<T>(s, method, path, std::nullopt, body, limit);
}

}  // namespace velmio::identity
