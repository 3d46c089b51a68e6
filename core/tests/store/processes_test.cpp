// Several programs starting on one data folder at once (the app and the command-line tool beside
// it): each opens a new store and adds an account with its own password. Afterwards there must be
// one store at the latest schema holding every account, each password readable, nothing set
// aside. And many programs only reading one store at once: a current encrypted one, an older one
// that the first of them migrates, a plain one that the first of them encrypts; every one of them
// gets the finished store. Runs inside its own D-Bus session with a real, private gnome-keyring.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "secrets/secrets.h"
#include "store/accounts.h"
#include "store/invariants.h"
#include "store/store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;

constexpr int kPrograms = 4;
constexpr int kRounds = 20;

struct Child {
  pid_t pid = -1;
  int to_child = -1;    // the password, then end of input
  int from_child = -1;  // the new account's id
  std::string email, password;
};

Child start(const std::string& mode, const fs::path& db, const std::string& service, const std::string& email) {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  Child c;
  c.email = email;
  c.password = "pw of " + email;
  c.pid = ::fork();
  if (c.pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::execl(VELMIO_OPEN_RACE_HELPER, VELMIO_OPEN_RACE_HELPER, mode.c_str(), db.c_str(), service.c_str(), email.c_str(),
            nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  c.to_child = in[1];
  c.from_child = out[0];
  return c;
}

// Runs the rounds: kPrograms children per round, let go together, then checks the one store.
void run_rounds(const std::string& mode) {
  static std::atomic<int> n{0};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(n++);
    const fs::path dir = fs::temp_directory_path() / ("velmio-programs-" + tag);
    fs::remove_all(dir);
    const fs::path db = dir / "data" / "mail.db";  // the folder does not exist yet either
    const std::string service = "com.brenic.zibbo.programs." + tag;

    std::vector<Child> children;
    for (int i = 0; i < kPrograms; ++i)
      children.push_back(start(mode, db, service, std::string("p").append(std::to_string(i)).append("@example.test")));
    for (auto& c : children) {  // each child waits for its line: this lets them all go at once
      const std::string line = c.password + "\n";
      ASSERT_EQ(::write(c.to_child, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      ::close(c.to_child);
    }
    std::map<std::string, std::int64_t> ids;
    for (auto& c : children) {
      std::string said;
      char buf[64];
      for (ssize_t got; (got = ::read(c.from_child, buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<std::size_t>(got));
      ::close(c.from_child);
      int status = 0;
      ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.email << " failed (see its standard error)";
      ids[c.email] = std::stoll(said);
    }

    KeychainStore secrets(service);
    auto store = [&]() -> Result<Store> {
      if (mode == "plain") return Store::open(db);
      auto opened = Store::open_protected(db, secrets);
      if (!opened) return fail(opened.error());
      EXPECT_EQ(opened->opening, Opening{Opening::AsItWas{}});
      return std::move(opened->store);
    }();
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ(store->db()->scalar<std::int64_t>("PRAGMA user_version"), store::kSchemaVersion);
    auto accounts = store::list_accounts(*store);
    ASSERT_TRUE(accounts);
    EXPECT_EQ(accounts->size(), static_cast<std::size_t>(kPrograms));
    for (const auto& c : children) {
      auto account = store::account(*store, ids[c.email]);
      ASSERT_TRUE(account) << c.email;
      EXPECT_EQ(account->email, c.email);
      auto password = secrets.get(secrets::account_secret(ids[c.email]));
      ASSERT_TRUE(password) << password.error().message();
      EXPECT_EQ(*password, std::optional<std::string>(c.password)) << c.email;
    }
    auto rules = store::check_invariants(*store);
    EXPECT_TRUE(rules) << rules.error().message();
    for (const auto& entry : fs::directory_iterator(db.parent_path())) {
      EXPECT_EQ(entry.path().filename().string().find(".unreadable-"), std::string::npos) << entry.path();
    }
    fs::remove_all(dir);
    if (::testing::Test::HasFailure()) return;  // one failing round says it all
  }
}

// The migrations: every program runs them on the same new file at once.
TEST(ManyPrograms, OpenANewPlainStoreAtOnceAndEachAddsAnAccount) { run_rounds("plain"); }

// The key as well: one program makes it, the others find it.
TEST(ManyPrograms, OpenANewEncryptedStoreAtOnceAndEachAddsAnAccount) { run_rounds("protected"); }

// ---- many programs only reading one store ----

// Lets `count` look-mode children go at once on `db` and returns what each printed (its opening,
// the schema version, the number of accounts); a child that failed fails the test.
std::vector<std::string> look_at_once(const fs::path& db, const std::string& service, int count) {
  std::vector<Child> children;
  for (int i = 0; i < count; ++i) children.push_back(start("look", db, service, "reader" + std::to_string(i)));
  for (auto& c : children) {
    EXPECT_EQ(::write(c.to_child, "\n", 1), 1);
    ::close(c.to_child);
  }
  std::vector<std::string> said;
  for (auto& c : children) {
    std::string out;
    char buf[64];
    for (ssize_t got; (got = ::read(c.from_child, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(got));
    ::close(c.from_child);
    int status = 0;
    EXPECT_EQ(::waitpid(c.pid, &status, 0), c.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.email << " failed (see its standard error)";
    if (!out.empty() && out.back() == '\n') out.pop_back();
    said.push_back(out);
  }
  return said;
}

class StoreOnDisk {
 public:
  StoreOnDisk() {
    static std::atomic<int> n{0};
    const std::string tag = std::to_string(::getpid()) + "-readers-" + std::to_string(n++);
    dir_ = fs::temp_directory_path() / ("velmio-programs-" + tag);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    service_ = "com.brenic.zibbo.programs." + tag;
  }
  ~StoreOnDisk() { fs::remove_all(dir_); }
  fs::path db() const { return dir_ / "mail.db"; }
  const std::string& service() const { return service_; }
  bool nothing_set_aside() const {
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().filename().string().find(".unreadable-") != std::string::npos) return false;
    return true;
  }

 private:
  fs::path dir_;
  std::string service_;
};

// Two accounts the readers count.
void add_two_accounts(Store& store) {
  for (const char* email : {"ann@example.test", "bo@example.test"})
    ASSERT_TRUE(store::insert_account(store, email, "Me", "127.0.0.1", 143, Security::Plain, email));
}

std::vector<std::string> all_saying(const std::string& line, int count) {
  return std::vector<std::string>(static_cast<std::size_t>(count), line);
}

// The common case: an encrypted store at the current schema, its key in the keyring. They share
// their turn at opening it, and none of them fails or finds it otherwise.
TEST(ManyPrograms, ReadACurrentEncryptedStoreAtOnce) {
  constexpr int kReaders = 50;
  StoreOnDisk disk;
  {
    KeychainStore secrets(disk.service());
    auto opened = Store::open_protected(disk.db(), secrets);
    ASSERT_TRUE(opened) << opened.error().message();
    add_two_accounts(opened->store);
  }
  const std::string expected = "as-it-was " + std::to_string(store::kSchemaVersion) + " 2";
  EXPECT_EQ(look_at_once(disk.db(), disk.service(), kReaders), all_saying(expected, kReaders));
  EXPECT_TRUE(disk.nothing_set_aside());
}

// An encrypted store of an earlier version, opened by many at once after an update: the first to
// hold the turn alone migrates it, and every one of them, those that found it old included, gets
// the migrated store with its data.
TEST(ManyPrograms, OpenAnEarlierEncryptedStoreAtOnceAndAllGetItMigrated) {
  constexpr int kReaders = 30;
  constexpr int kEarlier = store::kSchemaVersion - 2;
  StoreOnDisk disk;
  {
    auto plain = db::Connection::open(disk.db().string(), db::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(plain) << plain.error().message();
    for (int i = 0; i < kEarlier; ++i) ASSERT_TRUE(plain->exec(store::batches()[i])) << "batch " << i + 1;
    ASSERT_TRUE(plain->exec("PRAGMA user_version = " + std::to_string(kEarlier)));
    ASSERT_TRUE(plain->exec(
        "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username, sync_id) VALUES"
        " (1, 'ann@example.test', 'Ann', '127.0.0.1', 143, 'plain', 'ann', 'a1'),"
        " (2, 'bo@example.test', 'Bo', '127.0.0.1', 143, 'plain', 'bo', 'b2')"));
  }
  ASSERT_TRUE(Store::encrypt_file(disk.db(), testing::kKeyA));
  KeychainStore secrets(disk.service());
  ASSERT_TRUE(secrets.set(store::kKeySecret, testing::kKeyA));

  const std::string expected = "as-it-was " + std::to_string(store::kSchemaVersion) + " 2";
  EXPECT_EQ(look_at_once(disk.db(), disk.service(), kReaders), all_saying(expected, kReaders));
  auto store = Store::open_with_key(disk.db(), testing::kKeyA);
  ASSERT_TRUE(store) << store.error().message();
  auto rules = store::check_invariants(*store);
  EXPECT_TRUE(rules) << rules.error().message();
  EXPECT_TRUE(disk.nothing_set_aside());
}

// A plain store (no key yet) opened by many at once: the first to hold the turn alone makes the key
// and encrypts the file, and the others open the encrypted file with that key.
TEST(ManyPrograms, OpenAPlainStoreAtOnceWhileTheFirstEncryptsIt) {
  constexpr int kReaders = 30;
  StoreOnDisk disk;
  {
    auto plain = Store::open(disk.db());
    ASSERT_TRUE(plain) << plain.error().message();
    add_two_accounts(*plain);
  }
  const std::string v = " " + std::to_string(store::kSchemaVersion) + " 2";
  auto said = look_at_once(disk.db(), disk.service(), kReaders);
  std::sort(said.begin(), said.end());
  auto expected = all_saying("as-it-was" + v, kReaders - 1);
  expected.push_back("encrypted-now" + v);
  EXPECT_EQ(said, expected);
  EXPECT_EQ(Store::file_state(disk.db()), FileState::Encrypted);
  KeychainStore secrets(disk.service());
  auto key = secrets.get(store::kKeySecret);
  ASSERT_TRUE(key && key->has_value());
  auto store = Store::open_with_key(disk.db(), **key);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(store::list_accounts(*store)->size(), 2u);
  EXPECT_TRUE(disk.nothing_set_aside());
}

}  // namespace
}  // namespace velmio
