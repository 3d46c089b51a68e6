// velmio-call and the app start the engine through one host, so for the same store they write the
// same start-up lines: the store's outcome and "mail database opened in ...". Each state below is
// made twice in the same data folder: once for velmio-call, once for the app's start-up (this
// program again, with --app-start, running the shell's start_engine as the app's first activation
// does, without a window). Both run in a private D-Bus session with gnome-keyring, or with no
// session bus at all where the state says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/folders.h"
#include "secrets/secrets.h"
#include "shell/startup.h"
#include "store/store.h"
#include "support/keyring_session.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;

// The keyring service the stored entries of existing users are saved under.
constexpr const char* kStoredService = "com.brenic.zibbo";

std::string g_velmio_call;

struct Ran {
  int status = -1;
  std::vector<std::string> lines;  // standard error, normalised
};

// Durations and the time stamp of a file set aside differ from run to run; timing lines come only
// from slow commands.
std::vector<std::string> normalised(const std::string& text) {
  static const std::regex opened("^mail database opened in .*$");
  static const std::regex aside("\\.unreadable-[0-9]+");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("[")) continue;
    line = std::regex_replace(line, opened, "mail database opened in <time>");
    lines.push_back(std::regex_replace(line, aside, ".unreadable-<time>"));
  }
  return lines;
}

class StartupLines : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/velmio-startup-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path data_home() const { return root_ / "data"; }
  fs::path data_dir() const { return data_home() / "com.brenic.zibbo"; }
  fs::path store() const { return data_dir() / "mail.db"; }

  // An empty data folder, made as the app makes it. The folder's own keyring item goes too: the
  // folder is made again at the same place, and the item an earlier run left there (the key it
  // adopted or made) would otherwise win over the key a state saves where existing users have it.
  void fresh_folder() const {
    fs::remove_all(data_home());
    fs::create_directories(data_dir());
    fs::permissions(data_dir(), fs::perms::owner_all);
    KeychainStore own{std::string(kStoredService), host::folder_identity(data_dir()), false};
    ASSERT_TRUE(own.remove(store::kKeySecret));
  }

  // Runs `command` with the data folder under root_, with or without the keyring's session bus.
  Ran run(const std::string& command, bool keyring) const {
    const fs::path err = root_ / "stderr";
    std::string line = "env -u VELMIO_TIMING XDG_DATA_HOME='" + data_home().string() + "'";
    if (!keyring) line += " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velmio-bus";
    line += " " + command + " >/dev/null 2>'" + err.string() + "'";
    Ran r;
    r.status = std::system(line.c_str());
    std::ifstream in(err);
    std::ostringstream text;
    text << in.rdbuf();
    r.lines = normalised(text.str());
    return r;
  }

  fs::path root_;
};

// The store in `path` encrypted with a key saved in the keyring under the stored entries' service.
void encrypted_store(const fs::path& path) {
  KeychainStore secrets{std::string(kStoredService)};
  auto opened = Store::open_protected(path, secrets);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_TRUE(std::holds_alternative<Opening::AsItWas>(opened->opening.value));
}

TEST_F(StartupLines, VelmioCallWritesTheAppsLinesForEachStoreState) {
  struct State {
    const char* name;
    bool keyring;
    void (*make)(const fs::path& store);
    const char* outcome;  // the start of the outcome line; empty: none
  };
  const State states[] = {
      {"a new store", true, [](const fs::path&) {}, ""},
      {"an unencrypted store without a keyring", false,
       [](const fs::path& store) { ASSERT_TRUE(Store::open(store)); },
       "mail database not encrypted yet, trying again next launch: "},
      {"the store key missing from the keyring", true,
       [](const fs::path& store) {
         encrypted_store(store);
         KeychainStore secrets{std::string(kStoredService)};
         ASSERT_TRUE(secrets.remove(store::kKeySecret));
       },
       "mail database key missing, unreadable mail kept at "},
      // The key where existing users have it: both find it, and neither starts afresh.
      {"the store key in the keyring", true, [](const fs::path& store) { encrypted_store(store); }, ""},
  };
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (const auto& s : states) {
    SCOPED_TRACE(s.name);
    fresh_folder();
    s.make(store());
    const Ran call = run("'" + g_velmio_call + "' app_lock_state", s.keyring);
    fresh_folder();
    s.make(store());
    const Ran app = run("'" + self + "' --app-start", s.keyring);

    EXPECT_EQ(call.status, 0);
    EXPECT_EQ(app.status, 0);
    EXPECT_EQ(call.lines, app.lines);
    const std::size_t outcome_lines = *s.outcome == '\0' ? 0 : 1;
    ASSERT_EQ(app.lines.size(), outcome_lines + 1) << ::testing::PrintToString(app.lines);
    if (outcome_lines == 1) {
      EXPECT_TRUE(app.lines[0].starts_with(s.outcome)) << app.lines[0];
    }
    EXPECT_EQ(app.lines.back(), "mail database opened in <time>");
  }
}

}  // namespace
}  // namespace velmio

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--app-start") {
    // The app's first activation, up to the engine: the lines are written on standard error.
    auto host = velmio::shell::start_engine(velmio::shell::Kind::Release, nullptr);
    if (!host) std::fprintf(stderr, "%s\n", host.error().message().c_str());
    return host ? 0 : 1;
  }
  constexpr const char* kMarker = "VELMIO_TEST_KEYRING_HOME";
  if (!velmio::testing::enter_keyring_session(argc, argv, kMarker, "velmio-test")) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH_TO_VELMIO_CALL\n", argv[0]);
    return 2;
  }
  velmio::g_velmio_call = argv[1];
  const int rc = RUN_ALL_TESTS();
  velmio::testing::leave_keyring_session(kMarker);
  return rc;
}
