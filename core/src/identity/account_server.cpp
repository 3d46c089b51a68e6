#include "identity/account_server.h"

#include "identity/identity.h"
#include "identity/wipe.h"
#include "services/ai_service.h"
#include "services/services.h"

namespace velmio::identity {

Result<const CloudClient*> account_server(const Services& s) {
  const CloudClient* client = s.ai.cloud();
  if (client == nullptr) return fail(CoreError::invalid("No account server is set up."));
  return client;
}

Result<bool> is_ready(const Services& s) { return is_ready(s.store, s.ai.cloud()); }

Result<rd::StrictDoc> signed_exchange(const Services& s, std::string_view method, std::string_view path,
                                      std::optional<std::int64_t> team_id, const Json* body,
                                      std::optional<std::chrono::milliseconds> limit) {
  auto client = account_server(s);
  if (!client) return fail(client.error());
  auto session = token(s.secrets);
  if (!session) return fail(session.error());
  auto answer = (*client)->exchange(method, path, &*session, team_id, body, limit);
  if (!answer && answer.error().kind() == CoreError::Kind::Cloud && answer.error().code() == "session_revoked") {
    // Only a revoked session this computer still holds wipes it: a request that went out just
    // before a sign-out comes back revoked too, and must not erase the remembered computer the
    // sign-out has just kept (nor a later session of a new sign-in).
    auto held = token(s.secrets);
    if (held && *held == *session) {
      if (auto wiped = wipe_local(s); !wiped) return fail(wiped.error());
    }
  }
  return answer;
}

CloudClient::FirstAnswer signed_exchange_first(const Services& s, std::span<const CloudClient::Call> calls) {
  auto client = account_server(s);
  if (!client) return {0, fail(client.error())};
  auto session = token(s.secrets);
  if (!session) return {0, fail(session.error())};
  auto first = (*client)->exchange_first(calls, &*session);
  const auto& answer = first.answer;
  if (!answer && answer.error().kind() == CoreError::Kind::Cloud && answer.error().code() == "session_revoked") {
    if (auto wiped = wipe_local(s); !wiped) first.answer = fail(wiped.error());
  }
  return first;
}

}  // namespace velmio::identity
