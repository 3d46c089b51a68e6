// The account commands through Engine::call: adding an account against a throw-away Dovecot
// (started here), creating folders on it (with and without the "INBOX." namespace), message
// bodies downloaded from it or served from the store, and removing an account with its secrets,
// rows and draft files. The recording relay of the fixture shows what the server received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/after_answer.h"
#include "engine/engine.h"
#include "imap/connection.h"
#include "openpgp/keys.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "store/accounts.h"
#include "store/bodies.h"
#include "store/drafts.h"
#include "store/folders.h"
#include "store/store.h"
#include "support/dovecot_fixture.h"
#include "support/imap_account.h"
#include "support/memory_secret_store.h"
#include "support/peer_process.h"
#include "support/scripted_server.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::Dovecot;
namespace fs = std::filesystem;

// A secret store that also counts removals, so a test can tell "not rewritten" from "rewritten".
class CountingSecretStore : public testing::MemorySecretStore {
 public:
  Result<void> remove(std::string_view name) override {
    removed.emplace_back(name);
    return MemorySecretStore::remove(name);
  }
  std::vector<std::string> removed;
};

std::string mail(int n) {
  return "From: Sender <sender@example.test>\r\nTo: me@example.test\r\nSubject: message " + std::to_string(n) +
         "\r\nMessage-ID: <" + std::to_string(n) + "@example.test>\r\nDate: Sun, 13 Dec 2026 10:00:00 +0000\r\n\r\n"
         "Body of message " + std::to_string(n) + ".\r\n";
}

std::size_t lines_with(const std::vector<std::string>& lines, std::string_view needle) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

class MailboxTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kAnnPassword = " a secret, spaces kept ";

  static void SetUpTestSuite() {
    server_ = new Dovecot();
    ASSERT_TRUE(server_->ok()) << server_->error();
    // The address as user name, so a blank user name in the form (which becomes the address)
    // signs in.
    server_->add_user("ann@example.test", std::string(kAnnPassword));
    for (int i = 1; i <= 8; ++i) server_->add_user("user" + std::to_string(i), "pw" + std::to_string(i));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override { make_engine(); }
  // A new engine over a new, empty in-memory store.
  void make_engine(Host host = {}) {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    secrets_ = std::make_shared<CountingSecretStore>();
    engine_ = std::make_unique<Engine>(std::move(*store), secrets_, std::move(host));
  }

  const Store& store() const { return engine_->store(); }
  Result<Json> call(std::string_view name, Json args) { return engine_->call(name, std::move(args)); }
  std::string error_of(std::string_view name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r) << name << " answered " << (r ? r->dump() : "");
    return r ? std::string() : r.error().to_json_text();
  }
  static std::string invalid(std::string_view message) {
    return CoreError::invalid(std::string(message)).to_json_text();
  }

  // The form of a plain account on the test server; `port` defaults to Dovecot's plain port.
  static Json form(const std::string& user, const std::string& password, std::uint16_t port = 0) {
    return Json{{"email", user + "@example.test"}, {"imap_host", "127.0.0.1"},
                {"imap_port", port ? port : server_->imap_port()}, {"security", "plain"},
                {"username", user}, {"password", password}};
  }
  // Adds user<n> through the command; its connections pass through the recording relay.
  std::int64_t add_user(int n, bool recorded = false) {
    const std::string user = "user" + std::to_string(n);
    auto r = call("add_account", form(user, "pw" + std::to_string(n),
                                      recorded ? server_->recorded_account(user).imap_port : 0));
    EXPECT_TRUE(r) << r.error().message();
    return r ? r->at("id").get<std::int64_t>() : 0;
  }
  std::size_t account_count() { return testing::ok(store::list_accounts(store())).size(); }

  static Dovecot* server_;
  std::shared_ptr<CountingSecretStore> secrets_;
  std::unique_ptr<Engine> engine_;
};

Dovecot* MailboxTest::server_ = nullptr;

// ---------------------------------------------------------------- add_account

TEST_F(MailboxTest, AddAccountTrimsLowerCasesProvesTheLoginAndStores) {
  Json f{{"email", "  ann@example.test \t"},    {"imap_host", "  LOCALHOST  "},
         {"imap_port", server_->imap_port()},   {"security", "plain"},
         {"username", "   "},                   {"display_name", "  Ann  "},
         {"password", std::string(kAnnPassword)}, {"smtp_host", " SMTP.Example.TEST "},
         {"smtp_port", 587},                    {"smtp_security", "starttls"}};
  auto added = call("add_account", f);
  ASSERT_TRUE(added) << added.error().message();
  const auto id = added->at("id").get<std::int64_t>();
  EXPECT_EQ(added->at("email"), "ann@example.test");
  EXPECT_EQ(added->at("imap_host"), "localhost");
  EXPECT_EQ(added->at("username"), "ann@example.test") << "a user name of only spaces becomes the address";
  EXPECT_EQ(added->at("display_name"), "Ann");
  EXPECT_EQ(added->at("auth"), "password");
  EXPECT_EQ(added->at("smtp_host"), "smtp.example.test");
  EXPECT_EQ(added->at("smtp_port"), 587);
  EXPECT_EQ(added->at("smtp_security"), "starttls");
  // The password exactly as typed, spaces included, and only in the secret store.
  EXPECT_EQ(secrets_->items.at(secrets::account_secret(id)), kAnnPassword);
  EXPECT_EQ(testing::ok(store::account(store(), id)).imap_host, "localhost");

  // The same address and host again (typed differently) is refused before any sign-in.
  f["email"] = "ann@example.test";
  f["imap_host"] = "localhost";
  EXPECT_EQ(error_of("add_account", f), invalid("This account has already been added."));
  EXPECT_EQ(account_count(), 1u);

  // Without an outgoing server nothing of SMTP is stored; a blank display name is the address.
  auto plain = call("add_account", form("user1", "pw1"));
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->at("smtp_host"), "");
  EXPECT_EQ(plain->at("smtp_port"), 0);
  EXPECT_EQ(plain->at("display_name"), "user1@example.test");
}

TEST_F(MailboxTest, AddAccountWithAWrongPasswordStoresNothingAndNeverShowsIt) {
  const std::string wrong = "not-the-password-XYZZY";
  ::testing::internal::CaptureStderr();
  auto r = call("add_account", form("user2", wrong));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "auth");
  EXPECT_EQ(r.error().to_json_text().find(wrong), std::string::npos);
  EXPECT_EQ(err.find(wrong), std::string::npos) << err;
  EXPECT_EQ(account_count(), 0u);
  EXPECT_TRUE(secrets_->items.empty());
  EXPECT_EQ(secrets_->writes, 0);
}

TEST_F(MailboxTest, AddAccountChecksTheFormBeforeAnyNetworkAccess) {
  testing::UntouchedListener listener;  // every row aims at it: none may connect
  struct Case {
    std::string_view name;
    Json change;
    std::string_view message;
  };
  const Case cases[] = {
      {"no @", {{"email", " user.example.test "}}, "Enter a valid email address."},
      {"empty host", {{"imap_host", "   "}}, "Enter a valid server name."},
      {"space in host", {{"imap_host", "imap example.test"}}, "Enter a valid server name."},
      {"no-break space in host", {{"imap_host", "imap\u00A0example.test"}}, "Enter a valid server name."},
      {"control in host", {{"imap_host", "imap\u0085example.test"}}, "Enter a valid server name."},
      {"port 0", {{"imap_port", 0}}, "Enter a valid server port."},
      {"empty password", {{"password", ""}}, "Enter a password."},
      // "localhost." resolves to this computer, but only the exact local names may go plain.
      {"plain to another host", {{"imap_host", "localhost."}}, "Unencrypted connections are only allowed to this computer."},
      {"plain to another address", {{"imap_host", "127.0.0.2"}}, "Unencrypted connections are only allowed to this computer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json f = form("user3", "pw3", listener.port());
    f.update(c.change);
    EXPECT_EQ(error_of("add_account", f), invalid(c.message));
  }
  EXPECT_FALSE(listener.was_reached());
  EXPECT_EQ(account_count(), 0u);
}

TEST_F(MailboxTest, AddAccountTakesTheRowBackWhenThePasswordCannotBeKept) {
  secrets_->fail_writes = true;
  auto r = call("add_account", form("user4", "pw4"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), testing::MemorySecretStore::write_error());
  EXPECT_EQ(account_count(), 0u) << "no account without its password";
  secrets_->fail_writes = false;
  EXPECT_TRUE(call("add_account", form("user4", "pw4"))) << "and the address can be added again";
}

// ---------------------------------------------------------------- create_folder

TEST_F(MailboxTest, CreateFolderChecksTheNameAgainstTheStoredFolders) {
  const std::int64_t id = testing::add_account(store(), "me@example.test", "127.0.0.1");
  testing::add_folder(store(), id, "INBOX", "inbox", "Inbox");
  testing::add_folder(store(), id, "Projects", "folder", "Projects");
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"", "Give the folder a name."},
      {" \t ", "Give the folder a name."},
      {std::string(61, 'x'), "That name is too long."},
      {"a/b", "A folder name can't include / \\ . * % or \"."},
      {"a\tb", "A folder name can't include / \\ . * % or \"."},
      {"a.b", "A folder name can't include / \\ . * % or \"."},
      {"say \"hi\"", "A folder name can't include / \\ . * % or \"."},
      {" Inbox ", "You already have a folder called Inbox."},
      {"ARCHIVE", "You already have a folder called ARCHIVE."},
      {"Spam", "You already have a folder called Spam."},
      {"pROJECTS", "You already have a folder called pROJECTS."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of("create_folder", Json{{"account_id", id}, {"name", c.name}}), invalid(c.message));
  }
  // 60 characters of two bytes each pass the length check: it counts characters. The account has
  // no password, so the next step (the sign-in) is what fails.
  auto r = call("create_folder", Json{{"account_id", id}, {"name", [] {
                                         std::string s;
                                         for (int i = 0; i < 60; ++i) s += "\u00E9";
                                         return s;
                                       }()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "secret");
}

TEST_F(MailboxTest, CreateFolderSendsTheNameEncodedAndAnswersTheNewFolder) {
  const std::int64_t id = add_user(5, /*recorded=*/true);
  auto old = call("create_folder", Json{{"account_id", id}, {"name", "Old Work"}});
  ASSERT_TRUE(old) << old.error().message();

  // "Old Work" is listed before "Work" and ends in "Work": it must not be taken for the new one.
  auto work = call("create_folder", Json{{"account_id", id}, {"name", " Work "}});
  ASSERT_TRUE(work) << work.error().message();
  EXPECT_EQ(work->at("path"), "Work");
  EXPECT_EQ(work->at("name"), "Work");
  EXPECT_EQ(work->at("account_id"), id);

  server_->clear_client_lines();
  auto cafe = call("create_folder", Json{{"account_id", id}, {"name", "Caf\u00E9 \u2615"}});
  ASSERT_TRUE(cafe) << cafe.error().message();
  EXPECT_EQ(cafe->at("path"), "Caf&AOk- &JhU-");
  EXPECT_EQ(cafe->at("name"), "Caf\u00E9 \u2615");
  const auto lines = server_->client_lines();
  EXPECT_EQ(lines_with(lines, "CREATE \"Caf&AOk- &JhU-\""), 1u) << "the server gets modified UTF-7";
  EXPECT_EQ(lines_with(lines, "CREATE \"Caf\u00E9"), 0u);
  EXPECT_EQ(lines_with(lines, "SUBSCRIBE \"Caf&AOk- &JhU-\""), 1u);
  EXPECT_EQ(lines_with(lines, "LOGOUT"), 1u);

  // The stored list is the server's: all three, each once.
  const auto folders = testing::ok(store::list_folders(store(), id));
  for (std::string_view path : {"Old Work", "Work", "Caf&AOk- &JhU-"})
    EXPECT_EQ(std::count_if(folders.begin(), folders.end(), [&](const Folder& f) { return f.path == path; }), 1)
        << path;
  // And now the names are taken, in any ASCII letter case.
  EXPECT_EQ(error_of("create_folder", Json{{"account_id", id}, {"name", "cAF\u00E9 \u2615"}}),
            invalid("You already have a folder called cAF\u00E9 \u2615."));
  EXPECT_EQ(error_of("create_folder", Json{{"account_id", id}, {"name", "work"}}),
            invalid("You already have a folder called work."));
}

TEST(MailboxVariants, CreateFolderGoesBelowTheInboxNamespace) {
  testing::DovecotConfig config;
  config.special_use = {{"Sent", "\\Sent"}};
  config.prefix = "INBOX.";
  config.separator = '.';
  Dovecot server(config);
  ASSERT_TRUE(server.ok()) << server.error();
  server.add_user("u", "p");
  auto store = Store::open_in_memory();
  ASSERT_TRUE(store) << store.error().message();
  Engine engine(std::move(*store), std::make_shared<testing::MemorySecretStore>());
  Json f{{"email", "u@example.test"}, {"imap_host", "127.0.0.1"}, {"imap_port", server.imap_port()},
         {"security", "plain"},       {"username", "u"},           {"password", "p"}};
  auto added = engine.call("add_account", f);
  ASSERT_TRUE(added) << added.error().message();
  const auto id = added->at("id").get<std::int64_t>();

  auto work = engine.call("create_folder", Json{{"account_id", id}, {"name", "Work"}});
  ASSERT_TRUE(work) << work.error().message();
  EXPECT_EQ(work->at("path"), "INBOX.Work");
  EXPECT_EQ(work->at("name"), "Work");
  auto cafe = engine.call("create_folder", Json{{"account_id", id}, {"name", "Caf\u00E9"}});
  ASSERT_TRUE(cafe) << cafe.error().message();
  EXPECT_EQ(cafe->at("path"), "INBOX.Caf&AOk-");
  EXPECT_EQ(cafe->at("name"), "Caf\u00E9");
}

// A server that answers CREATE with OK but never lists the folder: the answer is the refusal, not
// a folder whose path merely ends in the name.
TEST(MailboxScripted, CreateFolderNeverTakesAnotherFolderForTheNewOne) {
  using testing::expect;
  using testing::send;
  const std::string listed =
      "* LIST (\\HasChildren) \".\" INBOX\r\n* LIST (\\HasNoChildren) \".\" \"INBOX.Old Work\"\r\n";
  testing::ScriptedServer srv{{send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), expect("a1 LOGIN me pw"),
                               send("a1 OK in\r\n"), expect("a2 LIST \"\" *"), send(listed + "a2 OK done\r\n"),
                               expect("a3 LIST \"\" *"), send(listed + "a3 OK done\r\n"), expect("a4 CREATE INBOX.Work"),
                               send("a4 OK created\r\n"), expect("a5 SUBSCRIBE INBOX.Work"),
                               send("a5 NO not today\r\n"),  // a refused subscription is ignored
                               expect("a6 LIST \"\" *"), send(listed + "a6 OK done\r\n"),
                               expect("a7 LOGOUT"), send("* BYE\r\na7 OK bye\r\n")}};
  auto store = Store::open_in_memory();
  ASSERT_TRUE(store) << store.error().message();
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  Engine engine(std::move(*store), secrets);
  auto account =
      store::insert_account(engine.store(), "me@example.test", "Me", "127.0.0.1", srv.port(), Security::Plain, "me");
  ASSERT_TRUE(account) << account.error().message();
  ASSERT_TRUE(secrets->set(secrets::account_secret(account->id), "pw"));

  auto r = engine.call("create_folder", Json{{"account_id", account->id}, {"name", "Work"}});
  ASSERT_FALSE(r) << r->dump();
  EXPECT_EQ(r.error(), CoreError::network("The mail server didn't keep the new folder."));
  EXPECT_TRUE(srv.done()) << srv.report();
  // The list the server gave is stored all the same.
  EXPECT_EQ(testing::ok(store::list_folders(engine.store(), account->id)).size(), 2u);
}

// ---------------------------------------------------------------- fetch_body

class FetchBodyTest : public MailboxTest {
 protected:
  void SetUp() override {
    MailboxTest::SetUp();
    server_->add_message("user6", "INBOX", mail(1));
    account_ = add_user(6, /*recorded=*/true);
    // The folder as the sync would have stored it, with the server's UIDVALIDITY.
    auto session = testing::connect_as(server_->account("user6", false), "pw6", false);
    ASSERT_TRUE(session) << session.error().message();
    auto status = session->open_folder("INBOX");
    ASSERT_TRUE(status) << status.error().message();
    uid_validity_ = *status->uid_validity;
    std::move(*session).logout();
    inbox_ = testing::add_folder(store(), account_, "INBOX", "inbox", "Inbox");
    ASSERT_TRUE(store::mark_folder_synced(store(), inbox_, uid_validity_));
  }
  std::int64_t message(std::uint32_t uid) {
    testing::MessageRow row;
    row.folder_id = inbox_;
    row.uid = uid;
    return testing::add_message(store(), row);
  }
  void aim_at_closed_port() {
    Account a = testing::ok(store::account(store(), account_));
    a.imap_port = testing::free_port();
    ASSERT_TRUE(store::save_account(store(), a));
  }

  std::int64_t account_ = 0;
  std::int64_t inbox_ = 0;
  std::uint32_t uid_validity_ = 0;
};

TEST_F(FetchBodyTest, DownloadsParsesStoresAndThenServesTheStoredBody) {
  const std::int64_t m = message(1);
  auto first = call("fetch_body", Json{{"message_id", m}});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_NE(first->at("text").get<std::string>().find("Body of message 1."), std::string::npos) << first->dump();
  auto kept = testing::ok(store::body(store(), m));
  ASSERT_TRUE(kept);
  EXPECT_EQ(to_json(*kept), *first);

  // With the server out of reach the stored body still comes, with no connection tried.
  aim_at_closed_port();
  server_->clear_client_lines();
  auto again = call("fetch_body", Json{{"message_id", m}});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *first);
  EXPECT_TRUE(server_->client_lines().empty());
}

// The body's words: indexed before the call returns where nothing waits for its answer
// (Engine::call here, as in every test), and only once the answer is out where the program's
// host has opened its scope.
TEST_F(FetchBodyTest, TheBodysWordsAreIndexedAtOnceOrAfterTheAnswer) {
  auto words_found = [&](std::int64_t id) {
    return std::pair{testing::sql_value<std::int64_t>(
                         store(), "SELECT COUNT(*) FROM search_index WHERE search_index MATCH 'body:body' AND rowid = ?1", id),
                     testing::sql_value<std::int64_t>(
                         store(), "SELECT COUNT(*) FROM search_index_own WHERE search_index_own MATCH 'own:body' AND rowid = ?1",
                         id)};
  };
  const std::int64_t m = message(1);
  {
    after_answer::Scope scope(nullptr);
    auto answer = call("fetch_body", Json{{"message_id", m}});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_NE(answer->at("text").get<std::string>().find("Body of message 1."), std::string::npos) << answer->dump();
    EXPECT_EQ(words_found(m), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    scope.run();
    EXPECT_EQ(words_found(m), (std::pair<std::int64_t, std::int64_t>{1, 1}));
  }

  // The body and its words gone again, fetched with no scope open.
  testing::sql(store(), "DELETE FROM bodies WHERE message_id = ?1", m);
  testing::sql(store(), "UPDATE search_index SET body = '' WHERE rowid = ?1", m);
  testing::sql(store(), "UPDATE search_index_own SET own = '' WHERE rowid = ?1", m);
  ASSERT_EQ(words_found(m), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  ASSERT_TRUE(call("fetch_body", Json{{"message_id", m}}));
  EXPECT_EQ(words_found(m), (std::pair<std::int64_t, std::int64_t>{1, 1}));
}

TEST_F(FetchBodyTest, ServerFailuresHaveTheirOwnMessages) {
  // A UID the server doesn't have.
  EXPECT_EQ(error_of("fetch_body", Json{{"message_id", message(77)}}),
            CoreError::not_found("This message is no longer on the server.").to_json_text());

  // The folder's UIDVALIDITY moved since the message was stored: nothing is downloaded.
  const std::int64_t m = message(1);
  ASSERT_TRUE(store::mark_folder_synced(store(), inbox_, uid_validity_ + 1));
  server_->clear_client_lines();
  EXPECT_EQ(error_of("fetch_body", Json{{"message_id", m}}),
            invalid("This folder changed on the server. Refresh and try again."));
  const auto lines = server_->client_lines();
  EXPECT_EQ(lines_with(lines, "FETCH"), 0u);
  EXPECT_EQ(lines_with(lines, "LOGOUT"), 1u);
  EXPECT_FALSE(testing::ok(store::body(store(), m)));

  // Server down.
  ASSERT_TRUE(store::mark_folder_synced(store(), inbox_, uid_validity_));
  aim_at_closed_port();
  EXPECT_EQ(error_of("fetch_body", Json{{"message_id", m}}), CoreError::offline().to_json_text());
  EXPECT_EQ(error_of("fetch_body", Json{{"message_id", 424242}}), CoreError::not_found("message").to_json_text());
}

// ---------------------------------------------------------------- remove_account

TEST_F(MailboxTest, RemoveAccountTakesEverythingOfItsOwnAndNothingElse) {
  const fs::path data = fs::temp_directory_path() / ("velmio-mailbox-test-" + std::to_string(::getpid()));
  make_engine(Host{.data_dir = data, .downloads_dir = data / "downloads"});
  const std::int64_t ann = testing::add_account(store(), "ann@example.test");
  const std::int64_t bob = testing::add_account(store(), "bob@example.test");
  const std::string ann_sync = testing::ok(store::account(store(), ann)).sync_id;
  std::map<std::int64_t, std::int64_t> draft_of;
  for (std::int64_t id : {ann, bob}) {
    ASSERT_TRUE(secrets_->set(secrets::account_secret(id), "pw"));
    const std::int64_t folder = testing::add_folder(store(), id, "INBOX", "inbox", "Inbox");
    testing::MessageRow row;
    row.folder_id = folder;
    testing::add_message(store(), row);
    Draft d;
    d.account_id = id;
    draft_of[id] = testing::ok(store::insert_draft(store(), d));
    fs::create_directories(draft_dir(engine_->data_dir(), draft_of[id]));
    std::ofstream(draft_dir(engine_->data_dir(), draft_of[id]) / "file.txt") << "attachment";
    testing::sql(store(), "INSERT INTO ai_summaries (thread_key, through, text) VALUES (?1 || ':t1', 0, 's')", id);
  }
  ASSERT_TRUE(secrets_->set("pgp_secret:" + std::to_string(ann), "KEY"));
  // A summary of account 1 must not take the summaries of account 11 with it (and the other way).
  testing::sql(store(), "INSERT INTO ai_summaries (thread_key, through, text) VALUES (?1 || '1:t1', 0, 's')", ann);

  secrets_->removed.clear();
  auto r = call("remove_account", Json{{"account_id", ann}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, Json::parse(R"({"removed":true})"));
  EXPECT_EQ(secrets_->removed, (std::vector<std::string>{secrets::account_secret(ann), "pgp_secret:" + std::to_string(ann)}));
  EXPECT_EQ(secrets_->items, (std::map<std::string, std::string>{{secrets::account_secret(bob), "pw"}}));
  auto gone = store::account(store(), ann);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), CoreError::not_found("account"));
  EXPECT_EQ(testing::sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM folders WHERE account_id = ?1", ann), 0);
  EXPECT_EQ(testing::sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM messages WHERE account_id = ?1", ann), 0);
  EXPECT_EQ(testing::sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM messages WHERE account_id = ?1", bob), 1);
  EXPECT_EQ(testing::sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM drafts WHERE account_id = ?1", bob), 1);
  EXPECT_FALSE(fs::exists(draft_dir(engine_->data_dir(), draft_of[ann])));
  EXPECT_TRUE(fs::exists(draft_dir(engine_->data_dir(), draft_of[bob]) / "file.txt"));
  EXPECT_TRUE(testing::ok(store::tombstones(store())).count(ann_sync));
  std::vector<std::string> left{std::to_string(bob) + ":t1", std::to_string(ann) + "1:t1"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(testing::sql_value<std::string>(
                store(), "SELECT group_concat(thread_key) FROM (SELECT thread_key FROM ai_summaries ORDER BY thread_key)"),
            left[0] + "," + left[1]);

  // Without an OpenPGP key only the password entry is removed: the store is written once.
  secrets_->removed.clear();
  ASSERT_TRUE(call("remove_account", Json{{"account_id", bob}}));
  EXPECT_EQ(secrets_->removed, std::vector<std::string>{secrets::account_secret(bob)});
  EXPECT_EQ(account_count(), 0u);
  fs::remove_all(data);
}

TEST_F(MailboxTest, RemoveAccountEndsTheAccountsWatch) {
  engine_->with_watch_round_for_testing(std::chrono::seconds(20));
  const std::int64_t id = add_user(7, /*recorded=*/true);
  testing::add_folder(store(), id, "INBOX", "inbox", "Inbox");
  server_->clear_client_lines();
  auto waiting = std::async(std::launch::async, [&] { return call("mail_wait", Json{{"account_id", id}}); });
  // Remove only once the round really sits in IDLE on the server.
  for (int i = 0; i < 200 && lines_with(server_->client_lines(), "IDLE") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(lines_with(server_->client_lines(), "IDLE"), 1u);

  ASSERT_TRUE(call("remove_account", Json{{"account_id", id}}));
  // Stopped, the waiter answers "no change" long before its 20 s round would have ended.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto answer = waiting.get();
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->at("changed"), false);
}

TEST_F(MailboxTest, RemoveAccountRefusals) {
  EXPECT_EQ(error_of("remove_account", Json{{"account_id", 999}}), CoreError::not_found("account").to_json_text());

  const std::int64_t team = testing::add_account(store(), "team@example.test");
  ASSERT_TRUE(secrets_->set(secrets::account_secret(team), "pw"));
  Account a = testing::ok(store::account(store(), team));
  a.prefs.team_shared = true;
  ASSERT_TRUE(store::save_account(store(), a));
  EXPECT_EQ(error_of("remove_account", Json{{"account_id", team}}),
            invalid("This inbox belongs to your team. An admin can stop sharing it."));
  EXPECT_EQ(account_count(), 1u);
  EXPECT_TRUE(secrets_->removed.empty());

  // A secret store that refuses the removal stops it there: the account and its password stay.
  const std::int64_t own = testing::add_account(store(), "own@example.test");
  ASSERT_TRUE(secrets_->set(secrets::account_secret(own), "pw"));
  secrets_->fail_writes = true;
  auto r = call("remove_account", Json{{"account_id", own}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), testing::MemorySecretStore::write_error());
  EXPECT_TRUE(store::account(store(), own));
  EXPECT_EQ(secrets_->items.count(secrets::account_secret(own)), 1u);
  EXPECT_TRUE(testing::ok(store::tombstones(store())).empty());
}

}  // namespace
}  // namespace velmio
