// The vault run on this computer without the network: sealing the document, opening and checking
// the server's copy, and merging it into a store that already agrees with it (the periodic run's
// usual case: every account compared, every followed setting fingerprinted and merged, nothing
// written). The document holds 50 accounts and N people published as "person:" rows; N is the
// benchmark argument: 5,000 for measuring (about 2 MB of document), 50 as the smoke size CI runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "engine/engine.h"
#include "model/people.h"
#include "model/vcard.h"
#include "people/people.h"
#include "people_of.h"
#include "secrets/secrets.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/store.h"
#include "support/memory_secret_store.h"
#include "vault/sync.h"

namespace {

using velmio::Engine;

constexpr std::int64_t kNow = 1'767'225'600;
constexpr int kAccounts = 50;

std::string people_vcards(std::int64_t n) { return velmio::people::export_vcards(velmio::bench::people_of(n)); }

// A computer holding the accounts and people, and the document it would write for them.
struct Computer {
  std::unique_ptr<Engine> engine;
  std::string key = velmio::crypto::random_hex(32);
  velmio::vault::Vault document;

  explicit Computer(std::int64_t people) {
    auto opened = velmio::Store::open_in_memory();
    if (!opened) std::abort();
    auto secrets = std::make_shared<velmio::testing::MemorySecretStore>();
    engine = std::make_unique<Engine>(std::move(*opened), secrets);
    const velmio::Services s = engine->services();
    if (!velmio::people::people_import_vcard(s, people_vcards(people), kNow)) std::abort();
    for (int i = 0; i < kAccounts; ++i) {
      const std::string n = std::to_string(i);
      auto a = velmio::store::insert_account_with_sync_id(s.store, "user" + n + "@example.org", "User " + n,
                                                          "imap.example.org", 993, velmio::Security::Tls,
                                                          "user" + n, "sync-" + n);
      if (!a) std::abort();
      a->smtp_host = "smtp.example.org";
      a->smtp_port = 465;
      a->settings_updated_at = kNow;
      if (!velmio::store::save_account(s.store, *a)) std::abort();
      if (!secrets->set(velmio::secrets::account_secret(a->id), "password-" + n)) std::abort();
    }
    auto merged = velmio::vault::merge_and_apply(s, std::nullopt);
    if (!merged) std::abort();
    document = std::move(merged->vault);
    document.version = 1;
  }
};

void BM_SealOpenMerge(benchmark::State& state) {
  Computer c(state.range(0));
  const velmio::Services s = c.engine->services();
  std::size_t sealed_size = 0;
  for (auto _ : state) {
    auto sealed = velmio::vault::seal_vault(c.key, c.document);
    if (!sealed) state.SkipWithError("not sealed");
    sealed_size = sealed->size();
    auto opened = velmio::vault::read_vault(s.store, c.key, velmio::vault::VaultReply{1, std::move(*sealed)});
    if (!opened || !*opened) state.SkipWithError("not opened");
    auto merged = velmio::vault::merge_and_apply(s, **opened);
    if (!merged || merged->changed || !velmio::vault::same_vault(**opened, merged->vault))
      state.SkipWithError("the merge changed something");
    benchmark::DoNotOptimize(merged);
  }
  state.counters["document_bytes"] = static_cast<double>(velmio::vault::vault_text(c.document)->size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(sealed_size));
}

BENCHMARK(BM_SealOpenMerge)->Arg(50)->Arg(5'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
