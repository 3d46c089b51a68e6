/*
 * Carries a browser sign-in from the server's options to an open session. The client id is asked
 * of the server on each call and not kept, so offering the button and pressing it each cost a
 * request. The sign-in itself is one straight run: the client id, the opener and the listener are
 * settled before the browser opens, then comes a single wait for the redirect, then a single POST
 * whose reply goes to begin_session. An error at any step ends the run and is returned as it came.
 */
#include "joining/google.h"

#include <chrono>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "identity/account_server.h"
#include "identity/link_keys.h"
#include "joining/session.h"
#include "net/net.h"
#include "services/host.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "signin/redirect.h"
#include "signin/signin.h"

namespace velmio::joining {
namespace {

CoreError google_off() {
  return CoreError::cloud("google_off", "Sign in with Google isn't available yet. Use your email instead.");
}

CoreError google_timeout() {
  return CoreError::cloud("google_timeout", "Google sign-in took too long. Please try again.");
}

}  // namespace

const std::array<rd::Field<ServerOptions>, 1>& record_fields(ServerOptions*) {
  static const std::array f{
      rd::field<&ServerOptions::google_client_id>("google_client_id", rd::Presence::OptionalDefaulted)};
  return f;
}

Result<std::optional<std::string>> google_client_id(const Services& s) {
  auto client = identity::account_server(s);
  if (!client) return fail(client.error());
  auto options = (*client)->send<ServerOptions>("GET", "/auth/options", nullptr, nullptr);
  if (!options) return fail(options.error());
  return std::move(options->google_client_id);
}

// The opener is tested first, so a host without one costs no request. `id &&` tests for a failed
// request before the optional inside is looked at.
bool google_offered(const Services& s) {
  if (!s.host.url_opener) return false;
  auto id = google_client_id(s);
  return id && id->has_value();
}

Result<Json> google_sign_in(const Services& s) {
  // Only one browser sign-in can usefully wait: a new one ends those already waiting.
  s.sign_in.cancel().raise();

  auto client_id = google_client_id(s);
  if (!client_id) return fail(client_id.error());
  // The Result was tested above for a failed request; this tests the optional inside it, for a
  // server that answered without an id.
  if (!*client_id) return fail(google_off());
  if (!s.host.url_opener) return fail(CoreError::invalid("This app can't open a browser."));

  auto listener = signin::Listener::open();
  if (!listener) return fail(listener.error());
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback";

  // 32 random bytes make 64 hex characters, within PKCE's 43 to 128. The browser address carries
  // only the challenge; the verifier itself first leaves in the POST.
  const std::string verifier = crypto::random_hex(32);
  const std::string state = crypto::random_hex(16);
  const std::string nonce = crypto::random_hex(16);
  const std::string& authorize = s.sign_in.google_authorize_url();
  if (!net::web_host(authorize, true)) return fail(CoreError::invalid("Could not prepare the Google sign-in."));
  const std::vector<std::pair<std::string, std::string>> query{
      {"client_id", **client_id},
      {"redirect_uri", redirect_uri},
      {"response_type", "code"},
      {"scope", "openid email"},
      {"state", state},
      {"nonce", nonce},
      {"code_challenge", signin::pkce_challenge(verifier)},
      {"code_challenge_method", "S256"},
      {"prompt", "select_account"}};
  auto code = s.sign_in.browser_code(s.host.url_opener, *listener, authorize, query, state, "/callback", google_timeout());
  if (!code) return fail(code.error());

  // One set of keys must serve both sign_in_body and begin_session: a second make() would leave
  // this computer with other keys than the request spoke for.
  const auto keys = identity::LinkKeys::make();
  auto server = identity::account_server(s);
  if (!server) return fail(server.error());
  auto body = sign_in_body(s, keys);
  if (!body) return fail(body.error());
  (*body)["code"] = std::move(*code);
  (*body)["code_verifier"] = verifier;
  (*body)["nonce"] = nonce;
  (*body)["redirect_uri"] = redirect_uri;
  auto reply = (*server)->send<GoogleReply>("POST", "/auth/google", nullptr, &*body);
  if (!reply) return fail(reply.error());
  return begin_session(s, reply->email, reply->session(), keys);
}

}  // namespace velmio::joining
