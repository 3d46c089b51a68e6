// Two data folders side by side on one keyring (gnome-keyring in this program's own session),
// each started as every program starts it (EngineHost), with real accounts on a throw-away
// Dovecot: each folder's account and key commands touch only its own secrets, and the default
// folder takes over the secrets an earlier version kept for every folder at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "host/engine_host.h"
#include "host/folders.h"
#include "secrets/keyring.h"
#include "secrets/secrets.h"
#include "support/dovecot_suite.h"

namespace velmio {
namespace {

namespace keyring = secrets::keyring;

class FolderSecrets : public testing::DovecotSuite<FolderSecrets> {
 public:
  static constexpr int kUsers = 2;

 protected:
  void SetUp() override {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data_home, nullptr) << "the keyring session sets it";
    default_dir_ = std::filesystem::path(data_home) / host::kAppId;
    scratch_dir_ = std::filesystem::path(data_home) / "scratch";
  }

  // A program on the folder, as the app and velmio-call start it; `secrets` only for the program
  // of an earlier version, which kept every folder's secrets in one item of no folder.
  static std::unique_ptr<host::EngineHost> start(const std::filesystem::path& dir,
                                                 std::shared_ptr<SecretStore> secrets = nullptr) {
    host::HostOptions options;
    options.data_dir = dir;
    options.secrets = std::move(secrets);
    options.log = [](std::string_view) {};
    auto started = host::EngineHost::start(std::move(options));
    EXPECT_TRUE(started) << started.error().message();
    if (!started) return nullptr;
    EXPECT_FALSE((*started)->cant_start()) << *(*started)->cant_start();
    return std::move(*started);
  }

  static Json ok(host::EngineHost& program, std::string_view name, Json args) {
    auto r = program.engine().call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message();
    return r ? *r : Json();
  }

  static Json account_form(int n) {
    const std::string user = "user" + std::to_string(n);
    return Json{{"email", user + "@example.test"}, {"imap_host", "127.0.0.1"},
                {"imap_port", server_->imap_port()}, {"security", "plain"},
                {"username", user}, {"password", "pw" + std::to_string(n)}};
  }

  static std::string password_of(host::EngineHost& program, std::int64_t account) {
    auto pw = program.engine().password(account);
    return pw ? *pw : "(" + pw.error().message() + ")";
  }

  std::filesystem::path default_dir_, scratch_dir_;
};

TEST_F(FolderSecrets, EachFolderTouchesOnlyItsOwnSecretsAndTheDefaultOneKeepsWhatItHad) {
  // An earlier version made the default folder: its store key and account 1's password in the
  // one item every folder shared.
  {
    auto before = start(default_dir_, std::make_shared<KeychainStore>(std::string(host::kAppId)));
    ASSERT_TRUE(before);
    EXPECT_EQ(ok(*before, "add_account", account_form(1))["id"], 1);
  }
  ASSERT_TRUE(keyring::read(host::kAppId, secrets::kAccount).value());

  // This version opens the same folder: the store and the password are still there, now in the
  // folder's own item.
  auto home = start(default_dir_);
  ASSERT_TRUE(home);
  EXPECT_EQ(ok(*home, "list_accounts", nullptr).size(), 1u);
  EXPECT_EQ(password_of(*home, 1), "pw1");
  EXPECT_FALSE(keyring::read(host::kAppId, secrets::kAccount).value()) << "the shared item was taken over";
  const std::string home_id = host::folder_identity(default_dir_);
  ASSERT_TRUE(keyring::read(host::kAppId, secrets::kAccount, home_id).value());
  const Json home_key = ok(*home, "pgp_generate", {{"account_id", 1}});
  ASSERT_TRUE(home_key.value("has_key", false));

  // A scratch folder beside it: its account 1 and its key are its own, and removing them leaves
  // the default folder's alone.
  auto scratch = start(scratch_dir_);
  ASSERT_TRUE(scratch);
  EXPECT_EQ(ok(*scratch, "list_accounts", nullptr).size(), 0u);
  EXPECT_EQ(ok(*scratch, "add_account", account_form(2))["id"], 1);
  EXPECT_EQ(password_of(*scratch, 1), "pw2");
  EXPECT_EQ(password_of(*home, 1), "pw1");
  EXPECT_EQ(ok(*scratch, "pgp_status", {{"account_id", 1}})["has_key"], false);
  const Json scratch_key = ok(*scratch, "pgp_generate", {{"account_id", 1}});
  EXPECT_NE(scratch_key["fingerprint"], home_key["fingerprint"]);

  ok(*scratch, "pgp_remove", {{"account_id", 1}});
  EXPECT_EQ(ok(*home, "pgp_status", {{"account_id", 1}}), home_key);
  ok(*scratch, "remove_account", {{"account_id", 1}});
  EXPECT_EQ(password_of(*home, 1), "pw1");
  EXPECT_EQ(ok(*home, "pgp_status", {{"account_id", 1}}), home_key);

  // And the other way round: the default folder's removals leave the scratch folder's secrets,
  // under the same name ("account-1") in both.
  const std::int64_t again = ok(*scratch, "add_account", account_form(2))["id"].get<std::int64_t>();
  ASSERT_EQ(again, 1) << "the store gives the freed id again";
  ok(*home, "remove_account", {{"account_id", 1}});
  EXPECT_EQ(password_of(*scratch, again), "pw2");

  // Each program started again finds its own store key: both stores open as they were.
  home.reset();
  scratch.reset();
  auto home_again = start(default_dir_);
  auto scratch_again = start(scratch_dir_);
  ASSERT_TRUE(home_again && scratch_again);
  EXPECT_EQ(ok(*home_again, "list_accounts", nullptr).size(), 0u);
  EXPECT_EQ(ok(*scratch_again, "list_accounts", nullptr).size(), 1u);
  EXPECT_EQ(password_of(*scratch_again, again), "pw2");
}

TEST(FolderIdentity, OneFolderOneIdentityWhateverPathLeadsToIt) {
  const auto base = std::filesystem::temp_directory_path() / ("velmio-identity-" + std::to_string(::getpid()));
  std::filesystem::create_directories(base / "real");
  std::filesystem::create_directory_symlink(base / "real", base / "link");
  EXPECT_EQ(host::folder_identity(base / "real"), host::folder_identity(base / "link"));
  EXPECT_EQ(host::folder_identity(base / "real"), host::folder_identity(base / "real" / ".." / "real"));
  EXPECT_NE(host::folder_identity(base / "real"), host::folder_identity(base / "other"));
  EXPECT_EQ(host::folder_identity(base / "real").size(), 64u);
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace velmio
