// The spam move of the new-mail pipeline against a throw-away Dovecot (started here): judged spam
// among freshly synced inbox mail goes to the junk folder on the server and in the store, the
// verdict is marked as acted on, and the clean new mail raises its notification.
#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "classify/alerts.h"
#include "engine/engine.h"
#include "mailsync/sync.h"
#include "newmail/pipeline.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/spam.h"
#include "store/store.h"
#include "support/dovecot_fixture.h"
#include "support/memory_secret_store.h"
#include "sync/limits.h"
#include "sync/sync.h"

namespace velmio {
namespace {

std::string mail(int n, std::string_view subject) {
  std::time_t t = static_cast<std::time_t>(sync::now() - 60);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) + "@example.test>\r\n" +
         "To: ann@example.test\r\nSubject: " + std::string(subject) + "\r\nMessage-ID: <" + std::to_string(n) +
         "@example.test>\r\nDate: " + date + "\r\n\r\nBody " + std::to_string(n) + ".\r\n";
}

template <class T>
T must(Result<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error().message();
    return T{};
  }
  return std::move(*r);
}

TEST(SpamMove, JudgedSpamGoesToTheJunkFolderOnTheServerAndInTheStore) {
  testing::Dovecot server;
  ASSERT_TRUE(server.ok()) << server.error();
  server.add_user("ann", "pw-ann");
  server.add_folder("ann", "Junk");
  server.add_message("ann", "INBOX", mail(1, "Old news"));

  auto opened = Store::open_in_memory();
  ASSERT_TRUE(opened) << opened.error().message();
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  std::vector<Alert> alerts;
  Engine engine(std::move(*opened), secrets,
                Host{.alert_sender = [&alerts](const Alert& a) { alerts.push_back(a); }});
  const Store& store = engine.store();
  const Account account = must(
      store::insert_account(store, "ann@example.test", "Ann", "127.0.0.1", server.imap_port(), Security::Plain, "ann"));
  ASSERT_TRUE(secrets->set(secrets::account_secret(account.id), "pw-ann"));

  // The folder passes the sync makes: a first look, then new mail arriving.
  std::map<std::string, store::StoredFolder> folders;
  auto pass = [&](const std::string& path) {
    SyncStats stats;
    auto conn = engine.connect_account(account.id);
    if (!conn) {
      ADD_FAILURE() << conn.error().message();
      return stats;
    }
    if (folders.empty()) {
      std::vector<store::ServerFolder> listed;
      for (const RemoteFolder& f : must(conn->folders())) listed.push_back({f.path, f.name, std::string(role_word(f.role))});
      for (const auto& f : must(store::replace_folders(store, account.id, listed)))
        folders[f.path] = store::StoredFolder{f.id, f.path, f.role};
    }
    auto done = sync::sync_folder(*conn, store, account, folders.at(path), sync::Limits{}, nullptr, stats);
    EXPECT_TRUE(done) << done.error().message();
    std::move(*conn).logout();
    return stats;
  };
  pass("INBOX");
  ASSERT_TRUE(folders.count("Junk"));
  server.add_message("ann", "INBOX", mail(2, "Lunch?"));
  server.add_message("ann", "INBOX", mail(3, "You won a prize"));
  SyncStats stats = pass("INBOX");
  ASSERT_EQ(stats.new_mail.size(), 2u);

  // The spam checker judged the third message spam for certain.
  const NewMail& spam = stats.new_mail[1];
  ASSERT_EQ(spam.message_id, "3@example.test");
  ASSERT_TRUE(store::save_verdict(store, spam.message_key, 100, 2, {}));

  ASSERT_TRUE(newmail::act_on_new_mail(mailsync::new_mail_context(engine.services(), engine.sync_state()), account, stats, false));
  EXPECT_TRUE(stats.errors.empty()) << stats.errors.front();
  // The spam pass judged "Lunch?", the needs-you step placed it, and the move took the spam.
  EXPECT_EQ(stats.filtered, 3u);

  auto conn = engine.connect_account(account.id);
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ(must(conn->select_folder("INBOX")).exists, 2u);
  EXPECT_EQ(must(conn->select_folder("Junk")).exists, 1u);
  std::move(*conn).logout();

  auto local = [&](const std::string& path) {
    auto c = store.db();
    return c->scalar<std::string>(
        "SELECT group_concat(rfc_id, ' ') FROM (SELECT rfc_id FROM messages WHERE folder_id = ?1 ORDER BY rfc_id)",
        folders.at(path).id);
  };
  EXPECT_EQ(must(local("INBOX")), "1@example.test 2@example.test");
  EXPECT_EQ(must(local("Junk")), "3@example.test") << "the junk folder was brought up to date";

  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].subtitle, "Lunch?");

  // Acted on once: a later run moves nothing.
  SyncStats later;
  ASSERT_TRUE(newmail::act_on_new_mail(mailsync::new_mail_context(engine.services(), engine.sync_state()), account, later, false));
  EXPECT_EQ(later.filtered, 0u);
  EXPECT_TRUE(later.errors.empty());
}

}  // namespace
}  // namespace velmio
