// The shell's file hook on a private session bus (the test runs under dbus-run-session): opening
// reaches the default application of the file's type (a recording handler set as the default in
// a temporary XDG data and config home), showing asks a fake file manager (python3-dbusmock)
// that answers slowly while the hook has long returned, and without a file manager the folder is
// opened instead. The test thread plays the engine's worker; the main thread runs the default
// main context, as the app's GTK main loop does.
#include <gio/gio.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/files.h"
#include "support/peer_process.h"

namespace velmio::shell {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string uri_of(const fs::path& p) {
  GFile* file = g_file_new_for_path(p.c_str());
  gchar* uri = g_file_get_uri(file);
  std::string out(uri);
  g_free(uri);
  g_object_unref(file);
  return out;
}

class FileHookTest : public ::testing::Test {
 protected:
  // Before any GIO call: GIO reads the XDG folders once, at its first lookup.
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "velmio-file-hook-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    const fs::path recorder = root_ / "record";
    write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (root_ / "opened").string() + "'\n");
    fs::permissions(recorder, fs::perms::owner_all);
    write_file(root_ / "data" / "applications" / "velmio-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                   " %u\nMimeType=text/plain;inode/directory;\n");
    write_file(root_ / "config" / "mimeapps.list",
               "[Default Applications]\ntext/plain=velmio-recorder.desktop\ninode/directory=velmio-recorder.desktop\n");
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    write_file(root_ / "files" / "notes.txt", "notes");
    fs::create_symlink(root_ / "files" / "notes.txt", root_ / "link.txt");
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void SetUp() override {
    ASSERT_NE(::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    fs::remove(root_ / "opened");
  }

  // Runs the default main context until `done` holds or the time passes; answers `done()`.
  static bool spin_until(const std::function<bool()>& done, milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!done() && Clock::now() < until) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(milliseconds(5));
    }
    return done();
  }
  // Calls the hook on another thread, as the engine does, and answers how long the call took.
  static milliseconds call_hook(const fs::path& path, bool open) {
    const FileOpener hook = desktop_file_opener();
    milliseconds took{};
    std::thread worker([&] {
      const auto start = Clock::now();
      hook(path, open);
      took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    });
    worker.join();
    return took;
  }
  static std::vector<std::string> opened() {
    std::vector<std::string> lines;
    std::istringstream in(read_file(root_ / "opened"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static inline fs::path root_;
};

TEST_F(FileHookTest, OpenReachesTheDefaultApplicationWithTheResolvedFile) {
  // A path that no longer resolves does nothing at all.
  call_hook(root_ / "files" / "gone.txt", true);
  // Through a link: the handler gets the file itself.
  call_hook(root_ / "link.txt", true);
  ASSERT_TRUE(spin_until([] { return !opened().empty(); }, milliseconds(10'000))) << "the handler was not started";
  spin_until([] { return false; }, milliseconds(300));
  // GIO hands a local file to a "%u" handler as its path.
  EXPECT_EQ(opened(), std::vector<std::string>{(root_ / "files" / "notes.txt").string()});
}

TEST_F(FileHookTest, ShowAsksTheFileManagerAndReturnsBeforeItAnswers) {
  const fs::path log = root_ / "file-manager.log";
  testing::PeerProcess fake({"/usr/bin/python3", "-m", "dbusmock", "--session", "-l", log.string(),
                             "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                             "org.freedesktop.FileManager1"});
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  auto has_owner = [&] {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", "org.freedesktop.FileManager1"), G_VARIANT_TYPE("(b)"),
                                              G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (r != nullptr) {
      g_variant_get(r, "(b)", &owned);
      g_variant_unref(r);
    }
    return owned == TRUE;
  };
  ASSERT_TRUE(spin_until(has_owner, milliseconds(15'000))) << "the fake file manager did not start";
  // It takes a second to answer.
  GError* error = nullptr;
  GVariant* added = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.DBus.Mock", "AddMethod",
      g_variant_new("(sssss)", "org.freedesktop.FileManager1", "ShowItems", "ass", "", "time.sleep(1)"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(added, nullptr) << error->message;
  g_variant_unref(added);

  const auto asked = Clock::now();
  EXPECT_LT(call_hook(root_ / "link.txt", false), milliseconds(500));
  ASSERT_TRUE(spin_until([&] { return read_file(log).find("ShowItems") != std::string::npos; }, milliseconds(10'000)));
  EXPECT_LT(Clock::now() - asked, milliseconds(1000)) << "the call reached the fake only after it could have answered";
  const std::string call = read_file(log);
  EXPECT_NE(call.find(uri_of(root_ / "files" / "notes.txt")), std::string::npos) << call;
  // Once it has answered, nothing else is shown: the folder is only the fallback.
  spin_until([] { return false; }, milliseconds(1500));
  EXPECT_TRUE(opened().empty());
  g_object_unref(bus);
}

TEST_F(FileHookTest, ShowWithoutAFileManagerOpensTheFolder) {
  EXPECT_LT(call_hook(root_ / "link.txt", false), milliseconds(500));
  ASSERT_TRUE(spin_until([] { return !opened().empty(); }, milliseconds(10'000))) << "the folder was not opened";
  EXPECT_EQ(opened(), std::vector<std::string>{(root_ / "files").string()});
}

}  // namespace
}  // namespace velmio::shell
