// What a test may put in place of the engine's real parts and its outside world: how a mailbox
// and an outgoing server are reached, what time it is, how long a server search may take, the new-mail pipeline's steps
// and the command table. Given at
// construction; every member left empty means the real thing, and the program passes an empty
// record.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/commands.h"
#include "smtp/smtp.h"

namespace velmio {

class ImapConnection;
class NewMailPipeline;
struct Account;

struct Seams {
  // Reads an account's secret the way the engine does: the password, or a cached or renewed
  // access token (or the secret a caller already holds, such as a password being tried).
  using Secret = std::function<Result<std::string>()>;
  // Opens the account's mailbox in place of the real connection and its server rules (so a
  // provider account can reach a local server). A seam that signs in reads `secret`; one that
  // stands in for the token source as well need not.
  using Connect = std::function<Result<ImapConnection>(const Account& account, const Secret& secret)>;
  Connect connect{};
  // How sending reaches an outgoing server in place of the real rules (so a provider account can
  // reach a local server): which hosts may receive the account's secret (empty: only its
  // provider's own servers, for a provider account), the SMTP client's options (a test's CA), and
  // the servers tried for an account without one (empty: the provider directory's).
  struct SmtpRoute {
    std::function<Result<void>(const Account& account, std::string_view host)> server_rule{};
    smtp::Options options{};
    std::function<std::vector<smtp::Server>(const Account& account)> candidates{};
  };
  std::optional<SmtpRoute> smtp{};
  // The engine's wall clock: token lifetimes, and the back-fill's budget, which counts the time
  // this clock says has passed. Empty: the system's clocks.
  std::function<std::chrono::system_clock::time_point()> clock{};
  // How long a search on the mail servers gives each account; zero: the program's limit.
  std::chrono::milliseconds server_search_budget{0};
  // The new-mail pipeline's steps; null: the real ones.
  std::shared_ptr<NewMailPipeline> pipeline = nullptr;
  // The command table; empty: the program's table (to run rows the program does not have).
  std::span<const CommandRow> commands = {};
};

}  // namespace velmio
