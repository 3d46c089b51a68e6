// What the side-by-side benchmarks measure and how they print it: a child process run to its
// end with its wall time, CPU time (user + system) and peak resident memory, of the measured
// process only (not the servers it talks to, nor helpers it starts itself, such as a shell for a
// password command); small statistics; the machine's load; and the versions and build facts
// printed with every set of figures.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velmio::bench {

// A new empty folder of the run's own under `base`, named `prefix` and six random characters;
// none when it can't be made.
inline std::optional<std::filesystem::path> make_work_dir(const std::filesystem::path& base, const std::string& prefix) {
  std::string tmpl = (base / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(tmpl);
}

// The whole file as bytes; empty when it can't be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Measured {
  double wall = 0;          // seconds
  double cpu = 0;           // seconds, user + system of the process itself
  double helpers_cpu = 0;   // seconds, of the processes it started and waited for (not in cpu)
  long peak_rss_kb = 0;     // ru_maxrss
  int exit_code = -1;       // -1 when it did not exit normally
  std::string out;          // its standard output
};

// The process's own peak resident set (VmHWM, kB) while it runs; 0 once it has exited.
inline long peak_of(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

// CPU seconds (user + system) that a finished, not yet reaped process spent in the children it
// waited for, from its /proc stat line (fields 16 and 17, cutime and cstime, in clock ticks).
inline double waited_children_cpu(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const std::string stat = read_file(path);
  // The command name (field 2) may hold spaces and parentheses: fields count from the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  long long cutime = 0, cstime = 0;
  for (int n = 3; n <= 17 && rest >> field; ++n) {
    if (n == 16) cutime = std::atoll(field.c_str());
    if (n == 17) cstime = std::atoll(field.c_str());
  }
  return static_cast<double>(cutime + cstime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Runs argv[0] (looked up in PATH) with the arguments and waits for it. Standard output is
// captured; standard error goes to `err_file` (or /dev/null when empty).
//
// CPU: wait4's rusage of a child adds in every process that child waited for (a password
// command's shell, say), so those are read off the exited child before it is reaped and counted
// apart, as helpers_cpu. The tick-grained figure subtracted is exact when the child started none.
//
// Peak memory: wait4's ru_maxrss also counts the pages a forked child shared with this program
// until its exec (the kernel keeps the old image's high-water mark), which would add our own size
// to every figure. So the peak is the exec'd process's own VmHWM, sampled every 2 ms while it
// runs (growth in its last 2 ms can be missed); ru_maxrss is the fallback for a process too short
// to be sampled.
inline Measured run_measured(const std::vector<std::string>& argv, const std::string& err_file = "") {
  Measured m;
  int pipefd[2];
  int exec_fd[2];  // closed by the exec itself: its end tells the parent the new image runs
  if (::pipe(pipefd) != 0) return m;
  if (::pipe2(exec_fd, O_CLOEXEC) != 0) return m;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(exec_fd[0]);
    ::dup2(pipefd[1], 1);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    const int err = ::open(err_file.empty() ? "/dev/null" : err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (err >= 0) ::dup2(err, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  ::close(exec_fd[1]);
  if (pid < 0) {
    ::close(pipefd[0]);
    ::close(exec_fd[0]);
    return m;
  }
  // Until the exec, the child's memory figures are a copy of ours: sampling starts after it.
  char ignored;
  while (::read(exec_fd[0], &ignored, 1) < 0 && errno == EINTR) {
  }
  ::close(exec_fd[0]);
  ::fcntl(pipefd[0], F_SETFL, ::fcntl(pipefd[0], F_GETFL) | O_NONBLOCK);
  std::array<char, 65536> buf;
  bool open_pipe = true;
  long sampled = 0;
  int status = 0;
  rusage ru{};
  for (;;) {
    if (open_pipe) {
      pollfd p{pipefd[0], POLLIN, 0};
      ::poll(&p, 1, 2);
      ssize_t n;
      while ((n = ::read(pipefd[0], buf.data(), buf.size())) > 0) m.out.append(buf.data(), static_cast<std::size_t>(n));
      if (n == 0) open_pipe = false;
    } else {
      ::usleep(2000);
    }
    // Sampled before reaping: once reaped, the process and its figures are gone.
    sampled = std::max(sampled, peak_of(pid));
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      m.helpers_cpu = waited_children_cpu(pid);  // still readable: exited, not yet reaped
      ::wait4(pid, &status, 0, &ru);
      break;
    }
  }
  ssize_t n;
  while ((n = ::read(pipefd[0], buf.data(), buf.size())) > 0) m.out.append(buf.data(), static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double with_helpers = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                              static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  m.helpers_cpu = std::min(m.helpers_cpu, with_helpers);
  m.cpu = with_helpers - m.helpers_cpu;
  m.peak_rss_kb = sampled > 0 ? sampled : ru.ru_maxrss;
  m.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

// The first line a shell command prints (versions), or "unknown".
inline std::string first_line_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    std::array<char, 512> buf;
    if (std::fgets(buf.data(), static_cast<int>(buf.size()), p)) out = buf.data();
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out.empty() ? "unknown" : out;
}

struct Spread {
  double median = 0, min = 0, max = 0;
};

inline Spread spread_of(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.min = v.front();
  s.max = v.back();
  return s;
}

// The machine's load while measuring: the load averages over 1, 5 and 15 minutes and the cores
// online. A load near the core count means the figures shared the machine.
struct Load {
  double one = -1, five = -1, fifteen = -1;
  long cores = 0;
};
inline Load load_now() {
  Load l;
  double a[3];
  if (::getloadavg(a, 3) == 3) l.one = a[0], l.five = a[1], l.fifteen = a[2];
  l.cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  return l;
}
inline std::string describe(const Load& l) {
  char out[96];
  std::snprintf(out, sizeof out, "load average %.2f %.2f %.2f on %ld cores", l.one, l.five, l.fifteen, l.cores);
  return out;
}

// The files of a folder leave the page cache (after a flush): a read of them next comes from the
// disk. Per file and without root, unlike /proc/sys/vm/drop_caches.
inline void drop_cached_pages(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const int fd = ::open(e.path().c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// A figure of this process's /proc status in kB ("VmHWM:", "VmRSS:"); 0 when missing.
inline long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return 0;
}

// The build and the commit the figures come from.
inline void print_build_facts() {
#ifndef VELMIO_SOURCE_DIR
#define VELMIO_SOURCE_DIR "."
#endif
#ifndef VELMIO_BUILD_FLAGS
#define VELMIO_BUILD_FLAGS "unknown"
#endif
  std::printf("commit: %s\n", first_line_of("git -C '" VELMIO_SOURCE_DIR "' describe --always --dirty").c_str());
  std::printf("build: %s\n", VELMIO_BUILD_FLAGS);
  std::printf("machine: %s, %ld cores online (shared with other work: figures are noisy)\n",
              first_line_of("uname -srm").c_str(), ::sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace velmio::bench
