// The follow-up crash test's child: runs one follow-up runner call over an on-disk store with the
// engine clock at the given second. The mailbox connection of the server reply check (made after
// the step's claim) never comes: the child prints "claimed" and waits there to be killed.
//
// Usage: engine_follow_ups_crash_helper <store path> <unix seconds>; the account's id and password
// are the first line of standard input ("<id> <password>", kept off the command line).
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/seams.h"
#include "followups/sequences.h"
#include "imap/connection.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "store/store.h"
#include "support/memory_secret_store.h"
#include "sync/limits.h"

int main(int argc, char** argv) {
  using namespace velmio;
  if (argc != 3) {
    std::cerr << "usage: engine_follow_ups_crash_helper <store path> <unix seconds>\n";
    return 2;
  }
  std::int64_t account_id = 0;
  std::string password;
  std::cin >> account_id >> password;
  const std::int64_t now = std::stoll(argv[2]);

  auto store = Store::open(argv[1]);
  if (!store) {
    std::cerr << store.error().message() << "\n";
    return 1;
  }
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  if (!secrets->set(secrets::account_secret(account_id), password)) return 1;
  Seams seams;
  seams.clock = [now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); };
  Seams::SmtpRoute route;
  route.server_rule = [](const Account&, std::string_view) { return Result<void>(); };
  seams.smtp = route;
  seams.connect = [](const Account&, const Seams::Secret&) -> Result<ImapConnection> {
    std::cout << "claimed" << std::endl;
    for (;;) ::pause();
  };
  Engine engine(std::move(*store), secrets, Host{}, sync::Limits{}, std::move(seams));
  auto sent = followups::sequences_tick(engine.services(), now);
  std::cout << (sent ? std::to_string(*sent) : sent.error().message()) << std::endl;
  return 0;
}
