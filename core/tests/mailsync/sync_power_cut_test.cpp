// A power cut in the middle of commands against a real server: a sync pass through Engine::call
// against a throw-away Dovecot, then a setting saved, over the crash file system
// (support/crash_vfs.h), cut at writes and syncs spread over the whole run, three seeds each.
// After each cut the store opens and keeps its invariants, holds no message twice, holds the
// whole pass once the setting was answered (its sync carries the log before it), and the next
// pass completes the folder: mail whose writes the cut took back is fetched again, never skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "secrets/secrets.h"
#include "store/accounts.h"
#include "store/invariants.h"
#include "store/store.h"
#include "support/crash_vfs.h"
#include "support/dovecot_suite.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
namespace crash = testing::crash;
using testing::kKeyA;
using testing::TempDir;

constexpr int kMessages = 12;
constexpr int kCutPoints = 10;

class SyncPowerCut : public testing::DovecotSuite<SyncPowerCut> {
 public:
  static constexpr int kUsers = 1;

 protected:
  static void SetUpTestSuite() {
    DovecotSuite::SetUpTestSuite();
    crash::install();
  }
  void TearDown() override { crash::disarm(); }
};

std::string message(int i) {
  return "From: Bob <bob@example.org>\r\nTo: ann@example.test\r\nSubject: Report " + std::to_string(i) +
         "\r\nMessage-ID: <report-" + std::to_string(i) +
         "@example.org>\r\nDate: Sun, 13 Dec 2026 10:00:00 +0100\r\nContent-Type: text/plain\r\n\r\nThe figures for " +
         std::to_string(i) + ".\r\n";
}

// What the commands answered before the power went.
struct Answers {
  bool synced = false;
  bool saved = false;
};

struct Account {
  std::int64_t id = 0;
  std::string password;
};

Engine engine_on(Store store, const Account& account) {
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  EXPECT_TRUE(secrets->set(secrets::account_secret(account.id), account.password));
  return Engine(std::move(store), secrets);
}

bool pass_done(Engine& engine, const Account& account) {
  auto answer = engine.call("sync_account", Json{{"account_id", account.id}});
  return answer && (*answer)["errors"] == Json::array();
}

Answers run_commands(const fs::path& file, const Account& account) {
  Answers out;
  auto store = Store::open_with_key(file, kKeyA);
  if (!store) return out;
  Engine engine = engine_on(std::move(*store), account);
  out.synced = pass_done(engine, account);
  if (out.synced) out.saved = engine.call("set_setting", Json{{"key", "conversations"}, {"value", "off"}}).has_value();
  return out;
}

std::int64_t count(const Store& store, const std::string& sql) {
  auto n = store.db()->scalar<std::int64_t>(sql);
  return n ? *n : -1;
}

// What the store after the cut gets wrong; empty when it holds.
std::string check_after(const fs::path& file, const Account& account, const Answers& answered) {
  auto store = Store::open_with_key(file, kKeyA);
  if (!store) return "the store does not open: " + store.error().message();
  if (auto kept = store::check_invariants(*store); !kept) return "invariants: " + kept.error().message();
  const std::string inbox =
      "SELECT count(*) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.role = 'inbox'";
  const std::string twice =
      "SELECT count(*) FROM (SELECT 1 FROM messages GROUP BY folder_id, rfc_id HAVING count(*) > 1)";
  if (count(*store, twice) != 0) return "a message is there twice";
  if (answered.saved) {
    if (count(*store, "SELECT count(*) FROM settings WHERE key = 'conversations' AND value = 'off'") != 1) {
      return "the setting was answered but is lost";
    }
    if (const auto n = count(*store, inbox); n != kMessages) {
      return "the pass was carried by a later sync but is lost: " + std::to_string(n) + " in the Inbox";
    }
  }
  Engine engine = engine_on(std::move(*store), account);
  if (!pass_done(engine, account)) return "the next pass fails";
  if (count(engine.store(), inbox) != kMessages || count(engine.store(), twice) != 0) {
    return "the next pass leaves " + std::to_string(count(engine.store(), inbox)) + " messages in the Inbox";
  }
  if (auto kept = store::check_invariants(engine.store()); !kept) return "after the next pass: " + kept.error().message();
  return "";
}

TEST_F(SyncPowerCut, EveryCutPointLeavesAStoreTheNextPassCompletes) {
  const auto [user, password] = next_user();
  for (int i = 1; i <= kMessages; ++i) server_->add_message(user, "INBOX", message(i));

  // The store with its account, made once and copied for every run.
  TempDir setup("velmio-sync-power-setup");
  Account account{0, password};
  {
    auto store = Store::open_with_key(setup / "mail.db", kKeyA);
    ASSERT_TRUE(store) << store.error().message();
    auto added =
        store::insert_account(*store, user + "@example.test", "Ann", "127.0.0.1", server_->imap_port(), Security::Plain, user);
    ASSERT_TRUE(added) << added.error().message();
    account.id = added->id;
  }
  const auto run = [&](std::optional<std::int64_t> cut_at, std::uint64_t seed, std::int64_t* operations) {
    TempDir dir("velmio-sync-power");
    fs::copy(setup.path(), dir.path(), fs::copy_options::recursive);
    crash::arm(cut_at);
    const Answers answered = run_commands(dir / "mail.db", account);
    if (operations != nullptr) *operations = crash::operations();
    if (!cut_at && !(answered.synced && answered.saved)) return std::string("the commands fail without a cut");
    crash::reboot(seed);
    return check_after(dir / "mail.db", account, answered);
  };

  std::int64_t total = 0;
  ASSERT_EQ(run(std::nullopt, 0, &total), "");
  int runs = 0;
  for (int k = 0; k < kCutPoints; ++k) {
    const std::int64_t at = 1 + (total - 1) * k / (kCutPoints - 1);
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      ++runs;
      EXPECT_EQ(run(at, seed, nullptr), "") << "cut at operation " << at << " of " << total << ", seed " << seed;
    }
  }
  std::cout << "sync power cuts: " << kCutPoints << " cut points over " << total << " operations, " << runs
            << " runs\n";
}

}  // namespace
}  // namespace velmio
