// A snooze coming back on a real server: the account synced from a throw-away Dovecot by the real
// engine, a read conversation snoozed, the engine clock moved past its time, and the tick's unread
// mark read back from the server itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>

#include "engine/engine.h"
#include "engine/seams.h"
#include "mailsync/sync.h"
#include "services/host.h"
#include "services/services.h"
#include "support/dovecot_fixture.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using testing::Dovecot;

TEST(LaterOnTheServer, AReturnedSnoozeIsUnreadOnTheServer) {
  Dovecot server;
  ASSERT_TRUE(server.ok()) << server.error();
  server.add_user("snoozer", "pw");
  server.add_message("snoozer", "INBOX",
                     "From: Bob <bob@example.test>\r\nTo: snoozer@example.test\r\nSubject: Later please\r\n"
                     "Message-ID: <later@example.test>\r\nDate: Mon, 14 Dec 2026 09:00:00 +0000\r\n\r\nHello.\r\n");
  server.doveadm("flags add -u snoozer '\\Seen' mailbox INBOX all");

  const auto real_now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  std::atomic<std::int64_t> now{real_now};
  auto store = Store::open_in_memory();
  ASSERT_TRUE(store) << store.error().message();
  Seams seams;
  seams.clock = [&now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); };
  Engine engine(std::move(*store), std::make_shared<testing::MemorySecretStore>(), Host{}, sync::Limits{},
                std::move(seams));

  auto added = engine.call("add_account", Json{{"email", "snoozer@example.test"},
                                               {"imap_host", "127.0.0.1"},
                                               {"imap_port", server.imap_port()},
                                               {"security", "plain"},
                                               {"username", "snoozer"},
                                               {"password", "pw"}});
  ASSERT_TRUE(added) << added.error().message();
  const std::int64_t account = added->at("id").get<std::int64_t>();
  auto synced = mailsync::sync_account(engine.services(), engine.sync_state(), account, true);
  ASSERT_TRUE(synced) << synced.error().message();
  const auto thread = testing::sql_value<std::string>(engine.store(), "SELECT thread_id FROM messages WHERE rfc_id = 'later@example.test'");
  ASSERT_EQ(testing::sql_value<std::int64_t>(engine.store(), "SELECT seen FROM messages WHERE thread_id = ?1", thread), 1);

  ASSERT_NE(server.doveadm("fetch -u snoozer flags mailbox INBOX all").find("\\Seen"), std::string::npos);

  auto snoozed = engine.call("thread_snooze", Json{{"account_id", account}, {"thread_id", thread}, {"at", real_now + 3600}});
  ASSERT_TRUE(snoozed) << snoozed.error().message();
  now = real_now + 7200;
  auto ticked = engine.call("due_tick", Json{{"quiet_now", true}});
  ASSERT_TRUE(ticked) << ticked.error().message();
  EXPECT_EQ(ticked->at("changed"), true);

  EXPECT_EQ(testing::sql_value<std::int64_t>(engine.store(), "SELECT seen FROM messages WHERE thread_id = ?1", thread), 0);
  const std::string flags = server.doveadm("fetch -u snoozer flags mailbox INBOX all");
  EXPECT_EQ(flags.find("\\Seen"), std::string::npos) << "the server still has it read: " << flags;
  EXPECT_NE(flags.find("flags:"), std::string::npos) << flags;
}

}  // namespace
}  // namespace velmio
