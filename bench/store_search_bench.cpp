// Stored-mail search and opening a conversation on a large store: a full-text search for a common
// word and for a rare one, and the detail of a 30-message conversation. The size is the benchmark
// argument: 200,000 messages for measuring, 2,000 as the smoke size CI runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "store/store.h"
#include "store/messages.h"
#include "store/search.h"

namespace {

using velmio::Store;

constexpr std::int64_t kT0 = 1'767'225'600;

// One account with an inbox and an archive; conversations of 30 messages; every other subject
// says "meeting", one message in 10,000 says "zanzibar". Built once per size.
const Store& store_of(std::int64_t size) {
  static std::map<std::int64_t, std::unique_ptr<Store>> stores;
  auto& slot = stores[size];
  if (slot) return *slot;
  auto opened = Store::open_in_memory();
  if (!opened) std::abort();
  slot = std::make_unique<Store>(std::move(*opened));
  auto conn = slot->db();
  auto done = conn->exec(
      "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username, sync_id) "
      "VALUES (1, 'me@example.com', 'Me', 'imap.test', 993, 'tls', 'me', 'bench');"
      "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox'), "
      "(2, 1, 'Archive', 'Archive', 'archive');");
  if (!done) std::abort();
  auto tx = conn->begin();
  if (!tx) std::abort();
  auto filled = conn->execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
      "INSERT INTO messages (id, account_id, folder_id, uid, rfc_id, thread_id, subject, from_name, from_addr, "
      "to_json, cc_json, date, seen, flagged, size, old_mail) "
      "SELECT i, 1, 1 + (i % 3 = 0), i, 'id' || i || '@x.test', 't' || (i / 30), "
      "CASE WHEN i % 10000 = 7 THEN 'zanzibar trip ' WHEN i % 2 = 0 THEN 'meeting notes ' ELSE 'status ' END || i, "
      "'Person ' || (i % 500), 'p' || (i % 500) || '@x.test', "
      "'[{\"name\":\"Me\",\"address\":\"me@example.com\"}]', '[]', ?2 + i * 60, 1, 0, 1000, 0 FROM n",
      size, kT0);
  if (!filled) std::abort();
  auto bodies = conn->execute(
      "INSERT INTO bodies (message_id, text, attachments_json) "
      "SELECT id, 'Hello, here are the notes for week ' || id || '.\n\nOn Monday someone wrote:\n> older text', "
      "'[]' FROM messages");
  if (!bodies) std::abort();
  if (!tx->commit()) std::abort();
  return *slot;
}

void search_for(benchmark::State& state, const char* word) {
  const Store& store = store_of(state.range(0));
  velmio::SearchFilters filters;
  filters.words = {word};
  for (auto _ : state) {
    auto r = velmio::store::search_threads(store, filters, {}, 300, true);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_SearchCommonWord(benchmark::State& state) { search_for(state, "meeting"); }
void BM_SearchRareWord(benchmark::State& state) { search_for(state, "zanzibar"); }

void BM_GetThread30(benchmark::State& state) {
  const Store& store = store_of(state.range(0));
  for (auto _ : state) {
    auto r = velmio::store::get_thread(store, 1, "t5", 1);
    if (!r || r->empty()) state.SkipWithError("thread not read");
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_SearchCommonWord)->Arg(2'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRareWord)->Arg(2'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetThread30)->Arg(2'000)->Arg(200'000)->Unit(benchmark::kMicrosecond);

}  // namespace
