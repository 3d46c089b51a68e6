// The heuristic spam check over 1,000 stored messages of a generated encrypted store, in messages
// per second: the check alone (the store read once beforehand), and the check with the learned
// word model's opinion of each message read from the store first, as the new-mail pass does.
// Arguments: the store's size (20,000 messages for measuring, 300 as the smoke size CI runs) and
// whether the word model is asked.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classify/spam_check.h"
#include "classify/word_model.h"
#include "newmail/word_model.h"
#include "store/contacts.h"
#include "store/spam.h"
#include "store_generator.h"

namespace {

using velmio::bench::GeneratedStore;

constexpr std::int64_t kChecked = 1'000;

[[noreturn]] void die(const char* what, const velmio::CoreError& e) {
  std::fprintf(stderr, "spam_check_bench: %s: %s\n", what, e.message().c_str());
  std::abort();
}

struct World {
  GeneratedStore generated;
  std::vector<velmio::MailToCheck> mail;
  std::vector<std::string> known;
};

// The generated store made ready for the check: header signals read, every other body given HTML
// with links (one showing a brand), a few correspondents, and a word model trained past its
// threshold.
const World& world_of(std::int64_t size) {
  static std::map<std::int64_t, std::unique_ptr<World>> worlds;
  auto& slot = worlds[size];
  if (slot) return *slot;
  slot = std::make_unique<World>();
  velmio::bench::generate_store(slot->generated, size);
  const velmio::Store& store = *slot->generated.store;
  {
    auto conn = store.db();
    auto done = conn->exec(
        "UPDATE messages SET signals_done = 1, auth = CASE id % 3 WHEN 0 THEN 'pass' WHEN 1 THEN 'none' ELSE 'fail' END;"
        "UPDATE bodies SET html = '<html><body><p>Hello, here are the plans we talked about.</p>"
        "<p><a href=\"https://links.example.com/r/' || message_id || '\">www.example.com/plans</a> and "
        "<a href=\"https://click.news.test/t\">paypal.com</a></p><p>Thanks!</p></body></html>' "
        "WHERE message_id % 2 = 0;"
        "INSERT OR IGNORE INTO contacts (address) SELECT DISTINCT lower(from_addr) FROM messages WHERE id % 7 = 0;");
    if (!done) die("preparing the store", done.error());
  }
  for (int i = 0; i < 2 * velmio::newmail::kLeastTrained; ++i) {
    const bool spam = i % 2 == 0;
    const std::string text = spam ? "you have won the lottery claim your prize now " + std::to_string(i)
                                  : "topic plans about the meeting notes " + std::to_string(i);
    if (auto learned = velmio::store::learn(store, "trained-" + std::to_string(i), velmio::spam::words_of(text), spam);
        !learned)
      die("training the word model", learned.error());
  }
  for (std::int64_t account = 1; account <= velmio::bench::kAccounts && std::ssize(slot->mail) < kChecked; ++account) {
    auto rows = velmio::store::mail_to_check(store, account, kChecked - std::ssize(slot->mail));
    if (!rows) die("reading the mail to check", rows.error());
    slot->mail.insert(slot->mail.end(), rows->begin(), rows->end());
  }
  auto domains = velmio::store::contact_domains(store);
  if (!domains) die("reading the known domains", domains.error());
  slot->known.assign(domains->begin(), domains->end());
  return *slot;
}

velmio::spam::MailView view_of(const velmio::MailToCheck& m) {
  velmio::spam::MailView v;
  v.from_name = m.from_name;
  v.from_addr = m.from_addr;
  v.reply_to = m.reply_to;
  v.subject = m.subject;
  v.text = m.text;
  v.html = m.html;
  v.auth = m.auth;
  v.provider_spam = m.provider_spam;
  return v;
}

void BM_CheckMail(benchmark::State& state) {
  const World& w = world_of(state.range(0));
  const bool with_model = state.range(1) != 0;
  const velmio::Store& store = *w.generated.store;
  std::int64_t scored = 0;
  for (auto _ : state) {
    for (const velmio::MailToCheck& m : w.mail) {
      std::optional<double> p;
      if (with_model) {
        auto opinion = velmio::newmail::learned_opinion(store, m.subject + " " + m.text);
        if (!opinion) {
          state.SkipWithError(opinion.error().message().c_str());
          return;
        }
        p = *opinion;
      }
      const auto check = velmio::spam::check_mail(view_of(m), w.known, p);
      scored += check.score;
      benchmark::DoNotOptimize(check);
    }
  }
  state.SetItemsProcessed(state.iterations() * std::ssize(w.mail));
  state.counters["messages"] = static_cast<double>(w.mail.size());
  state.counters["known_domains"] = static_cast<double>(w.known.size());
  benchmark::DoNotOptimize(scored);
}
BENCHMARK(BM_CheckMail)
    ->ArgNames({"store", "model"})
    ->Args({300, 0})
    ->Args({300, 1})
    ->Args({20'000, 0})
    ->Args({20'000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
