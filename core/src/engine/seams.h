// What a test may put in place of the engine's real parts and its outside world: how a mailbox
// is reached, what time it is, how long a server search may take, the new-mail pipeline's steps
// and the command table. Given at
// construction; every member left empty means the real thing, and the program passes an empty
// record.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "engine/commands.h"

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
