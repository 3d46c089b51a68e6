// Locks on numbered slots of one file: a slot held excludes every other holder, in this process
// or another, and is free again once its holder goes, a killed process included; other slots of
// the same file are unaffected.
#include "base/slot_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace velmio {
namespace {

namespace fs = std::filesystem;

std::optional<SlotLock> take(const fs::path& path, std::int64_t slot) {
  auto taken = SlotLock::try_take(path, slot);
  if (!taken) {
    ADD_FAILURE() << taken.error().message();
    return std::nullopt;
  }
  return std::move(*taken);
}

TEST(SlotLock, OneHolderPerSlotAcrossThreadsAndProcesses) {
  const fs::path dir = fs::temp_directory_path() / ("velmio-slots-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / "mail.db.sending.lock";

  auto first = take(path, 5);
  ASSERT_TRUE(first);
  EXPECT_FALSE(take(path, 5)) << "held by this process already";
  EXPECT_TRUE(take(path, 6)) << "another slot";
  EXPECT_TRUE(take(path, 1'000'000'000'000)) << "a slot far past the file's end";
  first.reset();
  EXPECT_TRUE(take(path, 5)) << "free once its holder went";

  // Another process holds slot 7 until it is killed.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto held = SlotLock::try_take(path, 7);
    const char said = held && *held ? 'y' : 'n';
    (void)::write(ready[1], &said, 1);
    ::pause();
    ::_exit(0);
  }
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  ASSERT_EQ(said, 'y');
  EXPECT_FALSE(take(path, 7));
  EXPECT_TRUE(take(path, 8));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(take(path, 7)) << "a killed holder's slot is free";

  EXPECT_FALSE(SlotLock::try_take(path, -1));
  EXPECT_FALSE(SlotLock::try_take(dir / "missing" / "lock", 1)) << "a folder that isn't there";
  ::close(ready[0]);
  ::close(ready[1]);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmio
