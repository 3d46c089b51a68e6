// The team change feed applied into an encrypted store file: N pages of 100 items each (60
// conversation states, 30 sealed notes, 10 sealed templates, and five presence notes), as a
// computer joining a busy team fetches them; every note and template is opened under the team
// key and every item checked against its stored seq before it is written. N is the benchmark
// argument: 20 pages (the most one poll takes) for measuring, 2 as the smoke size CI runs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "store/store.h"
#include "store/team.h"
#include "support/memory_secret_store.h"
#include "team/feed.h"
#include "team/records.h"

namespace {

using velmio::Engine;
using velmio::Store;
namespace team = velmio::team;

constexpr std::int64_t kTeam = 7;
constexpr std::int64_t kMe = 501;
const std::string kStoreKey(64, 'b');
const std::string kTeamKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// An id of the program's own form for item n.
std::string id_of(char kind, int n) {
  std::string hex = std::to_string(n);
  return std::string(32 - hex.size() - 1, '0') + kind + hex;
}

std::vector<team::Changes> pages_of(int count) {
  const velmio::CoreError unwritable = velmio::CoreError::invalid("x");
  const auto note = team::seal_record(kTeamKey, team::CommentBody{"Could you call them back today?", {kMe, 502}}, unwritable);
  const auto tpl = team::seal_record(kTeamKey, team::TemplateBody{"Refund", "Hello,\n\nYour refund is on its way.\n"}, unwritable);
  if (!note || !tpl) std::abort();
  std::vector<team::Changes> pages;
  std::int64_t seq = 0;
  for (int p = 0; p < count; ++p) {
    team::Changes page{kTeam, 0, p + 1 < count, p + 1, 1, 0, {}, {}, {}, {}};
    for (int i = 0; i < 60; ++i) {
      page.threads.push_back({0, "thread-" + std::to_string(p * 60 + i), 502, 503, "open", 0, 1, 502, 0, std::nullopt, ++seq});
    }
    for (int i = 0; i < 30; ++i) page.comments.push_back({id_of('c', p * 30 + i), "thread-" + std::to_string(p * 60 + i), 502, *note, 0, ++seq});
    for (int i = 0; i < 10; ++i) page.templates.push_back({id_of('a', p * 10 + i), *tpl, 1, ++seq});
    for (int i = 0; i < 5; ++i) page.presence.push_back({"thread-" + std::to_string(i), 502 + i, "viewing"});
    page.seq = seq;
    pages.push_back(std::move(page));
  }
  return pages;
}

void BM_ApplyChangesIntoSqlcipher(benchmark::State& state) {
  const auto pages = pages_of(static_cast<int>(state.range(0)));
  const team::TeamKey key{kTeam, velmio::SecretText(kTeamKey), 1};
  const auto dir = std::filesystem::temp_directory_path() / ("velmio-team-feed-bench-" + std::to_string(::getpid()));
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto opened = Store::open_with_key(dir / "mail.db", kStoreKey);
    if (!opened) std::abort();
    auto engine = std::make_unique<Engine>(std::move(*opened), std::make_shared<velmio::testing::MemorySecretStore>());
    if (!velmio::store::save_team_info(engine->store(), kTeam, "Support", kMe, "member", 1, {})) std::abort();
    state.ResumeTiming();
    for (const auto& page : pages) {
      auto applied = team::apply_changes(engine->services(), key, kMe, true, page);
      if (!applied || !*applied) state.SkipWithError("not applied");
    }
  }
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 100);
}

BENCHMARK(BM_ApplyChangesIntoSqlcipher)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
