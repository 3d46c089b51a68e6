// Several programs starting on one data folder at once (the app and the command-line tool beside
// it): each opens a new store and adds an account with its own password. Afterwards there must be
// one store at the latest schema holding every account, each password readable, nothing set
// aside. Runs inside its own D-Bus session with a real, private gnome-keyring.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace velmio
