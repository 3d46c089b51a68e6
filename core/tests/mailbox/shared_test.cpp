// "thread_shared" on a real server: an account synced from a throw-away Dovecot by the real engine,
// one conversation of seven small .eml fixtures (core/tests/data/engine/shared) spread over the
// inbox, the archive, a folder of old mail and the trash. Two old messages are left without a
// body by the sync: one is downloaded by the command, the other's server copy is expunged first.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/seams.h"
#include "mailsync/sync.h"
#include "services/host.h"
#include "services/services.h"
#include "store/spam.h"
#include "support/dovecot_fixture.h"
#include "support/golden.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using testing::Dovecot;
using testing::sql_value;

constexpr std::int64_t kDay = 86'400;

std::int64_t real_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A fixture message dated `days_ago`.
std::string fixture(const std::string& name, std::int64_t days_ago) {
  std::ifstream in(golden::data_path("engine/shared/" + name), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string text = bytes.str();
  EXPECT_FALSE(text.empty()) << name;
  const auto at = text.find("{date}");
  if (at != std::string::npos) text.replace(at, 6, testing::rfc_date(real_now() - days_ago * kDay));
  return text;
}

class SharedOnTheServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << server.error();
    server.add_user("me", "pw");
    server.add_user("other", "pw2");
    // Old mail filed away: its internal date (the file's time) is beyond the sync's body window,
    // so only its header is stored.
    server.add_maildir_messages("me", "Projects", {fixture("old.eml", 200), fixture("gone.eml", 150)});
    for (const auto& e : std::filesystem::directory_iterator(server.dir() / "mail" / "me" / ".Projects" / "cur")) {
      std::filesystem::last_write_time(e.path(), std::filesystem::file_time_type::clock::now() - std::chrono::days(160));
    }
    server.add_message("me", "INBOX", fixture("rich.eml", 10));
    server.add_message("me", "INBOX", fixture("archived.eml", 8));
    server.add_message("me", "Archive", fixture("archived.eml", 8));
    server.add_message("me", "INBOX", fixture("plain.eml", 6));
    server.add_message("me", "INBOX", fixture("risky.eml", 4));
    server.add_message("me", "Trash", fixture("trash.eml", 2));
    server.add_message("me", "INBOX", fixture("lunch.eml", 1));

    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    // No back-fill: it would download the old bodies this test needs missing.
    sync::Limits limits;
    limits.backfill_secs = 0;
    engine = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>(), Host{},
                                      limits, Seams{});
    account = add("me", "pw");
    other = add("other", "pw2");
    auto synced = mailsync::sync_account(engine->services(), engine->sync_state(), account, true);
    ASSERT_TRUE(synced) << synced.error().message();
    ASSERT_TRUE(synced->errors.empty()) << synced->errors.front();
  }

  std::int64_t add(const std::string& user, const std::string& password) {
    auto added = engine->call("add_account", Json{{"email", user + "@example.test"},
                                                  {"imap_host", "127.0.0.1"},
                                                  {"imap_port", server.imap_port()},
                                                  {"security", "plain"},
                                                  {"username", user},
                                                  {"password", password}});
    EXPECT_TRUE(added) << added.error().message();
    return added ? added->at("id").get<std::int64_t>() : 0;
  }

  const Store& store() const { return engine->store(); }
  std::int64_t id_of(const std::string& rfc_id, const std::string& role = "inbox") {
    return sql_value<std::int64_t>(store(), "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id "
                                            "WHERE m.rfc_id = ?1 AND f.role = ?2", rfc_id, role);
  }
  bool body_stored(const std::string& rfc_id) {
    return sql_value<bool>(store(), "SELECT EXISTS (SELECT 1 FROM bodies b JOIN messages m ON m.id = b.message_id "
                                    "WHERE m.rfc_id = ?1)", rfc_id);
  }
  std::string thread_of(const std::string& rfc_id) {
    return sql_value<std::string>(store(), "SELECT thread_id FROM messages WHERE rfc_id = ?1 LIMIT 1", rfc_id);
  }

  Dovecot server;
  std::unique_ptr<Engine> engine;
  std::int64_t account = 0;
  std::int64_t other = 0;
};

TEST_F(SharedOnTheServer, TheConversationsFilesAndLinksNewestFirst) {
  const std::string thread = thread_of("q3-start@example.org");
  for (const char* id : {"q3-gone@example.org", "q3-rich@example.org", "q3-archived@example.org", "q3-plain@example.org",
                         "q3-risky@example.net", "q3-trash@example.org"}) {
    ASSERT_EQ(thread_of(id), thread) << id << " is not in the conversation";
  }
  ASSERT_FALSE(body_stored("q3-start@example.org"));
  ASSERT_FALSE(body_stored("q3-gone@example.org"));
  ASSERT_TRUE(body_stored("q3-trash@example.org"));
  server.doveadm("expunge -u me mailbox Projects header Message-ID q3-gone@example.org");
  const auto key = sql_value<std::string>(store(), "SELECT message_key FROM messages WHERE rfc_id = 'q3-risky@example.net'");
  ASSERT_TRUE(store::save_verdict(store(), key, 8, 1, {}));

  auto got = engine->call("thread_shared", Json{{"account_id", account}, {"thread_id", thread}});
  ASSERT_TRUE(got) << got.error().message();

  const std::int64_t rich = id_of("q3-rich@example.org");
  const std::int64_t archived = id_of("q3-archived@example.org");
  const std::int64_t old = id_of("q3-start@example.org", "folder");
  const std::int64_t plain = id_of("q3-plain@example.org");
  const std::int64_t risky = id_of("q3-risky@example.net");
  const auto date_of = [&](std::int64_t id) { return sql_value<std::int64_t>(store(), "SELECT date FROM messages WHERE id = ?1", id); };
  // The part numbers the message parser recorded.
  const auto part_of = [&](std::int64_t id, const char* name) {
    return sql_value<std::int64_t>(store(), "SELECT json_extract(value, '$.part') FROM bodies, "
                                            "json_each(bodies.attachments_json) WHERE message_id = ?1 AND "
                                            "json_extract(value, '$.name') = ?2", id, std::string(name));
  };

  // The inline logo is not listed; the copy in the archive counts once.
  const Json files = Json::array({
      {{"message_id", archived}, {"part", part_of(archived, "slides.txt")}, {"name", "slides.txt"}, {"mime", "text/plain"}, {"size", 10},
       {"date", date_of(archived)}, {"from", "Ravi Shah"}},
      {{"message_id", rich}, {"part", part_of(rich, "agenda.pdf")}, {"name", "agenda.pdf"}, {"mime", "application/pdf"}, {"size", 33},
       {"date", date_of(rich)}, {"from", "Olga Berg"}},
  });
  EXPECT_EQ(got->at("files"), files) << got->at("files").dump(1);

  const auto link = [&](const char* url, const char* text, const char* host, std::int64_t id, const char* from,
                        bool is_risky = false) {
    return Json{{"url", url},       {"text", text}, {"host", host},          {"message_id", id},
                {"date", date_of(id)}, {"from", from}, {"risky", is_risky}};
  };
  // Not listed: the anchor after a line break, the unsubscribe, mailto and single-label links,
  // "www." without a scheme, the expunged message's link and the one in the trash. The room,
  // linked three times, belongs to the oldest message, downloaded on the way.
  const Json links = Json::array({
      link("https://pay.example.net/invoice", "Pay now", "pay.example.net", risky, "Billing", true),
      link("https://notes.example.org/today", "", "notes.example.org", plain, "Ann Ek"),
      link("https://archive.example.org/slides", "", "archive.example.org", archived, "Ravi Shah"),
      link("https://shop.example.org/cart?a=1&b=2", "Order & pay", "shop.example.org", rich, "Olga Berg"),
      link("https://docs.example.org/Contract", "the contract", "docs.example.org", rich, "Olga Berg"),
      link("https://old.example.org/minutes", "", "old.example.org", old, "Olga Berg"),
      link("https://meet.example.org/room", "", "meet.example.org", old, "Olga Berg"),
  });
  EXPECT_EQ(got->at("links"), links) << got->at("links").dump(1);

  EXPECT_TRUE(body_stored("q3-start@example.org")) << "the old message's body is stored by the command";
  EXPECT_FALSE(body_stored("q3-gone@example.org"));

  // A message key stands for its conversation, within its own account only.
  auto by_key = engine->call("thread_shared", Json{{"account_id", account}, {"thread_id", "msg:" + std::to_string(rich)}});
  ASSERT_TRUE(by_key) << by_key.error().message();
  EXPECT_EQ(*by_key, *got);
  auto elsewhere = engine->call("thread_shared", Json{{"account_id", other}, {"thread_id", "msg:" + std::to_string(rich)}});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().kind(), CoreError::Kind::NotFound);
  auto other_inbox = engine->call("thread_shared", Json{{"account_id", other}, {"thread_id", thread}});
  ASSERT_TRUE(other_inbox) << other_inbox.error().message();
  EXPECT_EQ(*other_inbox, (Json{{"files", Json::array()}, {"links", Json::array()}}));
}

TEST_F(SharedOnTheServer, EmptyConversationsAndBadArguments) {
  auto lunch = engine->call("thread_shared", Json{{"account_id", account}, {"thread_id", thread_of("lunch@example.org")}});
  ASSERT_TRUE(lunch) << lunch.error().message();
  EXPECT_EQ(*lunch, (Json{{"files", Json::array()}, {"links", Json::array()}}));

  auto unknown = engine->call("thread_shared", Json{{"account_id", account}, {"thread_id", "msg:999999"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), CoreError::Kind::NotFound);

  for (const Json& args : {Json{{"account_id", account}}, Json{{"thread_id", "t"}},
                           Json{{"account_id", "1"}, {"thread_id", "t"}}, Json{{"account_id", account}, {"thread_id", 5}}}) {
    SCOPED_TRACE(args.dump());
    auto refused = engine->call("thread_shared", args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Bad request.");
  }
}

}  // namespace
}  // namespace velmio
