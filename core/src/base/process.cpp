/*
 * Starts programs with posix_spawn, feeds and drains their pipes, and waits for their exit.
 * Child::start makes the pipes and hands our ends to a Child; pump then writes the input and
 * passes output to the sinks until both outputs end or the deadline comes, and wait looks for the
 * exit status without reaping. Reaping is left to finish, run by the destructor and by move
 * assignment, which first kills the whole process group. start_detached keeps no Child and reaps
 * on a thread of its own.
 */
#include "base/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <utility>

extern char** environ;

namespace velmio::process {

namespace {

// Setting -1 makes a second close harmless and tells pump and finish that this end is gone.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The pipes of one start, closed unless handed on.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
  // pipe2 fills two ints starting at `read`, so the members must keep this order. O_CLOEXEC keeps
  // other children from inheriting an end, which would hold the pipe open and delay its end of
  // file.
  int open() { return ::pipe2(&read, O_CLOEXEC) == 0 ? 0 : errno; }
};

// The argument and environment vectors posix_spawn takes, pointing into `Command`.
struct Vectors {
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// The vectors hold bare pointers, so `command` and `program` must outlive the result. Without
// command.env, envp stays empty and lacks its null terminator; spawn then passes `environ`
// instead.
Vectors vectors(const Command& command, const std::string& program) {
  Vectors v;
  v.argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : command.args) v.argv.push_back(const_cast<char*>(a.c_str()));
  v.argv.push_back(nullptr);
  if (command.env) {
    for (const std::string& e : *command.env) v.envp.push_back(const_cast<char*>(e.c_str()));
    v.envp.push_back(nullptr);
  }
  return v;
}

// posix_spawn's attribute and file-action objects, destroyed with the scope.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Starts `command` in a new process group, with a clean signal mask and SIGPIPE at its default;
// `in`, `out` and `err` are the child's ends of its standard streams (-1: the null device).
tl::expected<pid_t, int> spawn(const Command& command, int in, int out, int err) {
  SpawnSetup s;
  int rc = 0;
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // These calls return their error number rather than setting errno. The first failure stays in rc
  // and skips the steps after it.
  rc = rc != 0 ? rc : posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  rc = rc != 0 ? rc : posix_spawnattr_setpgroup(&s.attr, 0);
  rc = rc != 0 ? rc : posix_spawnattr_setsigmask(&s.attr, &none);
  rc = rc != 0 ? rc : posix_spawnattr_setsigdefault(&s.attr, &defaults);
  const int ends[3] = {in, out, err};
  for (int target = 0; target < 3 && rc == 0; ++target) {
    rc = ends[target] >= 0
             ? posix_spawn_file_actions_adddup2(&s.actions, ends[target], target)
             : posix_spawn_file_actions_addopen(&s.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (rc == 0 && !command.working_dir.empty())
    rc = posix_spawn_file_actions_addchdir_np(&s.actions, command.working_dir.c_str());
  if (rc != 0) return tl::unexpected(rc);
  const std::string program = command.program.string();
  Vectors v = vectors(command, program);
  pid_t pid = -1;
  rc = posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, v.argv.data(), command.env ? v.envp.data() : environ);
  if (rc != 0) return tl::unexpected(rc);
  return pid;
}

// Rounds up, so 0.3 ms left becomes 1 and poll does not spin on a zero timeout. With 90 s left it
// answers 60000, and pump simply polls again for the rest; a past deadline gives 0.
int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// SIGPIPE held back on this thread while it writes to a child, and a SIGPIPE that the writing
// raised taken away afterwards, so that a closed pipe is only ever an EPIPE.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Noted before blocking, so the destructor leaves alone a SIGPIPE that was already waiting and
    // was not raised by our write.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~PipeSignalHeld() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      // The signal must be taken before the old mask returns, or it would be delivered then. The
      // zero timeout keeps this from waiting.
      const timespec now{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

}  // namespace

tl::expected<Child, int> Child::start(const Command& command) {
  Pipe in;
  Pipe out;
  Pipe err;
  for (Pipe* p : {&out, &err}) {
    if (int e = p->open(); e != 0) return tl::unexpected(e);
  }
  if (command.input_pipe) {
    if (int e = in.open(); e != 0) return tl::unexpected(e);
  }
  // The child's ends stay in the Pipe objects and close when start returns. If our copies of the
  // write ends stayed open, pump would never see the outputs end.
  auto pid = spawn(command, command.input_pipe ? in.read : -1, out.write, err.write);
  if (!pid) return tl::unexpected(pid.error());
  Child child;
  child.pid_ = *pid;
  child.in_ = std::exchange(in.write, -1);
  child.out_ = std::exchange(out.read, -1);
  child.err_ = std::exchange(err.read, -1);
  // Our end of the input never blocks: the pump writes what fits and goes back to reading.
  if (child.in_ >= 0) ::fcntl(child.in_, F_SETFL, ::fcntl(child.in_, F_GETFL) | O_NONBLOCK);
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      exit_(std::exchange(other.exit_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held until now is killed and reaped before its fields are overwritten.
    finish();
    pid_ = std::exchange(other.pid_, -1);
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
    exit_ = std::exchange(other.exit_, std::nullopt);
  }
  return *this;
}

Child::~Child() { finish(); }

void Child::finish() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  // Must come before the kill: with pid_ at -1, -pid_ would name process 1, and with 0 our own
  // group.
  if (pid_ <= 0) return;
  // The child is not reaped yet (even when it has exited), so its id, and with it the group's,
  // cannot have gone to another process.
  ::kill(-pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

Pumped Child::pump(std::string_view input, Clock::time_point deadline, const Sink& out, const Sink& err) {
  PipeSignalHeld held;
  Pumped result;
  // Closing at once gives the child end of file on its input; left open, the pipe would keep
  // polling as writable with nothing to write.
  if (in_ >= 0 && input.empty()) close_fd(in_);
  char buffer[kReadBytes];
  while (out_ >= 0 || err_ >= 0) {
    // Rebuilt each round because ends close along the way. `owners` leads from a poll entry back
    // to the member, so close_fd marks the right one.
    pollfd fds[3];
    nfds_t n = 0;
    int* owners[3];
    for (int* fd : {&in_, &out_, &err_}) {
      if (*fd < 0) continue;
      fds[n] = {*fd, static_cast<short>(fd == &in_ ? POLLOUT : POLLIN), 0};
      owners[n++] = fd;
    }
    if (Clock::now() >= deadline) {
      result.time_up = true;
      break;
    }
    const int ready = ::poll(fds, n, millis_until(deadline));
    if (ready < 0 && errno != EINTR) break;
    // An interrupted poll skips this loop, and the deadline is checked again.
    for (nfds_t i = 0; ready > 0 && i < n; ++i) {
      if (fds[i].revents == 0) continue;
      int& fd = *owners[i];
      if (&fd == &in_) {
        // May take only part: if 65536 of 100000 bytes fit, the other 34464 wait for a later
        // round.
        const ssize_t w = ::write(fd, input.data(), input.size());
        if (w < 0 && errno != EAGAIN && errno != EINTR) {
          // A failed write, such as EPIPE from a child that closed its input, ends the writing but
          // not the reading of its output.
          result.write_error = errno;
          close_fd(fd);
        } else if (w > 0) {
          input.remove_prefix(static_cast<std::size_t>(w));
          if (input.empty()) close_fd(fd);
        }
        continue;
      }
      const ssize_t r = ::read(fd, buffer, sizeof buffer);
      if (r > 0) {
        (&fd == &out_ ? out : err)(std::string_view(buffer, static_cast<std::size_t>(r)));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        close_fd(fd);
      }
    }
  }
  // Both outputs ended: the child is done with its input, read or not.
  close_fd(in_);
  return result;
}

tl::expected<std::optional<Exit>, int> Child::wait(Clock::time_point deadline) {
  // The first status found is kept, so later calls answer it without asking the system again.
  if (exit_) return exit_;
  if (pid_ <= 0) return tl::unexpected(ECHILD);
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the exited child unreaped, which keeps its id reserved for the group kill in
    // finish. If it is still running, the call succeeds with si_pid at 0.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    if (info.si_pid == pid_) {
      Exit e;
      if (info.si_code == CLD_EXITED) {
        e.code = info.si_status;
      } else {
        e.signal = info.si_status;
      }
      exit_ = e;
      return exit_;
    }
    // Tested after the look at the child, so a deadline already past still gets one check.
    if (Clock::now() >= deadline) return std::optional<Exit>();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

tl::expected<pid_t, int> start_detached(const Command& command) {
  auto pid = spawn(command, -1, -1, -1);
  if (!pid) return pid;
  const pid_t child = *pid;
  // Waits for the child's exit so that it does not remain a zombie; the caller must not reap this
  // id itself.
  std::thread([child] {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return child;
}

}  // namespace velmio::process
