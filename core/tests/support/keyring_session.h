// Runs a test program inside its own D-Bus session with gnome-keyring's secrets component started
// and its login collection unlocked, under a temporary HOME and XDG folders, so the Secret
// Service it talks to is real but private to the run.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace velmio::testing {

// In the outer run: makes the temporary home, names it in the environment variable `marker` and
// re-runs this program under `dbus-run-session`; returns false only when that could not start.
// In the inner run (the marker is set): returns true at once.
inline bool enter_keyring_session(int argc, char** argv, const char* marker, const char* unlock_password) {
  if (std::getenv(marker) != nullptr) return true;
  char dir[] = "/tmp/velmio-keyring-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return false;
  const std::string base = dir;
  for (const char* sub : {"data", "config", "cache", "run"}) std::filesystem::create_directories(base + "/" + sub);
  std::filesystem::permissions(base + "/run", std::filesystem::perms::owner_all);
  ::setenv(marker, base.c_str(), 1);
  ::setenv("HOME", base.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (base + "/run").c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("GNOME_KEYRING_CONTROL");
  std::string unlock = std::string("printf ") + unlock_password +
                       " | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" \"$@\"";
  std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                             const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), unlock.data()};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execvp("dbus-run-session", args.data());
  std::perror("dbus-run-session");
  return false;
}

// Removes the inner run's temporary home.
inline void leave_keyring_session(const char* marker) {
  if (const char* home = std::getenv(marker)) {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
}

}  // namespace velmio::testing
