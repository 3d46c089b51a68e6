// The calendar on a large store: one listing of 800 days (the longest window) over 2,000 events of
// which 300 repeat, and one reminder run over 500 repeating events on a store that also holds the
// mail. The mail size is the benchmark argument: 200,000 messages for measuring, 2,000 as the
// smoke size CI runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "calendars/calendars.h"
#include "store/calendar.h"
#include "store/store.h"

namespace {

using velmio::Store;

constexpr std::int64_t kT0 = 1'767'225'600;
constexpr std::int64_t kDay = 86'400;

// One account with `size` messages in its inbox and a local calendar with 2,000 events spread over
// 800 days, the last `repeating` of them repeating (daily, weekly and monthly, half in a zone).
const Store& store_of(std::int64_t size, std::int64_t repeating) {
  static std::map<std::pair<std::int64_t, std::int64_t>, std::unique_ptr<Store>> stores;
  auto& slot = stores[{size, repeating}];
  if (slot) return *slot;
  auto opened = Store::open_in_memory();
  if (!opened) std::abort();
  slot = std::make_unique<Store>(std::move(*opened));
  auto calendar = velmio::store::own_calendar(*slot);
  if (!calendar) std::abort();
  auto conn = slot->db();
  auto done = conn->exec(
      "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username, sync_id) "
      "VALUES (1, 'me@example.com', 'Me', 'imap.test', 993, 'tls', 'me', 'bench');"
      "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');");
  if (!done) std::abort();
  auto tx = conn->begin();
  if (!tx) std::abort();
  auto mail = conn->execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
      "INSERT INTO messages (id, account_id, folder_id, uid, rfc_id, thread_id, subject, from_name, from_addr, "
      "to_json, cc_json, date, seen, flagged, size, old_mail) "
      "SELECT i, 1, 1, i, 'id' || i || '@x.test', 't' || i, 'Subject ' || i, 'P', 'p@x.test', '[]', '[]', "
      "?2 + i * 60, 1, 0, 1000, 0 FROM n",
      size, kT0);
  if (!mail) std::abort();
  auto events = conn->execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO events (calendar_id, uid, title, starts, ends, rrule, tz) "
      "SELECT ?1, 'e' || i || '@bench', 'Event ' || i, ?2 + (i * 34567) % (800 * ?3), "
      "?2 + (i * 34567) % (800 * ?3) + 3600, "
      "CASE WHEN i > 2000 - ?4 THEN (CASE i % 3 WHEN 0 THEN 'FREQ=DAILY' WHEN 1 THEN 'FREQ=WEEKLY' ELSE 'FREQ=MONTHLY' END) END, "
      "CASE WHEN i > 2000 - ?4 AND i % 2 = 0 THEN 'Europe/Berlin' END FROM n",
      *calendar, kT0, kDay, repeating);
  if (!events) std::abort();
  if (!tx->commit()) std::abort();
  return *slot;
}

void BM_EventsOf800Days(benchmark::State& state) {
  const Store& store = store_of(state.range(0), 300);
  for (auto _ : state) {
    auto r = velmio::calendars::calendar_events(store, kT0, kT0 + 800 * kDay);
    if (!r || r->empty()) state.SkipWithError("no events");
    benchmark::DoNotOptimize(r);
  }
}

// Each run is on a new "now", so the marks of one run do not make the next one cheaper.
void BM_ReminderRun(benchmark::State& state) {
  const Store& store = store_of(state.range(0), 500);
  velmio::Host host;
  host.alert_sender = [](const velmio::Alert&) {};
  std::int64_t now = kT0 + 400 * kDay;
  for (auto _ : state) {
    auto r = velmio::calendars::calendar_reminders(store, host, now, false);
    if (!r) state.SkipWithError("reminders failed");
    now += 601;
  }
}

BENCHMARK(BM_EventsOf800Days)->Arg(2'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReminderRun)->Arg(2'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace
