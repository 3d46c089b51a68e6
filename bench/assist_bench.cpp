// What opening a conversation costs the assistant: the two saved-only requests the reader sends
// ("ai_summarize" and "ai_explain" with saved_only, through Engine::call) for a 50-message
// conversation with every body stored, on the generated encrypted store (200,000 messages for
// measuring, 300 as the smoke size CI runs). The summary has a stored row (read and served), the
// explanation none (answered null): the two ends of what the reader meets.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "model/derived.h"
#include "services/host.h"
#include "store/bodies.h"
#include "store/insert.h"
#include "store/store.h"
#include "store_generator.h"
#include "support/memory_secret_store.h"
#include "sync/limits.h"

namespace {

using namespace velmio;

constexpr int kConversation = 50;

struct Opened {
  std::unique_ptr<bench::GeneratedStore> generated;
  std::unique_ptr<Engine> engine;
  Json args;
  ~Opened() { engine.reset(); }
};

[[noreturn]] void die(const CoreError& e) {
  std::fprintf(stderr, "setting up failed: %s\n", e.message().c_str());
  std::abort();
}

// The generated store with one more conversation of 50 messages in the first inbox, bodies
// stored, a summary of it stored, then the store handed to an engine.
Opened& opened_of(std::int64_t size) {
  static std::map<std::int64_t, std::unique_ptr<Opened>> all;
  auto& slot = all[size];
  if (slot) return *slot;
  slot = std::make_unique<Opened>();
  slot->generated = std::make_unique<bench::GeneratedStore>();
  bench::GeneratedStore& g = *slot->generated;
  bench::generate_store(g, size);
  const Store& store = *g.store;

  std::vector<IncomingMessage> batch;
  for (int i = 0; i < kConversation; ++i) {
    IncomingMessage m;
    m.uid = 10'000'000 + static_cast<std::uint32_t>(i);
    m.internal_date = bench::kNewest + i * 3'600;
    m.seen = true;
    m.headers.message_id = "long-" + std::to_string(i) + "@gen.test";
    m.headers.subject = i == 0 ? "The long one" : "Re: The long one";
    m.headers.from = Addr{"Someone", "someone@mail.test"};
    m.headers.to = {Addr{"", "me1@example.com"}};
    if (i > 0) {
      m.headers.references = {"long-0@gen.test"};
      m.headers.in_reply_to = {"long-" + std::to_string(i - 1) + "@gen.test"};
    }
    batch.push_back(std::move(m));
  }
  if (auto r = store::insert_first_look(store, 1, g.inboxes.front(), batch); !r) die(r.error());
  auto thread = store.db()->scalar<std::string>("SELECT thread_id FROM messages WHERE rfc_id = 'long-0@gen.test'");
  if (!thread) die(thread.error());
  auto ids = store.db()->prepare("SELECT id FROM messages WHERE thread_id = ?1");
  if (!ids) die(ids.error());
  ids->bind(1, *thread);
  auto all_ids = ids->all([](db::Row& r) { return r.i64(0); });
  if (!all_ids || all_ids->size() != kConversation) std::abort();
  const std::string text(2'000, 'x');
  for (const std::int64_t id : *all_ids) {
    if (auto r = store::save_body(store, id, Body{text, std::nullopt, {}, std::nullopt}, BodyDerived{}); !r) die(r.error());
  }
  const std::string key = "1:" + *thread + ":English:short";
  if (auto r = store.db()->execute("INSERT INTO ai_summaries VALUES (?1, ?2, ?3)", key,
                                   bench::kNewest + kConversation * 3'600,
                                   R"({"needs_reply":true,"next":"Reply","points":["a","b"],"summary":"One line."})");
      !r) {
    die(r.error());
  }

  Store owned = std::move(*g.store);
  g.store.reset();
  slot->engine = std::make_unique<Engine>(std::move(owned), std::make_shared<testing::MemorySecretStore>());
  slot->args = Json{{"account_id", 1}, {"thread_id", *thread}, {"language", "English"}, {"saved_only", true}};
  return *slot;
}

void BM_OpeningSavedOnly(benchmark::State& state) {
  Opened& o = opened_of(state.range(0));
  for (auto _ : state) {
    auto summary = o.engine->call("ai_summarize", o.args);
    auto explanation = o.engine->call("ai_explain", o.args);
    if (!summary || summary->is_null() || !explanation || !explanation->is_null()) {
      state.SkipWithError("not the stored summary and no explanation");
    }
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_OpeningSavedOnly)->Arg(300)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
