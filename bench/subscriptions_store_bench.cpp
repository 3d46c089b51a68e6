// Recurring payments on a large encrypted store: `store::subscriptions` (the candidate query over
// the 400 days before now, the subject filter, the bodies' texts, the work-out and the layer) with
// the process-wide text cache empty, as on the first call of a session, and warm, as on every later
// call. One message in 20 is made a candidate: monthly receipts, renewals and renewal notices of
// services, a quarter of them with an HTML body only. The size is the benchmark argument: 100,000
// messages (5,000 candidates) for measuring, 2,000 as the smoke size CI runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/subscriptions.h"
#include "store_generator.h"

namespace {

using velmio::bench::GeneratedStore;

constexpr std::int64_t kNow = velmio::bench::kNewest + 86'400;
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kMonths = 13;  // receipts a service sends in 400 days

[[noreturn]] void die(const char* what, const velmio::CoreError& e) {
  std::fprintf(stderr, "subscriptions_store_bench: %s: %s\n", what, e.message().c_str());
  std::abort();
}

// Subjects that pass the subject filter, each read as what the reading tests' fixtures show.
// The first is followed by the service's number.
constexpr std::string_view kSubjects[] = {"Your receipt from Service ", "Payment received",
                                          "Your subscription has been renewed", "Your plan renews on the 5th"};

std::string body_text(std::int64_t service, std::int64_t month) {
  std::string text = "Thanks for your payment to Service " + std::to_string(service) + ".\n\nYou paid " +
                     std::to_string(5 + service % 40) + ".99 USD for your monthly plan. Your plan renews next month.\n";
  // A receipt carries an order number, the card and a footer: about 1.5 KB in all.
  text += "Order number " + std::to_string(service * 100 + month) + ", paid with the card ending 4242.\n";
  for (int i = 0; i < 12; ++i) {
    text += "Manage your account, your plan and your billing details in the settings of the app at any time.\n";
  }
  return text;
}

// The candidates: messages outside sent folders, spread over the store, given a service's
// sender, a payment subject, a date in its month and a body.
void add_candidates(GeneratedStore& g) {
  const std::int64_t size = g.messages;
  auto conn = g.store->db();
  std::vector<std::int64_t> ids;
  {
    auto st = conn->prepare(
        "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.role <> 'sent' "
        "ORDER BY (m.id * 7919) % 100003 LIMIT ?1");
    if (!st) die("choosing the candidates", st.error());
    st->bind(1, size / 20);
    auto rows = st->each([&](velmio::db::Row& r) { ids.push_back(r.i64(0)); });
    if (!rows) die("choosing the candidates", rows.error());
  }
  auto tx = conn->begin();
  if (!tx) die("making the candidates", tx.error());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto service = static_cast<std::int64_t>(i) / kMonths;
    const auto month = static_cast<std::int64_t>(i) % kMonths;
    std::string subject(kSubjects[i % std::size(kSubjects)]);
    if (i % std::size(kSubjects) == 0) subject += std::to_string(service);
    const std::string domain = "service" + std::to_string(service) + ".example";
    auto r = conn->execute(
        "UPDATE messages SET subject = ?2, from_name = ?3, from_addr = ?4, date = ?5, purchase = 1 WHERE id = ?1",
        ids[i], subject, "Service " + std::to_string(service), "billing@" + domain,
        kNow - kDay - month * 30 * kDay - service * 600);
    if (!r) die("making the candidates", r.error());
    const std::string text = body_text(service, month);
    const bool html_only = i % 4 == 3;
    auto b = conn->execute(
        "INSERT OR REPLACE INTO bodies (message_id, text, html, attachments_json) VALUES (?1, ?2, ?3, '[]')", ids[i],
        html_only ? std::nullopt : std::optional<std::string>(text),
        html_only ? std::optional<std::string>("<html><body><table><tr><td><p>" + text + "</p></td></tr></table></body></html>")
                  : std::nullopt);
    if (!b) die("making the candidates", b.error());
  }
  if (auto c = tx->commit(); !c) die("making the candidates", c.error());
}

const GeneratedStore& store_of(std::int64_t size) { return velmio::bench::generated_store_of(size, add_candidates); }

void report(benchmark::State& state, const GeneratedStore& g, std::size_t items) {
  state.counters["messages"] = static_cast<double>(g.messages);
  state.counters["candidates"] = static_cast<double>(state.range(0) / 20);
  state.counters["payments"] = static_cast<double>(items);
}

void BM_SubscriptionsCold(benchmark::State& state) {
  const auto& g = store_of(state.range(0));
  std::size_t items = 0;
  for (auto _ : state) {
    state.PauseTiming();
    velmio::store::forget_subscription_texts();
    state.ResumeTiming();
    auto r = velmio::store::subscriptions(*g.store, kNow);
    if (!r) die("subscriptions", r.error());
    items = r->items.size();
    benchmark::DoNotOptimize(r);
  }
  report(state, g, items);
}
BENCHMARK(BM_SubscriptionsCold)->Arg(2'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_SubscriptionsWarm(benchmark::State& state) {
  const auto& g = store_of(state.range(0));
  if (auto first = velmio::store::subscriptions(*g.store, kNow); !first) die("subscriptions", first.error());
  std::size_t items = 0;
  for (auto _ : state) {
    auto r = velmio::store::subscriptions(*g.store, kNow);
    if (!r) die("subscriptions", r.error());
    items = r->items.size();
    benchmark::DoNotOptimize(r);
  }
  report(state, g, items);
}
BENCHMARK(BM_SubscriptionsWarm)->Arg(2'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
