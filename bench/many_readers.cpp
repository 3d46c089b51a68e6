// bench_many: many programs reading one store at once, as scripts and other programs beside the app
// do: N `velmio-call list_accounts` processes let go together on one encrypted store.
//
//   bench_many [--processes N] [--alone R] [--velmio-call PATH] [--work DIR]
//
// Runs inside its own D-Bus session with gnome-keyring unlocked, under a temporary HOME, where the
// store's key lives as it does for the app. A first velmio-call makes the store and its key; then
// R (3) reads run one after another, alone; then N (100) reads are forked, each held before its exec
// until all exist, and let go at once. Printed: each process's wall time from its release to its
// exit (median, p90, max), its CPU time, the failures with the first one's output, the median of
// the reads alone, and the machine's load before and after. --velmio-call names another build's
// program (a before/after on the same machine). Exits 1 when a read failed.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "measure.h"
#include "support/keyring_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_many: %s\n", why.c_str());
  std::exit(2);
}

struct Run {
  double wall = 0;  // seconds, from the release to the exit
  double cpu = 0;   // seconds, user + system
  bool ok = false;
  std::string out, err;
};

// A read succeeded when it exited 0 and printed a JSON list (the accounts).
bool answered(int status, const std::string& out) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  const auto json = nlohmann::json::parse(out, nullptr, false);
  return json.is_array();
}

// Starts `count` reads held at a closed gate, lets them go at once and waits for all.
std::vector<Run> run_together(const std::string& exe, const fs::path& data, const fs::path& work, int count) {
  int gate[2];
  if (::pipe(gate) != 0) die("pipe");
  std::map<pid_t, int> index;
  for (int i = 0; i < count; ++i) {
    const fs::path out = work / ("out-" + std::to_string(i));
    const fs::path err = work / ("err-" + std::to_string(i));
    const pid_t pid = ::fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
      ::close(gate[1]);
      char ignored;
      while (::read(gate[0], &ignored, 1) < 0 && errno == EINTR) {
      }  // end of file: the gate opened
      ::close(gate[0]);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0) ::_exit(126);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execl(exe.c_str(), exe.c_str(), "--data-dir", data.c_str(), "list_accounts", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    index[pid] = i;
  }
  ::close(gate[0]);
  std::vector<Run> runs(static_cast<std::size_t>(count));
  const auto released = Clock::now();
  ::close(gate[1]);
  for (int left = count; left > 0; --left) {
    int status = 0;
    rusage ru{};
    const pid_t pid = ::wait4(-1, &status, 0, &ru);
    if (pid < 0) die("wait4");
    Run& r = runs[static_cast<std::size_t>(index.at(pid))];
    r.wall = std::chrono::duration<double>(Clock::now() - released).count();
    r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    const int i = index.at(pid);
    r.out = velmio::bench::read_file(work / ("out-" + std::to_string(i)));
    r.err = velmio::bench::read_file(work / ("err-" + std::to_string(i)));
    r.ok = answered(status, r.out);
  }
  return runs;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

std::string load_text(const velmio::bench::Load& l) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f on %ld cores", l.one, l.five, l.fifteen, l.cores);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kMarker = "VELMIO_BENCH_MANY_KEYRING_HOME";
  if (!velmio::testing::enter_keyring_session(argc, argv, kMarker, "velmio-bench"))
    die("dbus-run-session could not be started");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  int processes = 100;
  int alone = 3;
  std::string exe = VELMIO_CALL_PATH;
  fs::path work;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--processes") processes = std::atoi(v.c_str());
    else if (k == "--alone") alone = std::atoi(v.c_str());
    else if (k == "--velmio-call") exe = v;
    else if (k == "--work") work = v;
    else die("usage: bench_many [--processes N] [--alone R] [--velmio-call PATH] [--work DIR]");
  }
  if (processes < 1 || alone < 1) die("--processes and --alone need at least 1");
  const bool own_work = work.empty();
  if (own_work) {
    const auto made = velmio::bench::make_work_dir(fs::temp_directory_path(), "velmio-bench-many");
    if (!made) die("mkdtemp");
    work = *made;
  }
  fs::create_directories(work);
  const fs::path data = work / "velmio-data";

  std::printf("bench_many: %d x `velmio-call list_accounts` at once on one encrypted store\n", processes);
  std::printf("velmio-call: %s%s\n", exe.c_str(), exe == VELMIO_CALL_PATH ? " (this build)" : "");
  std::printf("build: %s\n", VELMIO_BUILD_FLAGS);
  const auto load_before = velmio::bench::load_now();

  // The first one makes the store and its key; its time is not a read's.
  const auto made = run_together(exe, data, work, 1);
  if (!made[0].ok) die("the store could not be made: " + made[0].out + made[0].err);

  std::vector<double> alone_walls;
  for (int i = 0; i < alone; ++i) {
    const auto r = run_together(exe, data, work, 1);
    if (!r[0].ok) die("a read alone failed: " + r[0].out + r[0].err);
    alone_walls.push_back(r[0].wall);
  }

  const auto runs = run_together(exe, data, work, processes);
  const auto load_after = velmio::bench::load_now();
  std::vector<double> walls, cpus;
  int failures = 0;
  const Run* first_failure = nullptr;
  for (const auto& r : runs) {
    walls.push_back(r.wall);
    cpus.push_back(r.cpu);
    if (!r.ok) {
      ++failures;
      if (first_failure == nullptr) first_failure = &r;
    }
  }
  std::printf("one alone (median of %d): %.3f s\n", alone, quantile(alone_walls, 0.5));
  std::printf("%d at once: median %.3f s, p90 %.3f s, max %.3f s per process\n", processes, quantile(walls, 0.5),
              quantile(walls, 0.9), quantile(walls, 1.0));
  std::printf("CPU per process: median %.3f s, max %.3f s\n", quantile(cpus, 0.5), quantile(cpus, 1.0));
  std::printf("failures: %d of %d\n", failures, processes);
  if (first_failure != nullptr)
    std::printf("first failure: %s%s\n", first_failure->out.c_str(), first_failure->err.c_str());
  std::printf("load: before %s; after %s\n", load_text(load_before).c_str(), load_text(load_after).c_str());

  if (own_work) {
    std::error_code ignored;
    fs::remove_all(work, ignored);
  }
  velmio::testing::leave_keyring_session(kMarker);
  return failures == 0 ? 0 : 1;
}
