// New mail while the app is locked, against a real Dovecot: the watch keeps the inbox under IDLE
// only while the engine is locked, so a message delivered then reaches the alert hook (the shell
// shows it in its locked form) although the page's commands are refused; once unlocked the watch
// leaves the account to the page.
#include "host/locked_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "classify/alerts.h"
#include "crypto/crypto.h"
#include "engine/engine.h"
#include "host/engine_host.h"
#include "support/dovecot_suite.h"
#include "support/memory_secret_store.h"

namespace velmio {
namespace {

using namespace std::chrono_literals;

class LockedWatchTest : public testing::DovecotSuite<LockedWatchTest> {
 public:
  static constexpr int kUsers = 1;

 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("velmio-locked-watch-" + crypto::random_hex(6));
    host::HostOptions options;
    options.data_dir = dir_;
    options.secrets = std::make_shared<testing::MemorySecretStore>();
    options.log = [](std::string_view) {};
    options.alert_sender = [this](Engine& engine, const Alert& alert) {
      std::lock_guard hold(mutex_);
      alerts_.push_back({alert, engine.is_locked()});
      seen_.notify_all();
    };
    auto started = host::EngineHost::start(std::move(options));
    ASSERT_TRUE(started) << started.error().message();
    host_ = std::move(*started);
  }
  void TearDown() override {
    host_.reset();
    std::filesystem::remove_all(dir_);
  }

  Engine& engine() { return host_->engine(); }

  // Waits up to `limit` for the alerts to number `n`; the alerts so far.
  std::vector<std::pair<Alert, bool>> alerts_after(std::size_t n, std::chrono::seconds limit) {
    std::unique_lock hold(mutex_);
    seen_.wait_for(hold, limit, [&] { return alerts_.size() >= n; });
    return alerts_;
  }

  static std::string mail(int n) {
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return "From: Ann <ann@example.org>\r\nTo: user1@example.test\r\nSubject: While you were away " +
           std::to_string(n) + "\r\nDate: " + date + "\r\nMessage-ID: <away-" + std::to_string(n) +
           "@example.org>\r\n\r\nHello.\r\n";
  }

  std::filesystem::path dir_;
  std::unique_ptr<host::EngineHost> host_;
  std::mutex mutex_;
  std::condition_variable seen_;
  std::vector<std::pair<Alert, bool>> alerts_;  // each with whether the engine was locked; guarded by mutex_
};

TEST_F(LockedWatchTest, MailDeliveredWhileLockedIsAlertedAndTheWatchEndsWithTheLock) {
  auto added = engine().call("add_account", Json{{"email", "user1@example.test"}, {"imap_host", "127.0.0.1"},
                                                 {"imap_port", server_->imap_port()}, {"security", "plain"},
                                                 {"username", "user1"}, {"password", "pw1"}});
  ASSERT_TRUE(added) << added.error().message();
  const std::int64_t id = added->at("id").get<std::int64_t>();
  ASSERT_TRUE(engine().call("sync_account", Json{{"account_id", id}}));  // the page's first sync

  host::LockedWatch watch(engine(), host::LockedWatch::Timing{.check = 100ms, .look_every = 2s});
  engine().set_locked(true);
  watch.wake();
  auto refused = engine().call("sync_account", Json{{"account_id", id}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "locked") << "the page's own sync is kept out";

  // Delivered once the watch is waiting: its IDLE round sees it, and the inbox pass raises the alert.
  std::this_thread::sleep_for(1s);
  server_->add_message("user1", "INBOX", mail(1));
  const auto seen = alerts_after(1, 30s);
  ASSERT_EQ(seen.size(), 1u) << "no alert while locked";
  EXPECT_TRUE(seen[0].second) << "raised while the engine was locked, so the shell shows it locked";
  EXPECT_EQ(seen[0].first.opens.value().account_id, id);

  // Unlocked: the watch stops and the mail is the page's to find again.
  engine().set_locked(false);
  watch.wake();
  std::this_thread::sleep_for(1s);
  server_->add_message("user1", "INBOX", mail(2));
  EXPECT_EQ(alerts_after(2, 4s).size(), 1u) << "nothing watches for the page any more";
  auto synced = engine().call("sync_account", Json{{"account_id", id}, {"inbox_only", true}});
  ASSERT_TRUE(synced) << synced.error().message();
  EXPECT_EQ(alerts_after(2, 10s).size(), 2u) << "the page's sync finds it";
}

}  // namespace
}  // namespace velmio
