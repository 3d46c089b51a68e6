// A second program on a test's data folder, for the tests of sending once: it opens the store
// file beside the test's own engine, waits for the account's password on standard input (the
// test's signal to start, so several children begin together), runs one engine command and
// prints its answer, or the error as {"code", "message"}, as one line of JSON.
//
//   send_child DATA_DIR ACCOUNT_ID COMMAND ARGS_JSON
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "store/store.h"
#include "support/memory_secret_store.h"
#include "sync/limits.h"

int main(int argc, char** argv) {
  using namespace velmio;
  if (argc != 5) {
    std::fprintf(stderr, "usage: send_child DATA_DIR ACCOUNT_ID COMMAND ARGS_JSON\n");
    return 2;
  }
  const std::filesystem::path data_dir = argv[1];
  const std::int64_t account_id = std::stoll(argv[2]);
  auto args = Json::parse(argv[4], nullptr, false);
  std::string password;
  if (!std::getline(std::cin, password)) return 2;

  auto store = Store::open(data_dir / "mail.db");
  if (!store) {
    std::fprintf(stderr, "open: %s\n", store.error().message().c_str());
    return 1;
  }
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  (void)secrets->set(secrets::account_secret(account_id), password);
  Host host;
  host.data_dir = data_dir;
  Engine engine(std::move(*store), secrets, std::move(host), sync::Limits{});
  engine.with_sent_copy_pause_for_testing(std::chrono::milliseconds(50));
  auto answer = engine.call(argv[3], args);
  const std::string line = answer ? answer->dump() : answer.error().to_json_text();
  std::printf("%s\n", line.c_str());
  return 0;
}
