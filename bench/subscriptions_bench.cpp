// Reading payment mail: `subscriptions::read` over 5,000 mails made from the reading tests'
// fixtures (receipts, notices, cancellations, failures, sales, bank and shop mail), each given a
// body of ordinary text up to the 8,000 characters the gathering passes on, so kept and dropped
// mail are both in the mix. Reports mails per second; CI runs the 50-mail smoke size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "subscriptions/reading.h"

namespace {

using velmio::subscriptions::Mail;

constexpr const char* kFiller[] = {
    "Thanks for being with us. Here is what changed in your account this month and what comes next. ",
    "If you have questions about this charge, reply to this mail or visit the help pages of your account. ",
    "Manage your plan, your payment method and your notification settings at any time on the website. ",
    "We sent this mail to the address on your account because it concerns your billing and your access. ",
};

std::vector<Mail> corpus(std::size_t count) {
  std::vector<Mail> fixtures;
  for (const auto& entry : std::filesystem::directory_iterator(VELMIO_SUBSCRIPTION_FIXTURES)) {
    std::ifstream in(entry.path());
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const std::size_t blank = text.find("\n\n");
    Mail m;
    std::istringstream head(text.substr(0, blank));
    for (std::string line; std::getline(head, line);) {
      if (line.starts_with("Subject: ")) m.subject = line.substr(9);
      if (line == "Bulk: yes") m.bulk = true;
    }
    m.text = text.substr(blank + 2);
    m.date = 1'741'597'200;  // 10 March 2025
    fixtures.push_back(std::move(m));
  }
  if (fixtures.empty()) {
    std::fprintf(stderr, "subscriptions_bench: no fixtures in %s\n", VELMIO_SUBSCRIPTION_FIXTURES);
    std::abort();
  }
  std::vector<Mail> mails;
  mails.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Mail m = fixtures[i % fixtures.size()];
    const std::size_t paragraphs = 5 + (i * 7) % 70;  // 0.5 to 7.5 KB of ordinary text
    for (std::size_t p = 0; p < paragraphs && m.text.size() < 8'000; ++p) m.text += kFiller[(i + p) % 4];
    mails.push_back(std::move(m));
  }
  return mails;
}

void BM_ReadPaymentMail(benchmark::State& state) {
  const std::vector<Mail> mails = corpus(static_cast<std::size_t>(state.range(0)));
  std::size_t kept = 0;
  for (auto _ : state) {
    kept = 0;
    for (const Mail& m : mails) {
      auto seen = velmio::subscriptions::read(m);
      kept += seen ? 1 : 0;
      benchmark::DoNotOptimize(seen);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mails.size()));
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_ReadPaymentMail)->Arg(50)->Arg(5'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
