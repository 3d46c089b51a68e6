/*
 * Builds a callback that opens a new IMAP connection for each code, appends one mail and logs out,
 * so calls share no connection.
 */
#include "support/code_mailer.h"

#include <cstdio>
#include <utility>

#include "imap/connection.h"
#include "model/credential.h"
#include "support/fake_account_server.h"

namespace velmio::testing {

std::function<void(const std::string&, const std::string&)> imap_code_mailer(std::uint16_t port, std::string user,
                                                                           std::string password) {
  // The callback owns its captures, so it can outlive this call; they are const inside it and
  // copied into each credential, which lets it run again for the next code.
  return [port, user = std::move(user), password = std::move(password)](const std::string& email, const std::string& code) {
    const imap::Endpoint endpoint{"127.0.0.1", port, Security::Plain};
    auto conn = ImapConnection::connect(endpoint, Credential{email, user, password, Credential::Kind::Password}, false);
    if (!conn) {
      std::fprintf(stderr, "code mailer: %s\n", conn.error().message().c_str());
      return;
    }
    // A failed append doesn't return early: the session is open by now, and control must still
    // reach the logout.
    if (auto done = conn->append("Delivering", "INBOX", sign_in_code_mail(email, code)); !done) {
      std::fprintf(stderr, "code mailer: %s\n", done.error().message().c_str());
    }
    // The cast gives the connection up as an rvalue, so this stays its last use.
    std::move(*conn).logout();
  };
}

}  // namespace velmio::testing
