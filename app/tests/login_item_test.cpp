// The autostart entry as the session reads it: each entry written for a program path is checked by
// desktop-file-validate, read back through GLib's key-file and command-line readers, and launched
// through GLib's desktop-entry launcher into a recording script at that very path.
#include "shell/login_item.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmio::shell::login_item {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLabel = "com.brenic.zibbo";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TempRoot {
  fs::path root;
  TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "velmio-login-item-XXXXXX").string();
    root = mkdtemp(pattern.data());
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// The command line the session would run: the Exec value unescaped by the key-file reader, split
// by GLib's shell rules, with the "%%" field code expanded.
std::vector<std::string> exec_argv(const fs::path& entry) {
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  std::vector<std::string> out;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
    gchar** argv = nullptr;
    if (exec != nullptr && g_shell_parse_argv(exec, nullptr, &argv, &error)) {
      for (gchar** a = argv; *a != nullptr; ++a) {
        std::string arg;
        for (const char* c = *a; *c != '\0'; ++c) {
          arg += *c;
          if (c[0] == '%' && c[1] == '%') ++c;
        }
        out.push_back(arg);
      }
      g_strfreev(argv);
    }
    g_free(exec);
  }
  if (error != nullptr) ADD_FAILURE() << error->message;
  g_clear_error(&error);
  g_key_file_free(file);
  return out;
}

// desktop-file-validate's verdict: its output, empty when the entry is valid.
std::string validate(const fs::path& entry) {
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const gchar* argv[] = {"desktop-file-validate", entry.c_str(), nullptr};
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, &out, nullptr, &status, &error)) {
    std::string why = error->message;
    g_error_free(error);
    return "can't run desktop-file-validate: " + why;
  }
  std::string text = out == nullptr ? "" : out;
  g_free(out);
  if (status != 0 && text.empty()) text = "desktop-file-validate failed";
  return text;
}

// A program at `path` that writes its own path and arguments, one a line, to `record`.
void make_recorder(const fs::path& path, const fs::path& record) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string()
                      << "'\n";
  fs::permissions(path, fs::perms::owner_all);
}

// Launches the entry as the session does and answers what the program was given.
std::vector<std::string> launched(const fs::path& entry, const fs::path& record) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (info == nullptr) {
    ADD_FAILURE() << "GLib refuses the entry";
    return {};
  }
  GError* error = nullptr;
  if (!g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  g_object_unref(info);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    const std::string text = read_file(record);
    if (!text.empty() && text.back() == '\n' && text.find("--background\n") != std::string::npos) {
      std::vector<std::string> lines;
      std::stringstream s(text);
      for (std::string line; std::getline(s, line);) lines.push_back(line);
      return lines;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the program never ran";
  return {};
}

TEST(LoginItem, EntriesReadBackAsTheProgramAndBackground) {
  TempRoot t;
  const fs::path folder = t.root / "config" / "autostart";
  const fs::path entry = folder / "com.brenic.zibbo.desktop";
  const struct {
    std::string tail;
    // GLib's loader checks that the program exists before it expands field codes, so it refuses
    // an entry whose program path holds "%" (written "%%" as the rules ask); the key file and the
    // command line still read back exactly.
    bool launches = true;
  } programs[] = {
      {"/opt/velmio/bin/velmio"},
      {"/My Apps/Velmio Mail/velmio"},
      {"/a&b<c>d/velmio"},
      {"/q\"uote$dollar`tick\\back;semi/velmio"},
      {"/fifty%percent/velmio", false},
      {"/it's (new) ~#*?|/velmio"},
      {"/Почта/メール/velmio"},
  };
  for (const auto& [tail, launches] : programs) {
    SCOPED_TRACE(tail);
    const fs::path program = t.root.string() + tail;
    const fs::path record = t.root / "record.txt";
    fs::remove(record);
    make_recorder(program, record);
    ASSERT_TRUE(set(folder, kLabel, program.string(), true));
    EXPECT_EQ(validate(entry), "");
    const std::vector<std::string> expected = {program.string(), "--background"};
    EXPECT_EQ(exec_argv(entry), expected);
    if (launches) {
      EXPECT_EQ(launched(entry, record), expected);
    }
    const std::string text = read_file(entry);
    EXPECT_EQ(text.find("&amp;"), std::string::npos) << "no XML escaping";
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=Velmio\nExec=", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.find("\nTerminal=")), "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  }
  // One file is left, for the latest path: no temporary beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(LoginItem, PathsThatCannotBeWrittenSafelyWriteNothing) {
  TempRoot t;
  const fs::path folder = t.root / "autostart";
  const struct {
    std::string program;
    const char* reason;
  } cases[] = {
      {"/bad\nline/velmio", "control character"},
      {"/tab\tis fine but bell\a is not/velmio", "control character"},
      {"/latin1-\xe9/velmio", "UTF-8"},
  };
  for (const auto& c : cases) {
    auto done = set(folder, kLabel, c.program, true);
    ASSERT_FALSE(done) << c.program;
    EXPECT_NE(done.error().find(c.reason), std::string::npos) << done.error();
    EXPECT_FALSE(fs::exists(folder / "com.brenic.zibbo.desktop"));
  }
}

TEST(LoginItem, OffRemovesAndFailuresAreReturned) {
  TempRoot t;
  const fs::path folder = t.root / "autostart";
  const fs::path entry = folder / "com.brenic.zibbo.desktop";
  EXPECT_TRUE(set(folder, kLabel, "/usr/bin/velmio", false)) << "off without a file is success";
  ASSERT_TRUE(set(folder, kLabel, "/usr/bin/velmio", true));
  ASSERT_TRUE(set(folder, kLabel, "/opt/moved/velmio", true));
  EXPECT_NE(read_file(entry).find("Exec=/opt/moved/velmio --background\n"), std::string::npos) << read_file(entry);
  ASSERT_TRUE(set(folder, kLabel, "/opt/moved/velmio", false));
  EXPECT_FALSE(fs::exists(entry));

  // A file where the folder should be: the failure comes back, nothing is written.
  std::ofstream(t.root / "blocked") << "x";
  auto blocked = set(t.root / "blocked", kLabel, "/usr/bin/velmio", true);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("blocked"), std::string::npos) << blocked.error();
}

}  // namespace
}  // namespace velmio::shell::login_item
