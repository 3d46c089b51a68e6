// Mail rules on a large encrypted store, with every message of the generated store put in its
// account's inbox: 50 condition rules matched against 10,000 stored messages (reading them as
// rule mail included), one run of the rule step over 500 waiting messages with those 50 rules
// (the actions recorded, not sent), and the preview of one rule over an account's inbox (at most
// the newest 20,000). The size is the benchmark argument: 60,000 messages for measuring, 300 as
// the smoke size CI runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "newmail/pipeline.h"
#include "newmail/rules.h"
#include "store/accounts.h"
#include "store/rules.h"
#include "store/settings.h"
#include "store_generator.h"

namespace {

using velmio::bench::GeneratedStore;

constexpr std::int64_t kNow = velmio::bench::kNewest + 3'600;

[[noreturn]] void die(const char* what, const velmio::CoreError& e) {
  std::fprintf(stderr, "rules_bench: %s: %s\n", what, e.message().c_str());
  std::abort();
}

// Fifty rules: senders, subject words and body words over the generator's vocabulary, half of
// them reading the body, every fifth marking read, the others moving to the archive.
std::vector<velmio::Rule> fifty_rules() {
  std::vector<velmio::Rule> rules;
  for (int i = 0; i < 50; ++i) {
    velmio::Rule r;
    r.id = "r" + std::to_string(100 + i);
    if (i % 2 == 0) r.when.from = {"person" + std::to_string(i)};
    if (i % 3 == 0) r.when.subject = {"meeting"};
    if (i % 2 == 1) r.when.words = {"invoice" + std::to_string(i), "notes"};
    if (i % 7 == 0) r.when.not_words = {"unsubscribe"};
    if (i % 5 == 0) {
      r.then.mark_read = true;
    } else {
      r.then.archive = true;
    }
    rules.push_back(std::move(r));
  }
  return rules;
}

void prepare(GeneratedStore& g) {
  auto moved = g.store->db()->exec(
      "UPDATE messages SET folder_id = (SELECT f.id FROM folders f WHERE f.account_id = messages.account_id "
      "AND f.role = 'inbox'), uid = 1000000000 + id, rule_done = 1");
  if (!moved) die("putting the mail in the inboxes", moved.error());
  for (const velmio::Rule& r : fifty_rules()) {
    if (auto saved = velmio::store::set_setting(*g.store, "rule:" + r.id, velmio::stored_text(r)); !saved)
      die("saving a rule", saved.error());
  }
}

const GeneratedStore& store_of(std::int64_t size) { return velmio::bench::generated_store_of(size, prepare); }

velmio::Account first_account(const velmio::Store& store) {
  auto accounts = velmio::store::list_accounts(store);
  if (!accounts || accounts->empty()) std::abort();
  return accounts->front();
}

// The actions are counted, never sent: the benchmark measures the step, not a server.
class CountingPipeline : public velmio::NewMailPipeline {
 public:
  std::int64_t bulk = 0;
  velmio::Result<velmio::Json> bulk_threads(const velmio::newmail::Context&, const std::vector<velmio::BulkThread>& items,
                                            std::string_view, const std::optional<std::string>&) override {
    bulk += static_cast<std::int64_t>(items.size());
    return velmio::Json{{"done", items.size()}};
  }
};

void BM_MatchFiftyRules(benchmark::State& state) {
  const velmio::Store& store = *store_of(state.range(0)).store;
  const velmio::Account account = first_account(store);
  const std::vector<velmio::Rule> rules = fifty_rules();
  const std::int64_t want = std::min<std::int64_t>(10'000, state.range(0));
  std::int64_t matched = 0, read = 0;
  for (auto _ : state) {
    auto mail = velmio::store::rule_mail_existing(store, account.id, want);
    if (!mail) die("reading rule mail", mail.error());
    read = static_cast<std::int64_t>(mail->size());
    matched = 0;
    for (const velmio::RuleMail& m : *mail)
      for (const velmio::Rule& r : rules) matched += r.when.matches(m) ? 1 : 0;
    benchmark::DoNotOptimize(matched);
  }
  state.SetItemsProcessed(state.iterations() * read);
  state.counters["messages"] = static_cast<double>(read);
  state.counters["matches"] = static_cast<double>(matched);
}
BENCHMARK(BM_MatchFiftyRules)->Arg(300)->Arg(60'000)->Unit(benchmark::kMillisecond);

void BM_RuleStepOn500(benchmark::State& state) {
  const velmio::Store& store = *store_of(state.range(0)).store;
  const velmio::Account account = first_account(store);
  auto pipeline = std::make_shared<CountingPipeline>();
  velmio::newmail::InboxGates gates;
  const velmio::AlertSender alerts;
  const velmio::NewMailListener listener;
  const velmio::newmail::Context ctx{store, *pipeline, gates, nullptr, alerts, listener, [] { return kNow; }};
  std::uint64_t acted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto conn = store.db();
      auto opened = conn->execute(
          "UPDATE messages SET rule_done = 0, date = ?2 WHERE id IN (SELECT id FROM messages WHERE account_id = ?1 "
          "ORDER BY date DESC LIMIT 500)",
          account.id, kNow - 600);
      if (!opened) die("opening the waiting mail", opened.error());
      auto forgotten = conn->exec("DELETE FROM rule_seen");
      if (!forgotten) die("forgetting the judged keys", forgotten.error());
    }
    state.ResumeTiming();
    std::vector<std::string> errors;
    auto run = velmio::newmail::run_rules(ctx, account, errors);
    if (!run) die("the rule step", run.error());
    acted = *run;
  }
  state.counters["acted"] = static_cast<double>(acted);
}
BENCHMARK(BM_RuleStepOn500)->Arg(300)->Arg(60'000)->Unit(benchmark::kMillisecond);

void BM_PreviewOneRule(benchmark::State& state) {
  const velmio::Store& store = *store_of(state.range(0)).store;
  velmio::Rule rule;
  rule.when.words = {"notes"};
  rule.when.from = {"person1"};
  rule.then.archive = true;
  std::int64_t count = 0;
  for (auto _ : state) {
    auto preview = velmio::newmail::rule_preview(store, rule);
    if (!preview) die("the preview", preview.error());
    count = preview->count;
  }
  state.counters["count"] = static_cast<double>(count);
}
BENCHMARK(BM_PreviewOneRule)->Arg(300)->Arg(60'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
