// The crash test's child: runs one full "sync_account" over an on-disk store and prints the
// answer. The test kills it (SIGKILL) part-way through and checks what the store kept.
//
// Usage: engine_sync_crash_helper <store path> <account id> [COMMAND ARGS_JSON COUNT]; the
// account's password is the first line of standard input (kept off the command line). With a
// command it runs that command COUNT times instead of the sync (the many-programs test's writer)
// and prints each answer, or its error, on a line.
#include <iostream>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "secrets/secrets.h"
#include "store/store.h"
#include "support/memory_secret_store.h"

int main(int argc, char** argv) {
  using namespace velmio;
  if (argc != 3 && argc != 6) {
    std::cerr << "usage: engine_sync_crash_helper <store path> <account id> [COMMAND ARGS_JSON COUNT]\n";
    return 2;
  }
  std::string password;
  std::getline(std::cin, password);
  const std::int64_t account_id = std::stoll(argv[2]);

  auto store = Store::open(argv[1]);
  if (!store) {
    std::cerr << store.error().message() << "\n";
    return 1;
  }
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  if (!secrets->set(secrets::account_secret(account_id), password)) return 1;
  Engine engine(std::move(*store), secrets);
  if (argc == 6) {
    bool all_done = true;
    for (int i = 0, count = std::stoi(argv[5]); i < count; ++i) {
      auto answer = engine.call(argv[3], Json::parse(argv[4]));
      all_done = all_done && answer.has_value();
      std::cout << (answer ? answer->dump() : answer.error().message()) << std::endl;
    }
    return all_done ? 0 : 1;
  }
  auto answer = engine.call("sync_account", Json{{"account_id", account_id}});
  if (!answer) {
    std::cerr << answer.error().message() << "\n";
    return 1;
  }
  std::cout << answer->dump() << std::endl;
  return 0;
}
