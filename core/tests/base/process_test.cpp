// Child processes, with /bin/sh scripts the test writes (each run as a program with arguments,
// never as a command line): arguments and environment as given, the working folder, both outputs
// read together, the input refused by a child without the signal, the group killed with its
// handle, and a detached start that leaves no zombie.
#include "base/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/store_fixture.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
using process::Child;
using process::Clock;
using process::Command;

class ProcessTest : public ::testing::Test {
 protected:
  // A shell script in the test folder, run through /bin/sh with `args`.
  Command script(const std::string& body, std::vector<std::string> args = {}) {
    const fs::path file = dir / ("script" + std::to_string(scripts++));
    testing::write_file(file, body);
    Command c;
    c.program = "/bin/sh";
    c.args = {file.string()};
    c.args.insert(c.args.end(), args.begin(), args.end());
    return c;
  }
  // Runs to the end within 10 s: standard output, standard error and the exit.
  struct Ran {
    std::string out;
    std::string err;
    process::Pumped pumped;
    process::Exit exit;
  };
  Ran run(const Command& command, std::string_view input = {}) {
    auto child = Child::start(command);
    EXPECT_TRUE(child) << child.error();
    Ran r;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    r.pumped = child->pump(
        input, deadline, [&r](std::string_view b) { r.out.append(b); }, [&r](std::string_view b) { r.err.append(b); });
    auto exit = child->wait(deadline);
    EXPECT_TRUE(exit && *exit);
    if (exit && *exit) r.exit = **exit;
    return r;
  }

  testing::TempDir dir{"velmio-process"};
  int scripts = 0;
};

TEST_F(ProcessTest, ArgumentsEnvironmentAndFolderAreExactlyTheGivenOnes) {
  Command c = script("for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; env | sort; pwd >&2; exit 3",
                     {"", "two words", "$HOME;rm -rf /", ""});
  c.env = std::vector<std::string>{"A=1", "EMPTY="};
  c.working_dir = dir.path();
  const Ran r = run(c);
  // sh adds PWD (and may add SHLVL or _) itself; nothing of this process's environment arrives.
  EXPECT_TRUE(r.out.starts_with("[][two words][$HOME;rm -rf /][]\nA=1\nEMPTY=\n")) << r.out;
  EXPECT_EQ(r.out.find("PATH="), std::string::npos) << r.out;
  EXPECT_EQ(r.err, fs::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(r.exit.code, 3);
  EXPECT_FALSE(r.exit.clean());
}

TEST_F(ProcessTest, FailedStartsAreErrors) {
  Command missing;
  missing.program = dir / "no-such-program";
  EXPECT_EQ(Child::start(missing).error(), ENOENT);
  Command bad_folder = script("exit 0");
  bad_folder.working_dir = dir / "no-such-folder";
  EXPECT_FALSE(Child::start(bad_folder));
}

TEST_F(ProcessTest, BigInputAndBothBigOutputsFlowTogether) {
  // Each pipe holds far less than a megabyte: read or write one at a time and all three block.
  Command c = script("head -c 1048576 /dev/zero >&2 & cat; wait");
  c.input_pipe = true;
  const std::string input(1 << 20, 'i');
  const Ran r = run(c, input);
  EXPECT_EQ(r.out, input);
  EXPECT_EQ(r.err.size(), 1u << 20);
  EXPECT_FALSE(r.pumped.time_up);
  EXPECT_EQ(r.pumped.write_error, 0);
  EXPECT_TRUE(r.exit.clean());
}

TEST_F(ProcessTest, AChildThatClosedItsInputIsAWriteErrorNotASignal) {
  Command c = script("exec 0<&-; echo done");
  c.input_pipe = true;
  const Ran r = run(c, std::string(1 << 20, 'i'));
  EXPECT_EQ(r.pumped.write_error, EPIPE);
  EXPECT_EQ(r.out, "done\n");
  // No SIGPIPE is left pending for this thread or process either.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST_F(ProcessTest, TheDeadlineAndTheHandleEndTheWholeGroup) {
  // The script's own child holds the output open, and so would keep a pump waiting forever.
  Command c = script("sleep 300 & echo $! > \"$1\"; sleep 300", {(dir / "grandchild").string()});
  pid_t grandchild = 0;
  {
    auto child = Child::start(c);
    ASSERT_TRUE(child);
    const auto before = Clock::now();
    const process::Pumped pumped = child->pump({}, before + std::chrono::milliseconds(300), nullptr, nullptr);
    EXPECT_TRUE(pumped.time_up);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
    auto exit = child->wait(Clock::now() + std::chrono::milliseconds(50));
    ASSERT_TRUE(exit);
    EXPECT_FALSE(*exit);
    grandchild = std::stoi(testing::file_bytes(dir / "grandchild"));
  }
  // Killed with the handle (an orphan is reaped by the system; wait for that briefly).
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    const std::string text = testing::file_bytes("/proc/" + std::to_string(grandchild) + "/stat");
    gone = text.empty() || text.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST_F(ProcessTest, ADetachedProgramOutlivesTheCallAndLeavesNoZombie) {
  const fs::path marker = dir / "ran";
  Command c = script("sleep 0.2; echo ran > \"$1\"", {marker.string()});
  auto pid = process::start_detached(c);
  ASSERT_TRUE(pid);
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(marker));
  // Reaped by its own thread: soon no process of that id is left, not even a zombie.
  bool reaped = false;
  for (int i = 0; i < 500 && !reaped; ++i) {
    reaped = ::kill(*pid, 0) != 0 && errno == ESRCH;
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(reaped);
}

}  // namespace
}  // namespace velmio
