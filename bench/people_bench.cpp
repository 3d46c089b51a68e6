// The address book on a large store: the People list with an empty query and with a two-letter
// query (the contacts search asks it on each pause in typing), and three names of a question
// resolved. Each call scans the stored mail, so the figures grow with the store. The size is the
// benchmark argument: 200,000 messages for measuring, 2,000 as the smoke size CI runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "people/people.h"
#include "store/store.h"

namespace {

using velmio::Store;

constexpr std::int64_t kT0 = 1'767'225'600;

// One account with an inbox, a sent folder, a junk folder and an archive: 2,000 senders, one
// message in ten sent by the user to two recipients, one in fifty in Junk, one in twenty a copy
// in the archive; 100 saved people. Built once per size.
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
      "(2, 1, 'Sent', 'Sent', 'sent'), (3, 1, 'Junk', 'Junk', 'junk'), (4, 1, 'Archive', 'Archive', 'archive');");
  if (!done) std::abort();
  auto tx = conn->begin();
  if (!tx) std::abort();
  auto filled = conn->execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
      "INSERT INTO messages (id, account_id, folder_id, uid, rfc_id, thread_id, subject, from_name, from_addr, "
      "to_json, cc_json, date, seen, flagged, size, old_mail) "
      "SELECT i, 1, CASE WHEN i % 10 = 0 THEN 2 WHEN i % 50 = 1 THEN 3 WHEN i % 20 = 3 THEN 4 ELSE 1 END, i, "
      "'id' || (CASE WHEN i % 20 = 3 THEN i - 1 ELSE i END) || '@x.test', 't' || i, 'Subject ' || i, "
      "CASE WHEN i % 10 = 0 THEN 'Me' ELSE 'Person ' || (i % 2000) END, "
      "CASE WHEN i % 10 = 0 THEN 'me@example.com' ELSE 'p' || (i % 2000) || '@' || "
      "(CASE i % 4 WHEN 0 THEN 'acme.co.uk' WHEN 1 THEN 'mail.acme.com' ELSE 'x' || (i % 97) || '.test' END) END, "
      "CASE WHEN i % 10 = 0 THEN '[{\"name\":\"Person ' || (i % 2000) || '\",\"address\":\"p' || (i % 2000) || "
      "'@x.test\"},{\"name\":\"Other\",\"address\":\"o' || (i % 300) || '@y.test\"}]' ELSE '[]' END, "
      "'[]', ?2 + i * 60, 1, 0, 1000, 0 FROM n",
      size, kT0);
  if (!filled) std::abort();
  auto people = conn->execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
      "INSERT INTO people (uid, name, emails_json, updated_at) "
      "SELECT 'u' || i, 'Saved ' || i, '[\"p' || (i * 7) || '@x.test\"]', 1 FROM n");
  if (!people) std::abort();
  if (!tx->commit()) std::abort();
  return *slot;
}

void list_with(benchmark::State& state, const char* query) {
  const Store& store = store_of(state.range(0));
  for (auto _ : state) {
    auto r = velmio::people::people_list(store, query, 200);
    if (!r || r->empty()) state.SkipWithError("no list");
    benchmark::DoNotOptimize(r);
  }
}

void BM_PeopleListEmpty(benchmark::State& state) { list_with(state, ""); }
void BM_PeopleListTwoLetters(benchmark::State& state) { list_with(state, "er"); }

void BM_ResolveThreeNames(benchmark::State& state) {
  const Store& store = store_of(state.range(0));
  const std::vector<std::string> names{"Saved 12", "acme", "Person 1234"};
  for (auto _ : state) {
    auto r = velmio::people::resolve_names(store, names);
    if (!r || r->size() != 3) state.SkipWithError("not resolved");
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_PeopleListEmpty)->Arg(2'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeopleListTwoLetters)->Arg(2'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveThreeNames)->Arg(2'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace
