// The fake account server's mail: each sign-in code it sends, APPENDed as the code mail
// (sign_in_code_mail) to the INBOX of a user of the tests' Dovecot, as a real server's mail would
// arrive there. For FakeAccountServer::on_code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace velmio::testing {

// Signs in to 127.0.0.1:`port` (plain IMAP) as `user` with `password` for each code and APPENDs
// the mail; a failure is written to standard error and otherwise ignored (the test then finds no
// code, and says so).
std::function<void(const std::string& email, const std::string& code)> imap_code_mailer(std::uint16_t port,
                                                                                       std::string user,
                                                                                       std::string password);

}  // namespace velmio::testing
