// Sign in with Google: the OAuth authorization-code flow with PKCE in the system browser, the
// redirect received on a one-time loopback listener (signin::Listener and its reading rules), and
// the code handed with the verifier and the nonce to the account server, which exchanges it with
// Google and answers with a session. The program never sees a Google token.
//
//   google_sign_in
//     1. the sign-in cancel signal raised (a browser sign-in still waiting ends as cancelled);
//     2. GET /auth/options: no client id is "google_off"; no UrlOpener: "This app can't open a
//        browser.";
//     3. a listener on 127.0.0.1:0; a fresh verifier (random_hex 32), S256 challenge, state and
//        nonce (random_hex 16); redirect "http://127.0.0.1:<port>/callback";
//     4. the authorization address with client_id, redirect_uri, response_type, scope, state,
//        nonce, code_challenge, code_challenge_method, prompt (in that order) opened;
//     5. the redirect waited for (the sign-in service's wait, 300 s), raced with the cancel
//        signal: "cancelled", "google_timeout";
//     6. POST /auth/google {"code", "code_verifier", "commitment", "device_name", "nonce",
//        "redirect_uri", "returns"}; the GoogleReply's address and session to begin_session.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/read.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::joining {

// GET /auth/options: the Google client id, or none (missing or null) when Google sign-in is not
// offered.
struct ServerOptions {
  std::optional<std::string> google_client_id;
};
const std::array<rd::Field<ServerOptions>, 1>& record_fields(ServerOptions*);
inline std::string_view record_name(ServerOptions*) { return "ServerOptions"; }

// The server's Google client id (GET /auth/options, no session); none when it offers none.
[[nodiscard]] Result<std::optional<std::string>> google_client_id(const Services& s);

// Whether Sign in with Google can be offered: a client id and a way to open the browser.
// Every error reads as false.
bool google_offered(const Services& s);

[[nodiscard]] Result<Json> google_sign_in(const Services& s);

}  // namespace velmio::joining
