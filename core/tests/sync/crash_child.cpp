// The child of the crash test: one account pass (folders, first looks, back-fill of headers and
// bodies) into a store file, as the engine runs it, so the test can kill it anywhere.
//
//   sync_crash_child STORE PORT USER PASSWORD
//
// Exits 0 when the pass finished with nothing more to download, 2 when it stopped early (run it
// again), 1 on an error.
#include <cstdio>
#include <string>

#include "imap/connection.h"
#include "model/credential.h"
#include "store/accounts.h"
#include "store/store.h"
#include "support/imap_account.h"
#include "sync/pass.h"

namespace {

using namespace velmio;

int run(const std::string& path, std::uint16_t port, const std::string& user, const std::string& password) {
  auto store = Store::open(path);
  if (!store) {
    std::fprintf(stderr, "open: %s\n", store.error().message().c_str());
    return 1;
  }
  auto accounts = store::list_accounts(*store);
  if (!accounts) return 1;
  Account account;
  if (accounts->empty()) {
    auto added = store::insert_account(*store, user + "@example.test", "Me", "127.0.0.1", port, Security::Plain, user);
    if (!added) return 1;
    account = *added;
  } else {
    account = accounts->front();
  }
  // Small first looks and chunks: every kind of step (first-look headers, folder bodies, older
  // headers, back-filled bodies) spans many commits.
  sync::Limits limits;
  limits.first_look_other = 300;
  limits.header_chunk = 100;
  limits.backfill_chunk = 100;
  limits.backfill_secs = 600;
  const pgp::Ring ring;
  auto stats = sync::account_pass(
      *store, account, limits, ring, [&] { return testing::connect_as(account, password, false); },
      [] { return std::chrono::steady_clock::now(); });
  if (!stats) {
    std::fprintf(stderr, "sync: %s\n", stats.error().message().c_str());
    return 1;
  }
  for (const auto& e : stats->errors) std::fprintf(stderr, "sync: %s\n", e.c_str());
  return stats->more_to_download ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: sync_crash_child STORE PORT USER PASSWORD\n");
    return 1;
  }
  return run(argv[1], static_cast<std::uint16_t>(std::stoul(argv[2])), argv[3], argv[4]);
}
