// Child processes: a program started by its path with an argument list and an environment of the
// caller's choosing, never through a shell, so no argument is ever read as a command.
//
// A `Child` runs in a process group of its own, so that killing it reaches whatever it started.
// Its standard input is a pipe or the null device; standard output and standard error are pipes
// read together by `Child::pump`, which also writes the input, so that no pipe fills while the
// other is waited on. Dropping the handle kills the whole group and reaps the child: nothing it
// started outlives it, and no zombie stays behind. `start_detached` starts a program that is
// meant to outlive its caller (a sign-in window), reaped by a thread of its own when it ends.
//
// A write to a child that already closed its input is a write error (EPIPE), never the signal
// that would end this process.
//
// Threads: a Child belongs to one thread at a time; `start_detached` any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace velmio::process {

struct Command {
  // Run as it is: never looked up on PATH.
  std::filesystem::path program;
  // The arguments after the program's own name, each one argument; empty ones are kept.
  std::vector<std::string> args;
  // "NAME=value" items in place of this process's environment; none: this process's.
  std::optional<std::vector<std::string>> env;
  // The child's working folder; empty: this process's.
  std::filesystem::path working_dir;
  // Standard input a pipe that `Child::pump` writes; otherwise the null device.
  bool input_pipe = false;
};

// How a child ended.
struct Exit {
  std::optional<int> code;  // the exit code when it exited normally
  int signal = 0;           // the signal that ended it otherwise
  // Whether its raw wait status was 0: it exited with code 0.
  bool clean() const { return code && *code == 0; }
};

using Clock = std::chrono::steady_clock;
// Receives the bytes of one output as they arrive, in pieces of at most kReadBytes.
using Sink = std::function<void(std::string_view bytes)>;

// The size of one read from an output.
inline constexpr std::size_t kReadBytes = 8'192;

struct Pumped {
  bool time_up = false;  // the deadline passed before both outputs ended
  int write_error = 0;   // the errno that stopped writing the input (EPIPE: the child closed it)
};

class Child {
 public:
  // Starts the program: the errno of a start that failed (the program missing, not executable,
  // the working folder missing...).
  static tl::expected<Child, int> start(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills the process group and reaps the child.
  ~Child();

  pid_t pid() const { return pid_; }

  // Writes `input` to standard input and then closes it, while the bytes of standard output and
  // standard error go to `out` and `err`, until both outputs have ended or `deadline` passes.
  // Writing stops at its first error, which is reported; reading goes on.
  Pumped pump(std::string_view input, Clock::time_point deadline, const Sink& out, const Sink& err);

  // Waits until the child has exited or `deadline` passes (none then). The child is not reaped
  // until the handle goes, so its group can still be killed then. The errno of a failed wait.
  tl::expected<std::optional<Exit>, int> wait(Clock::time_point deadline);

 private:
  Child() = default;
  void finish();
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<Exit> exit_;
};

// Starts a program that outlives the call and is never killed: its own process group, standard
// input, output and error the null device, reaped by a thread of its own when it ends. The
// errno of a start that failed.
tl::expected<pid_t, int> start_detached(const Command& command);

}  // namespace velmio::process
