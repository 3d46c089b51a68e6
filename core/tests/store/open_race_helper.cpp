// The many-programs test's child: opens a store the way the app does and adds one account with its
// password, as adding an account does once the server took the login; or, in look mode, only
// reads it, as a command-line read does.
//
// Usage: store_open_race_helper protected|plain|look <store path> <keyring service> <email>; the
// password is the first line of standard input, which also holds the child until the test lets
// every child go at once. Prints the new account's id, or in look mode what the opening found,
// the schema version and the number of accounts ("as-it-was 49 2"); errors go to standard error
// (exit 1).
#include <iostream>
#include <string>

#include "secrets/secrets.h"
#include "store/accounts.h"
#include "store/store.h"

int main(int argc, char** argv) {
  using namespace velmio;
  if (argc != 5) {
    std::cerr << "usage: store_open_race_helper protected|plain <store path> <service> <email>\n";
    return 2;
  }
  const std::string mode = argv[1];
  std::string password;
  std::getline(std::cin, password);
  KeychainStore secrets(argv[3]);
  if (mode == "look") {
    auto opened = Store::open_protected(argv[2], secrets);
    if (!opened) {
      std::cerr << opened.error().debug() << "\n";
      return 1;
    }
    const auto& o = opened->opening.value;
    const char* found = std::holds_alternative<Opening::AsItWas>(o)        ? "as-it-was"
                        : std::holds_alternative<Opening::EncryptedNow>(o) ? "encrypted-now"
                                                                           : "otherwise";
    auto version = opened->store.reading_db()->scalar<std::int64_t>("PRAGMA user_version");
    auto accounts = store::list_accounts(opened->store);
    if (!version || !accounts) {
      std::cerr << (version ? accounts.error() : version.error()).debug() << "\n";
      return 1;
    }
    std::cout << found << " " << *version << " " << accounts->size() << std::endl;
    return 0;
  }
  auto store = [&]() -> Result<Store> {
    if (mode == "plain") return Store::open(argv[2]);
    auto opened = Store::open_protected(argv[2], secrets);
    if (!opened) return fail(opened.error());
    if (!std::holds_alternative<Opening::AsItWas>(opened->opening.value)) {
      return fail(CoreError::invalid("opened otherwise than as it was"));
    }
    return std::move(opened->store);
  }();
  if (!store) {
    std::cerr << store.error().debug() << "\n";
    return 1;
  }
  auto account = store::insert_account(*store, argv[4], "Me", "127.0.0.1", 143, Security::Plain, argv[4]);
  if (!account) {
    std::cerr << account.error().debug() << "\n";
    return 1;
  }
  if (auto kept = secrets.set(secrets::account_secret(account->id), password); !kept) {
    std::cerr << kept.error().message() << "\n";
    return 1;
  }
  std::cout << account->id << std::endl;
  return 0;
}
