// A pipelined sync killed with SIGKILL anywhere loses nothing it committed: the child process
// (crash_child.cpp) runs account passes into a store file against a throw-away Dovecot, and is
// killed at twenty points spread over the work by how much the store holds (first-look headers,
// folder bodies, older headers, back-filled bodies). After each kill the reopened store keeps
// its rules, holds no message twice and still holds everything the earlier reopenings showed;
// after a last pass run to its end every server message is stored once, with its body.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/invariants.h"
#include "store/store.h"
#include "support/dovecot_fixture.h"
#include "support/imap_account.h"

extern char** environ;

namespace velmio {
namespace {

constexpr int kLists = 1500;
constexpr int kArchive = 900;
constexpr int kKills = 20;

std::string message(const std::string& folder, int n) {
  std::string m = "From: Sender " + std::to_string(n % 97) + " <s" + std::to_string(n % 97) + "@example.test>\r\n" +
                  "To: me@example.test\r\nSubject: " + folder + " mail " + std::to_string(n) + "\r\nMessage-ID: <" +
                  folder + "." + std::to_string(n) + "@example.test>\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n";
  if (n % 3 == 0) {
    m += "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nPlain part " + std::to_string(n) +
         "\r\n--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>Part <b>" + std::to_string(n) +
         "</b></p></body></html>\r\n--b--\r\n";
    return m;
  }
  m += "\r\n";
  for (int line = 0; line < 20 + n % 40; ++line) m += "Line " + std::to_string(line) + " of message " + std::to_string(n) + ".\r\n";
  return m;
}

// (folder path, UID) of stored mail, and of mail stored with its body.
struct Snapshot {
  std::set<std::pair<std::string, std::uint32_t>> messages, bodies;
};

class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0 && !status_) kill();
  }
  bool started() const { return pid_ > 0; }
  // The exit status once it has ended, without waiting.
  std::optional<int> ended() {
    if (status_) return status_;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = 128 + SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class SyncCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    server_.add_user("crash", "pw-crash");
    for (const auto& [folder, count] : {std::pair<std::string, int>{"Lists", kLists}, {"Archive", kArchive}}) {
      std::vector<std::string> mail;
      for (int n = 1; n <= count; ++n) mail.push_back(message(folder, n));
      server_.add_maildir_messages("crash", folder, mail);
    }
    dir_ = std::filesystem::temp_directory_path() / ("velmio-crash-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = dir_ / "mail.db";
    // The file and its schema exist before the first child, so every child only opens it.
    auto made = Store::open(path_);
    ASSERT_TRUE(made) << made.error().message();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Child child() {
    return Child({SYNC_CRASH_CHILD, path_.string(), std::to_string(server_.imap_port()), "crash", "pw-crash"});
  }

  // Messages plus bodies stored, as another program sees the file now.
  std::int64_t progress(const Store& store) {
    auto conn = store.reading_db();
    auto st = conn->prepare("SELECT (SELECT count(*) FROM messages) + (SELECT count(*) FROM bodies)");
    if (!st) return -1;
    auto n = st->all([](db::Row& r) { return r.i64(0); });
    return n && !n->empty() ? n->front() : -1;
  }

  // The store reopened as after a crash: its rules hold, no message is stored twice.
  Snapshot reopen() {
    Snapshot s;
    auto store = Store::open(path_);
    EXPECT_TRUE(store) << store.error().message();
    if (!store) return s;
    auto checked = store::check_invariants(*store);
    EXPECT_TRUE(checked) << checked.error().message();
    auto conn = store->db();
    auto twice = conn->prepare("SELECT count(*) FROM (SELECT 1 FROM messages GROUP BY folder_id, uid HAVING count(*) > 1)");
    EXPECT_TRUE(twice);
    auto n = twice->all([](db::Row& r) { return r.i64(0); });
    EXPECT_TRUE(n && n->size() == 1 && n->front() == 0) << "a message stored twice in one folder";
    auto rows = conn->prepare(
        "SELECT f.path, m.uid, EXISTS (SELECT 1 FROM bodies b WHERE b.message_id = m.id) "
        "FROM messages m JOIN folders f ON f.id = m.folder_id");
    EXPECT_TRUE(rows);
    auto done = rows->each([&](db::Row& r) {
      std::pair<std::string, std::uint32_t> key{r.text(0), r.u32(1)};
      if (r.flag(2)) s.bodies.insert(key);
      s.messages.insert(std::move(key));
    });
    EXPECT_TRUE(done);
    return s;
  }

  testing::Dovecot server_;
  std::filesystem::path dir_, path_;
};

bool includes(const std::set<std::pair<std::string, std::uint32_t>>& all,
              const std::set<std::pair<std::string, std::uint32_t>>& part) {
  return std::includes(all.begin(), all.end(), part.begin(), part.end());
}

TEST_F(SyncCrash, KilledAnywhereLosesNothingCommitted) {
  const std::int64_t total = 2 * (kLists + kArchive);
  Snapshot before;
  int killed = 0;
  {
    auto watcher = Store::open(path_);
    ASSERT_TRUE(watcher) << watcher.error().message();
    for (int point = 1; point <= kKills; ++point) {
      SCOPED_TRACE("kill " + std::to_string(point));
      const std::int64_t mark = total * point / (kKills + 1);
      // Passes are started until one is seen past the mark, and that one is killed.
      bool done = false;
      for (int runs = 0; !done && runs < 5; ++runs) {
        Child c = child();
        ASSERT_TRUE(c.started());
        while (true) {
          if (progress(*watcher) >= mark) {
            c.kill();
            ++killed;
            done = true;
            break;
          }
          if (auto status = c.ended()) {
            ASSERT_NE(*status, 1) << "the pass failed";
            ASSERT_NE(*status, 0) << "the pass ended before the mark " << mark;
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }
      ASSERT_TRUE(done);
      Snapshot now = reopen();
      EXPECT_TRUE(includes(now.messages, before.messages)) << "stored mail lost after a kill";
      EXPECT_TRUE(includes(now.bodies, before.bodies)) << "stored bodies lost after a kill";
      before = std::move(now);
    }
  }
  EXPECT_EQ(killed, kKills);

  // Then passes to the end.
  std::optional<int> status;
  for (int runs = 0; runs < 5 && status != 0; ++runs) {
    Child c = child();
    ASSERT_TRUE(c.started());
    while (!(status = c.ended())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(*status, 1) << "the pass failed";
  }
  ASSERT_EQ(status, 0);
  Snapshot last = reopen();
  EXPECT_TRUE(includes(last.messages, before.messages));
  EXPECT_TRUE(includes(last.bodies, before.bodies));

  std::set<std::pair<std::string, std::uint32_t>> on_server;
  auto conn = testing::connect_as(server_.account("crash", false), "pw-crash", false);
  ASSERT_TRUE(conn) << conn.error().message();
  for (const char* folder : {"Lists", "Archive"}) {
    ASSERT_TRUE(conn->open_folder(folder));
    auto uids = conn->search_uids(imap::SearchCriteria::constant("ALL"));
    ASSERT_TRUE(uids);
    for (auto uid : *uids) on_server.emplace(folder, uid);
  }
  std::move(*conn).logout();
  EXPECT_EQ(on_server.size(), static_cast<std::size_t>(kLists + kArchive));
  EXPECT_EQ(last.messages, on_server);
  EXPECT_EQ(last.bodies, on_server);
}

}  // namespace
}  // namespace velmio
