// The overhead of one request to the user's own AI program, with stand-ins that answer at once
// (a /bin/sh script per program, written here): the permit, the working folder, the start of the
// child with its pipes, the input written, the output read, the answer file read and deleted and
// the request recorded in the store. The program's own time is the shell's start-up.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "plans/plans.h"
#include "secrets/secrets.h"
#include "services/ai_service.h"
#include "services/host.h"
#include "services/services.h"
#include "store/store.h"
#include "support/memory_secret_store.h"

namespace {

using namespace velmio;
namespace fs = std::filesystem;

void write_program(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

struct Bench {
  fs::path dir;
  std::unique_ptr<Engine> engine;
  Bench() {
    std::string tmpl = (fs::temp_directory_path() / "velmio-plans-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    fs::create_directories(dir / "bin");
    write_program(dir / "bin" / "codex",
                  "while [ \"$1\" != -o ]; do shift; done\ncat >/dev/null\nprintf '{\"ok\":true}' > \"$2\"\n");
    write_program(dir / "bin" / "claude",
                  "cat >/dev/null\n"
                  "echo '{\"type\":\"stream_event\",\"event\":{\"delta\":{\"text\":\"ok\"}}}'\n"
                  "echo '{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"{}\"}'\n");
    auto store = Store::open_with_key(dir / "mail.db", std::string(64, 'a'));
    if (!store) std::abort();
    Host host;
    host.data_dir = dir;
    host.home_dir = dir;
    engine = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>(), std::move(host));
    engine->services().ai.with_plans_for_testing(dir / "bin", std::chrono::seconds(30));
  }
  ~Bench() {
    engine.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_PlanRequest(benchmark::State& state) {
  Bench bench;
  const auto plan = state.range(0) == 0 ? plans::AiPlan::Codex : plans::AiPlan::ClaudeCode;
  for (auto _ : state) {
    auto answer = plans::ask_plan(bench.engine->services(), nullptr, plan, true, "system", "user");
    if (!answer) state.SkipWithError(answer.error().message().c_str());
    benchmark::DoNotOptimize(answer);
  }
  state.SetLabel(plan == plans::AiPlan::Codex ? "codex" : "claude");
}
BENCHMARK(BM_PlanRequest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shell's own start and end, for the share of the figure above that is the stand-in's.
void BM_ShellAlone(benchmark::State& state) {
  for (auto _ : state) {
    process::Command c;
    c.program = "/bin/sh";
    c.args = {"-c", ":"};
    auto child = process::Child::start(c);
    if (!child) state.SkipWithError("start");
    const auto deadline = process::Clock::now() + std::chrono::seconds(30);
    child->pump({}, deadline, nullptr, nullptr);
    benchmark::DoNotOptimize(child->wait(deadline));
  }
}
BENCHMARK(BM_ShellAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
