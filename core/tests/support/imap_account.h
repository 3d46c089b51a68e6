// Opening an IMAP session for a test's stored account: its endpoint and its credential with the
// given secret, the way the engine's connector builds them (without the connector's provider rule,
// which its own tests cover).
#pragma once

#include <memory>
#include <string_view>

#include "imap/connection.h"
#include "model/credential.h"

namespace velmio::testing {

inline Result<ImapConnection> connect_as(const Account& account, std::string_view secret, bool check_address,
                                         const ImapOptions& options = {}) {
  return ImapConnection::connect(imap::endpoint_of(account), credential_for(account, secret), check_address, options);
}

inline Result<ImapConnection> open_session_as(std::unique_ptr<net::Stream> stream, const Account& account,
                                              std::string_view secret, const ImapOptions& options = {}) {
  return ImapConnection::open_session(std::move(stream), credential_for(account, secret), options);
}

}  // namespace velmio::testing
