// The "sync_account" command through Engine::call against a throw-away Dovecot (started here):
// full and inbox-only syncs, the one-sync-per-account rule, per-folder errors, the back-fill
// budget, the retry after a revoked token, and a sync killed part-way (SIGKILL) on an on-disk
// store. What Dovecot will not do on cue (drop the connection in the middle of a folder) is played
// by the scripted peer.
#include "engine/engine.h"
#include "engine/seams.h"
#include "newmail/pipeline.h"
#include "services/host.h"
#include "services/sign_in_service.h"
#include "store/store.h"
#include "sync/limits.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "imap/connection.h"
#include "net/http.h"
#include "secrets/secrets.h"
#include "store/accounts.h"
#include "store/db.h"
#include "store/folders.h"
#include "store/invariants.h"
#include "support/dovecot_fixture.h"
#include "support/dovecot_suite.h"
#include "support/fake_provider.h"
#include "support/imap_account.h"
#include "support/memory_secret_store.h"
#include "support/scripted_server.h"
#include "sync/sync.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
using testing::Dovecot;
using testing::rfc_date;
using testing::expect;
using testing::ScriptedServer;
using testing::send;


// Message n of a mailbox, dated `age` seconds ago. With `thread_of`, it replies to that message.
std::string mail(const std::string& box, int n, std::int64_t age = 3600, std::optional<int> thread_of = {}) {
  const std::string id = box + "-" + std::to_string(n);
  std::string m = "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) + "@example.test>\r\n" +
                  "To: me@example.test\r\nMessage-ID: <" + id + "@example.test>\r\nDate: " +
                  rfc_date(sync::now() - age) + "\r\n";
  if (thread_of) {
    const std::string root = "<" + box + "-" + std::to_string(*thread_of) + "@example.test>";
    m += "Subject: Re: topic " + std::to_string(*thread_of) + "\r\nIn-Reply-To: " + root + "\r\nReferences: " + root +
         "\r\n";
  } else {
    m += "Subject: topic " + std::to_string(n) + "\r\n";
  }
  return m + "\r\nBody of " + id + ".\r\n";
}

std::vector<std::string> mails(const std::string& box, int count, std::int64_t age = 3600) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(mail(box, i, age));
  return out;
}

constexpr std::int64_t kTwoYears = 2 * 365 * 86'400;

template <class T>
T sql_value(const Store& store, std::string_view text, std::int64_t arg) {
  auto conn = store.db();
  auto v = conn->scalar<T>(text, arg);
  if (!v) {
    ADD_FAILURE() << v.error().message() << " in " << text;
    return T{};
  }
  return *v;
}

class EngineSyncTest : public testing::DovecotSuite<EngineSyncTest> {
 public:
  static constexpr int kUsers = 12;

 protected:
  void SetUp() override { std::tie(user_, password_) = next_user(); }
  // Whatever a test synced, moved or changed, the store it leaves keeps its rules.
  void TearDown() override {
    if (!engine_) return;
    auto rules = store::check_invariants(store());
    EXPECT_TRUE(rules) << rules.error().message();
  }

  // An engine over a new in-memory store holding one password account aimed at the server.
  void make_engine(Host host = {}, sync::Limits options = {}, Seams seams = {}) {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    auto account = store::insert_account(*store, user_ + "@example.test", "Me", "127.0.0.1", server_->imap_port(),
                                         Security::Plain, user_);
    ASSERT_TRUE(account) << account.error().message();
    account_ = *account;
    secrets_ = std::make_shared<testing::MemorySecretStore>();
    ASSERT_TRUE(secrets_->set(secrets::account_secret(account_.id), password_));
    engine_ = std::make_unique<Engine>(std::move(*store), secrets_, std::move(host), options, std::move(seams));
  }
  const Store& store() const { return engine_->store(); }

  Result<Json> sync(bool inbox_only = false) {
    return engine_->call("sync_account", Json{{"account_id", account_.id}, {"inbox_only", inbox_only}});
  }
  Json synced(bool inbox_only = false) {
    auto r = sync(inbox_only);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : Json{};
  }

  // Writes messages straight into the user's inbox Maildir (the root of Maildir++).
  void fill_inbox(const std::vector<std::string>& messages) {
    const fs::path cur = server_->dir() / "mail" / user_ / "cur";
    for (auto sub : {"cur", "new", "tmp"}) fs::create_directories(cur.parent_path() / sub);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%010zu.M%zuP2.velmio:2,", 1700000000 + i, i);
      std::ofstream(cur / name, std::ios::binary) << messages[i];
    }
  }

  // Dates a folder's Maildir files `age` seconds back: the server gives a file's time as the
  // message's arrival date, which the store files it by (so old mail wants no body).
  void age_folder(const std::string& folder, std::int64_t age) {
    const auto then = fs::file_time_type::clock::now() - std::chrono::seconds(age);
    for (const auto& f : fs::directory_iterator(server_->dir() / "mail" / user_ / ("." + folder) / "cur"))
      fs::last_write_time(f.path(), then);
  }

  // An on-disk store in a new temporary folder (`name` and the process id) holding one password
  // account aimed at the server, whose Archive holds `messages` mails two years old: for tests
  // that run other programs on the same store. account_id stays 0 when the store can't be made.
  struct OnDisk {
    fs::path dir;
    fs::path path;
    std::int64_t account_id = 0;
  };
  OnDisk archive_on_disk(const std::string& name, int messages) {
    server_->add_maildir_messages(user_, "Archive", mails("arch", messages, kTwoYears));
    age_folder("Archive", kTwoYears);
    OnDisk out;
    out.dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(out.dir);
    fs::create_directories(out.dir);
    out.path = out.dir / "mail.db";
    auto store = Store::open(out.path);
    EXPECT_TRUE(store) << store.error().message();
    if (!store) return out;
    auto account = store::insert_account(*store, user_ + "@example.test", "Me", "127.0.0.1", server_->imap_port(),
                                         Security::Plain, user_);
    EXPECT_TRUE(account);
    if (account) out.account_id = account->id;
    return out;
  }

  std::int64_t folder_id(std::string_view path) {
    auto folders = store::list_folders(store(), account_.id);
    EXPECT_TRUE(folders);
    if (folders)
      for (const auto& f : *folders)
        if (f.path == path) return f.id;
    ADD_FAILURE() << "no folder " << path;
    return 0;
  }
  std::int64_t count_in(std::string_view path) {
    return sql_value<std::int64_t>(store(), "SELECT count(*) FROM messages WHERE folder_id = ?1", folder_id(path));
  }
  // A sync that finished: no errors, nothing left to download, and each of the folder's `total`
  // messages stored exactly once.
  void expect_complete(const Json& stats, std::string_view path, std::int64_t total) {
    EXPECT_EQ(stats["errors"], Json::array()) << stats.dump();
    EXPECT_EQ(stats["more_to_download"], false) << stats.dump();
    EXPECT_EQ(count_in(path), total);
    EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT count(DISTINCT rfc_id) FROM messages WHERE folder_id = ?1",
                                      folder_id(path)),
              total);
  }
  std::int64_t all_messages() {
    return sql_value<std::int64_t>(store(), "SELECT count(*) FROM messages WHERE account_id = ?1", account_.id);
  }
  std::optional<std::string> last_error() {
    return sql_value<std::optional<std::string>>(store(), "SELECT last_error FROM sync_status WHERE account_id = ?1",
                                                 account_.id);
  }
  std::optional<std::string> folder_problem(std::string_view path) {
    return sql_value<std::optional<std::string>>(store(), "SELECT last_error FROM folders WHERE id = ?1",
                                                 folder_id(path));
  }

  std::string user_, password_;
  Account account_;
  std::shared_ptr<testing::MemorySecretStore> secrets_;
  std::unique_ptr<Engine> engine_;
};

// A connector that opens real sessions and can hold one of them until released, so a test can
// keep a full sync in flight while it sends other commands.
class HeldConnector {
 public:
  explicit HeldConnector(std::string password) : password_(std::move(password)) {}
  Seams::Connect hook() {
    return [this](const Account& account, const Seams::Secret&) -> Result<ImapConnection> {
      bool hold = false;
      {
        std::unique_lock lock(mutex_);
        ++calls_;
        hold = std::exchange(hold_next_, false);
        if (hold) {
          held_ = true;
          changed_.notify_all();
          changed_.wait(lock, [&] { return released_; });
        }
      }
      return testing::connect_as(account, password_, false);
    };
  }
  void hold_next() {
    std::lock_guard lock(mutex_);
    hold_next_ = true;
    released_ = false;
    held_ = false;
  }
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::string password_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_next_ = false, held_ = false, released_ = false;
  int calls_ = 0;
};

TEST_F(EngineSyncTest, FullSyncStoresThreadsAndDownloadsThenFindsNothingNew) {
  // 160 inbox messages in conversations of four, and three more folders: 320 messages.
  std::vector<std::string> inbox;
  for (int i = 0; i < 160; ++i) inbox.push_back(mail("in", i, 3600 + i, i % 4 ? std::optional<int>(i - i % 4) : std::nullopt));
  fill_inbox(inbox);
  server_->add_maildir_messages(user_, "Archive", mails("arch", 80, 86'400));
  server_->add_maildir_messages(user_, "Sent", mails("sent", 40));
  server_->add_maildir_messages(user_, "Lists", mails("list", 40));
  // Meaning vectors are one of the maintenance steps: one batch of 50 per sync.
  make_engine(Host{.embedder = [](std::string_view) { return std::optional<std::vector<float>>({3.0f, 4.0f}); }});
  auto meanings = [this] {
    return sql_value<std::int64_t>(store(), "SELECT count(*) FROM meanings WHERE ?1 = ?1", 0);
  };

  const Json first = synced();
  // INBOX, Drafts, Sent, Trash, Junk, Archive and Lists.
  EXPECT_EQ(first["folders"], 7) << first.dump();
  EXPECT_EQ(first["errors"], Json::array()) << first.dump();
  EXPECT_EQ(first["already_running"], false);
  EXPECT_EQ(first["more_to_download"], false) << first.dump();
  EXPECT_EQ(all_messages(), 320);
  EXPECT_EQ(count_in("INBOX"), 160);
  EXPECT_EQ(count_in("Lists"), 40);
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT count(DISTINCT thread_id) FROM messages WHERE folder_id = ?1",
                                    folder_id("INBOX")),
            40);
  // The folder passes take the newest bodies; the back-fill brings every other one.
  EXPECT_EQ(first["bodies_fetched"], 320) << first.dump();
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT count(*) FROM bodies b JOIN messages m ON m.id = b.message_id "
                                             "WHERE m.account_id = ?1",
                                    account_.id),
            320);
  EXPECT_EQ(last_error(), std::nullopt);
  EXPECT_EQ(meanings(), 50);
  // (3, 4) has length 5: 3/5 and 4/5 of 127, rounded, as signed bytes.
  EXPECT_EQ(sql_value<std::string>(store(), "SELECT hex(vector) FROM meanings WHERE ?1 = ?1 LIMIT 1", 0), "4C66");

  const Json second = synced();
  EXPECT_EQ(second["folders"], 7);
  EXPECT_EQ(second["new_messages"], 0) << second.dump();
  EXPECT_EQ(second["bodies_fetched"], 0);
  EXPECT_EQ(second["older_saved"], 0);
  EXPECT_EQ(second["removed_messages"], 0);
  EXPECT_EQ(second["errors"], Json::array());
  EXPECT_EQ(all_messages(), 320);
  EXPECT_EQ(meanings(), 100);

  // A meaning run that fails is one of the sync's errors, and the sync goes on.
  ASSERT_TRUE(store().db()->exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.meanings BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  const Json third = synced();
  ASSERT_EQ(third["errors"].size(), 1u) << third.dump();
  EXPECT_NE(third["errors"][0].get<std::string>().find("refused"), std::string::npos) << third.dump();
  EXPECT_EQ(meanings(), 100);
  ASSERT_TRUE(store().db()->exec("DROP TRIGGER temp.refuse"));
}

TEST_F(EngineSyncTest, OneFullSyncPerAccountWhileInboxPassesRunBeside) {
  std::atomic<int> told{0};  // the new-mail pipeline tells the listener about freshly stored mail
  make_engine(Host{.new_mail_listener = [&](std::int64_t id) {
    EXPECT_EQ(id, account_.id);
    ++told;
  }});
  HeldConnector connector(password_);
  engine_->with_seams_for_testing({.connect = connector.hook()});

  // No inbox stored yet: the light pass answers empty statistics without connecting.
  const Json empty = synced(true);
  EXPECT_EQ(empty, to_json(SyncStats{}));
  EXPECT_EQ(connector.calls(), 0);

  fill_inbox(mails("in", 5));
  server_->add_maildir_messages(user_, "Archive", mails("arch", 5));
  EXPECT_EQ(synced()["folders"], 6);
  ASSERT_EQ(count_in("INBOX"), 5);
  EXPECT_EQ(told, 0);  // a first look stores mail without announcing it

  // A full sync held at its connection while new mail arrives.
  server_->add_message(user_, "INBOX", mail("late", 1));
  server_->add_message(user_, "INBOX", mail("late", 2));
  connector.hold_next();
  auto running = std::async(std::launch::async, [&] { return sync(); });
  connector.wait_until_held();

  const Json refused = synced();
  SyncStats expected;
  expected.already_running = true;
  EXPECT_EQ(refused, to_json(expected));

  const Json light = synced(true);
  EXPECT_EQ(light["new_messages"], 2) << light.dump();
  EXPECT_EQ(light["errors"], Json::array());
  EXPECT_EQ(count_in("INBOX"), 7);
  EXPECT_EQ(told, 1);

  connector.release();
  auto full = running.get();
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ((*full)["folders"], 6) << full->dump();
  EXPECT_EQ((*full)["errors"], Json::array());
  EXPECT_EQ((*full)["already_running"], false);
  EXPECT_EQ(count_in("INBOX"), 7);

  // The account is free again once the held sync ended.
  EXPECT_EQ(synced()["already_running"], false);
}

// With filters on the account (here a left newsletter), new inbox mail is looked for and handed to
// the pipeline before the folder loop, in a session of its own; its counts join the answer and
// quiet_now reaches the notifications.
// Once switched on: a left newsletter (so the account has filters), every new message
// alertable, and each notification round counted as (messages, quiet) instead of shown.
class QuickLookPipeline : public NewMailPipeline {
 public:
  bool on = false;  // switched between syncs, never during one
  std::vector<std::pair<std::size_t, bool>> alerts;

  Result<LeftSenders> left_senders(const newmail::Context& e, const Account& account) override {
    if (!on) return NewMailPipeline::left_senders(e, account);
    return LeftSenders{{"news@example.test", 1}};
  }
  Result<std::vector<NewMail>> keep_alertable(const newmail::Context& e, std::int64_t account_id,
                                              const std::vector<NewMail>& mail) override {
    if (!on) return NewMailPipeline::keep_alertable(e, account_id, mail);
    return mail;
  }
  Result<void> send_alerts(const newmail::Context& e, const Account& account, const std::vector<NewMail>& mail, bool quiet) override {
    if (!on) return NewMailPipeline::send_alerts(e, account, mail, quiet);
    alerts.emplace_back(mail.size(), quiet);
    return {};
  }
};

TEST_F(EngineSyncTest, TheQuickLookHandsNewInboxMailToThePipelineFirst) {
  fill_inbox(mails("in", 3));
  server_->add_maildir_messages(user_, "Archive", mails("arch", 2));
  auto pipeline = std::make_shared<QuickLookPipeline>();
  make_engine({}, {}, Seams{.pipeline = pipeline});
  ASSERT_EQ(synced()["folders"], 6);

  int connects = 0;
  pipeline->on = true;
  engine_->with_seams_for_testing({.connect = [&](const Account& account, const Seams::Secret&) -> Result<ImapConnection> {
    ++connects;
    return testing::connect_as(account, password_, false);
  }});
  server_->add_message(user_, "INBOX", mail("late", 1));
  server_->add_message(user_, "INBOX", mail("late", 2));

  auto r = engine_->call("sync_account", Json{{"account_id", account_.id}, {"quiet_now", true}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["new_messages"], 2) << r->dump();
  EXPECT_EQ((*r)["errors"], Json::array());
  EXPECT_EQ(connects, 2);  // the quick look's session, then the full pass's
  // Announced by the quick look's pipeline run; the full pass's run finds nothing newer.
  EXPECT_EQ(pipeline->alerts, (std::vector<std::pair<std::size_t, bool>>{{2, true}, {0, true}}));
  EXPECT_EQ(count_in("INBOX"), 5);
}

TEST_F(EngineSyncTest, AFolderThatFailsIsNotedAndTheOthersStillSync) {
  server_->add_maildir_messages(user_, "Broken", mails("broken", 3));
  server_->add_maildir_messages(user_, "Zeta", mails("zeta", 4));
  fill_inbox(mails("in", 2));
  server_->add_maildir_messages(user_, "Archive", mails("arch", 1));
  // The server lists the folder but cannot open it.
  const fs::path broken = server_->dir() / "mail" / user_ / ".Broken";
  fs::permissions(broken, fs::perms::none);
  make_engine();

  const Json stats = synced();
  fs::permissions(broken, fs::perms::owner_all);
  ASSERT_EQ(stats["errors"].size(), 1u) << stats.dump();
  const std::string error = stats["errors"][0];
  EXPECT_TRUE(error.starts_with("Broken: The mail server reported a problem: ")) << error;
  // Every other folder: INBOX, Drafts, Sent, Trash, Junk, Archive and Zeta (listed after Broken).
  EXPECT_EQ(stats["folders"], 7);
  EXPECT_EQ(count_in("Zeta"), 4);
  EXPECT_EQ(folder_problem("Broken"), error.substr(std::string("Broken: ").size()));
  EXPECT_EQ(folder_problem("Zeta"), std::nullopt);
  // The sync itself succeeded; the account's last error is its first folder error.
  EXPECT_EQ(last_error(), error);

  // Once the folder opens again its problem note is cleared.
  const Json again = synced();
  EXPECT_EQ(again["errors"], Json::array()) << again.dump();
  EXPECT_EQ(folder_problem("Broken"), std::nullopt);
  EXPECT_EQ(count_in("Broken"), 3);
  EXPECT_EQ(last_error(), std::nullopt);
}

// The server drops the connection while the first folder opens and is gone when the sync comes
// back for the next one: both texts are kept and the folder loop stops there.
TEST_F(EngineSyncTest, AFailedReconnectStopsTheFolderLoop) {
  ScriptedServer srv{{send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), expect("a1 LOGIN " + user_ + " " + password_),
                      send("a1 OK in\r\n"), expect("a2 LIST \"\" *"),
                      send("* LIST () \"/\" INBOX\r\n* LIST () \"/\" Archive\r\na2 OK done\r\n"),
                      expect("a3 EXAMINE INBOX"), testing::close_connection()}};
  make_engine();
  const std::uint16_t gone = testing::free_port();
  int connects = 0;
  engine_->with_seams_for_testing({.connect = [&](const Account& account, const Seams::Secret&) -> Result<ImapConnection> {
    Account to = account;
    to.imap_port = ++connects == 1 ? srv.port() : gone;
    return testing::connect_as(to, password_, false);
  }});

  const Json stats = synced();
  EXPECT_TRUE(srv.done()) << srv.report();
  EXPECT_EQ(connects, 2);
  ASSERT_EQ(stats["errors"].size(), 2u) << stats.dump();
  EXPECT_TRUE(std::string(stats["errors"][0]).starts_with("INBOX: Could not reach the mail server: ")) << stats.dump();
  EXPECT_TRUE(std::string(stats["errors"][1]).starts_with("Could not reach the mail server: ")) << stats.dump();
  EXPECT_EQ(stats["folders"], 0);
  EXPECT_EQ(folder_problem("Archive"), std::nullopt);  // never reached
  EXPECT_TRUE(folder_problem("INBOX").has_value());
  EXPECT_EQ(last_error(), std::string(stats["errors"][0]));
}

TEST_F(EngineSyncTest, TheBackfillBudgetCountsOnlyStoredChunks) {
  // 1,100 old messages of which the first look takes 100: two chunks of older mail remain.
  server_->add_maildir_messages(user_, "Archive", mails("arch", 1100, kTwoYears));
  age_folder("Archive", kTwoYears);
  sync::Limits options;
  options.first_look_other = 100;
  make_engine({}, options);
  // The budget runs out as soon as the first chunk of older mail is stored.
  engine_->with_seams_for_testing({.clock = [this] {
    const bool spent = sql_value<std::int64_t>(store(), "SELECT count(*) FROM messages WHERE account_id = ?1",
                                               account_.id) > 100;
    return std::chrono::system_clock::now() + (spent ? std::chrono::hours(1) : std::chrono::hours(0));
  }});

  const Json first = synced();
  EXPECT_EQ(first["older_saved"], 500) << first.dump();
  EXPECT_EQ(first["more_to_download"], true);
  EXPECT_EQ(first["errors"], Json::array());
  EXPECT_EQ(count_in("Archive"), 600);

  // Paused downloads: no back-fill at all, so nothing older and nothing left "to download".
  ASSERT_TRUE(engine_->call("set_setting", Json{{"key", "download_paused"}, {"value", "on"}}));
  const Json paused = synced();
  EXPECT_EQ(paused["older_saved"], 0) << paused.dump();
  EXPECT_EQ(paused["more_to_download"], false);
  EXPECT_EQ(count_in("Archive"), 600);

  ASSERT_TRUE(engine_->call("set_setting", Json{{"key", "download_paused"}, {"value", "off"}}));
  engine_->with_seams_for_testing({});
  const Json rest = synced();
  EXPECT_EQ(rest["older_saved"], 500) << rest.dump();
  EXPECT_EQ(rest["more_to_download"], false);
  EXPECT_EQ(count_in("Archive"), 1100);
}

// Kills this server's imap worker processes (the children of the Dovecot started for the suite,
// found by its configuration path); returns how many were signalled.
int kill_imap_workers(const Dovecot& server) {
  const std::string config = (server.dir() / "dovecot.conf").string();
  const auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  };
  pid_t master = -1;
  std::vector<std::pair<pid_t, pid_t>> imap;  // (pid, parent)
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    const std::string stat = read(entry.path() / "stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    if (comm == "dovecot") {
      std::string cmdline = read(entry.path() / "cmdline");
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      if (cmdline.find(" -c " + config + " ") != std::string::npos) master = pid;
    }
    if (comm != "imap") continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    imap.emplace_back(pid, static_cast<pid_t>(parent));
  }
  int killed = 0;
  for (const auto& [pid, parent] : imap) {
    if (parent == master && ::kill(pid, SIGKILL) == 0) ++killed;
  }
  return killed;
}

// The server's imap process dies in the middle of the back-fill: the pass says it did not finish
// (its error, and more to download), keeps what it stored, and the next pass stores the rest,
// each message once.
TEST_F(EngineSyncTest, AServerThatDiesMidPassIsNotReportedAsFinished) {
  constexpr int kMessages = 1600;
  server_->add_maildir_messages(user_, "Archive", mails("arch", kMessages, kTwoYears));
  age_folder("Archive", kTwoYears);
  sync::Limits options;
  options.first_look_other = 100;
  make_engine({}, options);
  int killed = -1;
  // The back-fill reads its clock before each chunk: once one chunk of older mail is stored, the
  // server's worker is killed between two commands.
  engine_->with_seams_for_testing({.clock = [&] {
    if (killed < 0 && sql_value<std::int64_t>(store(), "SELECT count(*) FROM messages WHERE account_id = ?1",
                                              account_.id) > 100) {
      killed = kill_imap_workers(*server_);
    }
    return std::chrono::system_clock::now();
  }});

  const Json cut = synced();
  ASSERT_GE(killed, 1) << "no imap worker found to kill";
  EXPECT_EQ(cut["more_to_download"], true) << cut.dump();
  ASSERT_EQ(cut["errors"].size(), 1u) << cut.dump();
  EXPECT_TRUE(std::string(cut["errors"][0]).starts_with("Could not reach the mail server")) << cut.dump();
  const std::int64_t kept = count_in("Archive");
  EXPECT_GT(kept, 100);
  EXPECT_LT(kept, kMessages);

  engine_->with_seams_for_testing({});
  expect_complete(synced(), "Archive", kMessages);
}

TEST_F(EngineSyncTest, NeedsSignInDropsTheTokenAndRetriesOnceForTokenAccounts) {
  struct Case {
    const char* name;
    const char* auth;
    int refusals;      // connections refused with NeedsSignIn before the server is reached
    int connects;      // connections asked for
    bool succeeds;
  };
  const Case cases[] = {
      {"token account, revoked once", "microsoft", 1, 2, true},
      {"token account, still revoked", "microsoft", 2, 2, false},
      {"password account", "password", 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_engine();
    Account account = account_;
    account.auth = c.auth;
    ASSERT_TRUE(store::save_account(engine_->store(), account));
    int connects = 0;
    // A stand-in for the token source and the XOAUTH2 sign-in: the refusal a revoked token gets,
    // then a real session (signed in with the password, since the server is a test one).
    engine_->with_seams_for_testing({.connect = [&](const Account& a, const Seams::Secret&) -> Result<ImapConnection> {
      if (++connects <= c.refusals) return fail(CoreError::needs_sign_in(a.email));
      Account with_password = a;
      with_password.auth = "password";
      return testing::connect_as(with_password, password_, false);
    }});
    auto r = sync();
    EXPECT_EQ(connects, c.connects);
    if (c.succeeds) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ((*r)["errors"], Json::array());
      EXPECT_EQ(last_error(), std::nullopt);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), CoreError::Kind::NeedsSignIn);
      EXPECT_EQ(last_error(), account.email + " needs you to sign in again.");
    }
    // Whatever the outcome, the account is not left marked as being synced.
    auto again = sync();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ((*again)["already_running"], false);
  }
}

// A token the server no longer takes: the pass fails with NeedsSignIn, the cached token goes, the
// pass runs once more with a renewed one, and its outcome is the answer.
TEST(EngineSyncTokens, ARevokedTokenIsDroppedAndTheSyncRunsOnceMore) {
  testing::FakeProvider provider;
  testing::DovecotConfig config;
  config.oauth2_introspection_url = provider.introspection_url();
  Dovecot server(config);
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string user = "ann@example.test";
  server.add_user(user, "ann-password");
  server.add_message(user, "INBOX", mail("in", 1));
  provider.refresh_user = user;

  auto store = Store::open_in_memory();
  ASSERT_TRUE(store);
  auto account = store::insert_account(*store, user, "Ann", "127.0.0.1", server.imap_port(), Security::Plain, user);
  ASSERT_TRUE(account);
  account->auth = "microsoft";
  ASSERT_TRUE(store::save_account(*store, *account));
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  ASSERT_TRUE(secrets->set(secrets::account_secret(account->id), "rt-1"));
  Engine engine(std::move(*store), secrets);
  http::ClientOptions http_options;
  http_options.tls.extra_ca_pem = provider.ca_pem();
  http_options.time_limit = std::chrono::seconds(10);
  engine.sign_in().with_plain_http_for_testing(http_options);
  engine.with_mail_sign_in(provider.config())
      .with_seams_for_testing({.connect = [&](const Account& a, const Seams::Secret& secret) -> Result<ImapConnection> {
        // Provider accounts may reach only their provider's hosts; here the mailbox is local.
        auto read = secret();
        if (!read) return fail(read.error());
        auto tcp = net::connect_server("127.0.0.1", server.imap_port(), false,
                                       net::Clock::now() + std::chrono::seconds(10));
        if (!tcp) return fail(tcp.error());
        return testing::open_session_as(std::move(*tcp), a, *read);
      }});
  auto sync = [&] { return engine.call("sync_account", Json{{"account_id", account->id}}); };

  auto first = sync();
  ASSERT_TRUE(first) << first.error().message() << "\n" << server.log();
  EXPECT_EQ((*first)["errors"], Json::array());
  EXPECT_EQ((*first)["new_messages"], 1);
  const auto cached = engine.sign_in().cached_token_for_testing(account->id);
  ASSERT_TRUE(cached);

  provider.revoke(cached->first);  // still good for an hour as far as the cache knows
  const int renewals = provider.token_requests();
  ::testing::internal::CaptureStderr();
  auto second = sync();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ((*second)["errors"], Json::array()) << second->dump();
  EXPECT_EQ((*second)["folders"], (*first)["folders"]);
  EXPECT_EQ(provider.token_requests(), renewals + 1);
  const auto renewed = engine.sign_in().cached_token_for_testing(account->id);
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed->first, cached->first);
  auto noted = engine.store().db()->scalar<std::optional<std::string>>(
      "SELECT last_error FROM sync_status WHERE account_id = ?1", account->id);
  ASSERT_TRUE(noted);
  EXPECT_EQ(*noted, std::nullopt);
}

// A sync killed with SIGKILL loses nothing it committed, and the next sync completes the folder
// without a second copy of anything.
TEST_F(EngineSyncTest, AKilledSyncKeepsWhatItStoredAndTheNextOneCompletes) {
  constexpr int kMessages = 3000;
  const OnDisk disk = archive_on_disk("velmio-sync-crash", kMessages);
  ASSERT_NE(disk.account_id, 0);
  const fs::path& dir = disk.dir;
  const fs::path& path = disk.path;
  std::int64_t account_id = disk.account_id;

  int to_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  const std::string id_text = std::to_string(account_id);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(to_child[0], 0);
    ::close(to_child[1]);
    ::execl(VELMIO_SYNC_CRASH_HELPER, VELMIO_SYNC_CRASH_HELPER, path.c_str(), id_text.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(to_child[0]);
  const std::string line = password_ + "\n";
  ASSERT_EQ(::write(to_child[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(to_child[1]);

  // Kill it once the first chunk of older mail is committed (the first look stores 500).
  std::int64_t before_kill = 0;
  bool exited = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < give_up) {
    if (auto reader = db::Connection::open(path.string(), db::OpenMode::ReadOnly)) {
      if (auto n = reader->scalar<std::int64_t>("SELECT count(*) FROM messages")) before_kill = *n;
    }
    if (before_kill > 500) break;
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(exited) << "the sync ended before it could be killed";
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GT(before_kill, 500);
  ASSERT_LT(before_kill, kMessages) << "the sync finished before the kill";

  auto reopened = Store::open(path);
  ASSERT_TRUE(reopened) << reopened.error().message();
  {
    auto conn = reopened->db();
    auto check = conn->scalar<std::string>("PRAGMA integrity_check");
    ASSERT_TRUE(check);
    EXPECT_EQ(*check, "ok");
    auto kept = conn->scalar<std::int64_t>("SELECT count(*) FROM messages");
    ASSERT_TRUE(kept);
    EXPECT_GE(*kept, before_kill);
  }
  // The rows the killed sync committed keep the store's rules, not only the file's.
  auto rules = store::check_invariants(*reopened);
  EXPECT_TRUE(rules) << rules.error().message();
  account_.id = account_id;
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  ASSERT_TRUE(secrets->set(secrets::account_secret(account_id), password_));
  // A back-fill budget far above the usual 20 s: on a loaded machine the 1,500 older messages can
  // take longer than that, and what this test checks is that the next sync completes, not how fast.
  sync::Limits long_budget;
  long_budget.backfill_secs = 600;
  engine_ = std::make_unique<Engine>(std::move(*reopened), secrets, Host{}, long_budget);

  expect_complete(synced(), "Archive", kMessages);
  rules = store::check_invariants(store());
  EXPECT_TRUE(rules) << rules.error().message();
  engine_.reset();
  fs::remove_all(dir);
}

// A program on the same store as another: the helper run with the given extra arguments, the
// password on its input; `out` collects what it prints.
struct Program {
  pid_t pid = -1;
  int out = -1;
};

Program run_helper(const fs::path& path, std::int64_t account_id, const std::string& password,
                   std::vector<std::string> extra = {}) {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  std::vector<std::string> words = {VELMIO_SYNC_CRASH_HELPER, path.string(), std::to_string(account_id)};
  for (auto& w : extra) words.push_back(std::move(w));
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(VELMIO_SYNC_CRASH_HELPER, argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  const std::string line = password + "\n";
  EXPECT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(in[1]);
  return {pid, out[0]};
}

// Waits for the program's end; its output, and whether it exited 0.
std::pair<std::string, bool> finish(Program p) {
  std::string said;
  char buf[4096];
  for (ssize_t got; (got = ::read(p.out, buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(got));
  ::close(p.out);
  int status = 0;
  EXPECT_EQ(::waitpid(p.pid, &status, 0), p.pid);
  return {said, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// Two programs on one store sync the same account: the second answers that a sync is already
// running, as a second sync in one program does; a third program's writes meanwhile all go in.
TEST_F(EngineSyncTest, ASecondProgramsSyncOfTheAccountIsAlreadyRunningAndWritesWait) {
  constexpr int kMessages = 3000;
  constexpr int kWrites = 15;
  const OnDisk disk = archive_on_disk("velmio-sync-programs", kMessages);
  ASSERT_NE(disk.account_id, 0);
  const fs::path& dir = disk.dir;
  const fs::path& path = disk.path;
  std::int64_t account_id = disk.account_id;

  Program first = run_helper(path, account_id, password_);
  // Once the first has stored mail it is inside its sync: now the second sync and the writer.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::int64_t stored = 0;
  while (stored == 0 && std::chrono::steady_clock::now() < give_up) {
    if (auto reader = db::Connection::open(path.string(), db::OpenMode::ReadOnly)) {
      if (auto n = reader->scalar<std::int64_t>("SELECT count(*) FROM messages")) stored = *n;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GT(stored, 0);
  Program second = run_helper(path, account_id, password_);
  Program writer = run_helper(path, account_id, password_,
                              {"set_setting", R"({"key":"theme","value":"dark"})",
                               std::to_string(kWrites)});

  auto [second_said, second_ok] = finish(second);
  ASSERT_TRUE(second_ok) << second_said;
  EXPECT_EQ(Json::parse(second_said)["already_running"], true) << second_said;
  auto [writer_said, writer_ok] = finish(writer);
  EXPECT_TRUE(writer_ok) << writer_said;
  int lines = 0;
  for (std::size_t at = 0; (at = writer_said.find('\n', at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, kWrites) << writer_said;
  EXPECT_EQ(writer_said.find("locked"), std::string::npos) << writer_said;
  auto [first_said, first_ok] = finish(first);
  ASSERT_TRUE(first_ok) << first_said;
  const Json answer = Json::parse(first_said);
  EXPECT_EQ(answer["already_running"], false);
  EXPECT_EQ(answer["errors"], Json::array()) << first_said;

  auto reopened = Store::open(path);
  ASSERT_TRUE(reopened) << reopened.error().message();
  auto kept = reopened->db()->scalar<std::int64_t>("SELECT count(DISTINCT rfc_id) FROM messages");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, kMessages);
  auto signature = reopened->db()->scalar<std::string>("SELECT value FROM settings WHERE key = 'theme'");
  ASSERT_TRUE(signature) << signature.error().message();
  EXPECT_EQ(*signature, "dark");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmio
