// What a test may put in place of the engine's real parts and its outside world: how a mailbox
// and an outgoing server are reached, what time it is and in which zone, how long a server search
// may take (services/outside.h), the new-mail pipeline's steps, the command table and the AI back
// ends. Given at construction; every member left empty means the real thing, and the program
// passes an empty record.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/commands.h"
#include "services/avatar_service.h"
#include "services/outside.h"

namespace velmio {

class NewMailPipeline;
class ScriptedModel;

struct Seams {
  using Secret = SecretReader;
  using Connect = MailboxConnector;
  using SmtpRoute = velmio::SmtpRoute;
  Connect connect{};
  std::optional<SmtpRoute> smtp{};
  std::function<std::chrono::system_clock::time_point()> clock{};
  std::chrono::milliseconds server_search_budget{0};
  // Where signature keys are looked up; empty: the system's DNS configuration.
  std::string dns_servers{};
  // The signature checker to start; empty: velmio-dkim beside the running program.
  std::string signature_program{};
  // The new-mail pipeline's steps; null: the real ones.
  std::shared_ptr<NewMailPipeline> pipeline = nullptr;
  // The command table; empty: the program's table (to run rows the program does not have).
  std::span<const CommandRow> commands = {};
  // The sender pictures' services and how they are reached; the defaults are the program's.
  AvatarOptions avatars{};
  // How a mailing list's one-click address is checked and reached; empty: the program's rules.
  WebGuard one_click{};
  // The local time zone by name ("Europe/Berlin"); empty: this computer's.
  std::string local_zone{};
  // A scripted model answering every AI request instead of the back ends; null: the real ones.
  std::shared_ptr<ScriptedModel> scripted_ai = nullptr;

  // The stand-ins of the outside world among them.
  StandIns stand_ins() const {
    return StandIns{connect, smtp, clock, server_search_budget, dns_servers, signature_program, one_click, local_zone};
  }
};

}  // namespace velmio
