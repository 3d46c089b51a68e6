// The crash test's child: runs one full "sync_account" over an on-disk store and prints the
// answer. The test kills it (SIGKILL) part-way through and checks what the store kept.
//
// Usage: engine_sync_crash_helper <store path> <account id>; the account's password is the first
// line of standard input (kept off the command line).
#include <iostream>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "support/memory_secret_store.h"
#include "secrets/secrets.h"

int main(int argc, char** argv) {
  using namespace velmio;
  if (argc != 3) {
    std::cerr << "usage: engine_sync_crash_helper <store path> <account id>\n";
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
  auto answer = engine.call("sync_account", Json{{"account_id", account_id}});
  if (!answer) {
    std::cerr << answer.error().message() << "\n";
    return 1;
  }
  std::cout << answer->dump() << std::endl;
  return 0;
}
