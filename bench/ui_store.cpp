// The store the window benchmark opens, and its key in the keyring of the run.
//
//   bench_ui_store build --out DIR --messages N [--closed-port PORT]
//       Writes DIR/mail.db (the generated encrypted store of N messages in three accounts, every
//       change checkpointed into the main file), DIR/key (its key) and DIR/info.json (the accounts,
//       their inbox folder ids, the message count and the conversations in All Inbox). The
//       accounts' servers point at 127.0.0.1:PORT (1 by default), a port nothing listens on, so a
//       background sync fails at once and quietly. When DIR/info.json already describes a store of
//       N messages of this layout, nothing is done (the store is reused).
//   bench_ui_store put-key DIR DATA_DIR
//       Puts DIR/key into the Secret Service of this session as the app keeps the store key of the
//       data folder DATA_DIR.
//
// The runs copy DIR/mail.db into a fresh data folder each time: the store here stays pristine.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "store_generator.h"
#include "host/folders.h"
#include "secrets/secrets.h"
#include "store/lists.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Raised when the generated layout changes, so an older store is built again.
constexpr int kLayout = 1;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool write_file(const fs::path& path, const std::string& text, fs::perms perms) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::permissions(path, perms, ec);
  return !ec;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "bench_ui_store: %s\n", what.c_str());
  return 1;
}

bool reusable(const fs::path& out, std::int64_t messages, int port) {
  if (!fs::exists(out / "mail.db") || !fs::exists(out / "key")) return false;
  const auto info = Json::parse(read_file(out / "info.json"), nullptr, false);
  return info.is_object() && info.value("layout", 0) == kLayout && info.value("messages", std::int64_t{0}) == messages &&
         info.value("closed_port", 0) == port;
}

int build(const fs::path& out, std::int64_t messages, int port) {
  if (reusable(out, messages, port)) {
    std::printf("%s\n", read_file(out / "info.json").c_str());
    return 0;
  }
  fs::create_directories(out);
  for (const char* name : {"mail.db", "mail.db-wal", "mail.db-shm", "info.json", "key"}) fs::remove(out / name);

  velmio::bench::GeneratedStore g;
  velmio::bench::generate_store(g, messages);
  Json info = Json::object();
  {
    auto conn = g.store->db();
    // As an added account has them: a sync id (here derived from the id, so the store stays the same
    // bytes for a size) and its servers, here the closed port.
    if (auto r = conn->execute(
            "UPDATE accounts SET imap_host = '127.0.0.1', imap_port = ?1, security = 'plain', "
            "sync_id = printf('%032x', id)",
            port);
        !r)
      return fail(r.error().message());
    if (!conn->exec("PRAGMA wal_checkpoint(TRUNCATE)")) return fail("the checkpoint failed");
  }
  // Every conversation of All Inbox: the thread list can scroll through at most these.
  auto all = velmio::store::list_all_filtered(*g.store, "inbox", 10'000'000, 0, true, std::nullopt, false);
  if (!all) return fail(all.error().message());
  info["layout"] = kLayout;
  info["messages"] = g.messages;
  info["closed_port"] = port;
  info["inboxes"] = g.inboxes;
  info["all_inbox_threads"] = static_cast<std::int64_t>(all->size());
  info["insert_seconds"] = g.insert_seconds;
  g.store.reset();

  std::error_code ec;
  fs::copy_file(g.dir / "mail.db", out / "mail.db", fs::copy_options::overwrite_existing, ec);
  if (ec) return fail("copying the store: " + ec.message());
  if (!write_file(out / "key", std::string(64, 'a'), fs::perms::owner_read | fs::perms::owner_write))
    return fail("writing the key");
  // info.json last: its presence says the store is complete.
  if (!write_file(out / "info.json", info.dump(), fs::perms::owner_read | fs::perms::owner_write))
    return fail("writing info.json");
  std::printf("%s\n", info.dump().c_str());
  return 0;
}

// Saves the key of the store in `dir` as the secret of the data folder `data_dir`.
int put_key(const fs::path& dir, const fs::path& data_dir) {
  std::string key = read_file(dir / "key");
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  if (!velmio::store::is_valid_key(key)) return fail("no valid key in " + (dir / "key").string());
  if (auto r = velmio::host::folder_secrets(data_dir)->set(velmio::store::kKeySecret, key); !r)
    return fail(r.error().message());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage =
      "usage: bench_ui_store build --out DIR --messages N [--closed-port PORT] | put-key DIR DATA_DIR";
  if (argc == 4 && std::strcmp(argv[1], "put-key") == 0) return put_key(argv[2], argv[3]);
  if (argc < 2 || std::strcmp(argv[1], "build") != 0) return fail(usage);
  fs::path out;
  std::int64_t messages = 0;
  int port = 1;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--out") out = argv[i + 1];
    else if (flag == "--messages") messages = std::atoll(argv[i + 1]);
    else if (flag == "--closed-port") port = std::atoi(argv[i + 1]);
    else return fail(usage);
  }
  if (out.empty() || messages <= 0 || port <= 0 || port > 65535 || argc % 2 != 0) return fail(usage);
  return build(out, messages, port);
}
