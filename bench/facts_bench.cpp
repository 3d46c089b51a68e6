// Reading facts out of one message's HTML (facts::facts_in), in bytes of HTML a second: a 1 MB
// booking mail with two JSON-LD blocks among its markup, and the hostile inputs the reader's
// bounds are for (arrays nested 100,000 deep, 10,000 blocks, one 5 MB block, 1,000 items in one
// block). The benchmark argument picks the input; CI runs each once as a smoke test.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "classify/facts.h"

namespace {

std::string block(const std::string& json) { return "<script type=\"application/ld+json\">" + json + "</script>"; }

const std::string kFlight =
    R"({"@type":"FlightReservation","reservationNumber":"RXJ34P","reservationFor":{"@type":"Flight",)"
    R"("flightNumber":"110","airline":{"@type":"Airline","name":"Swiss","iataCode":"LX"},)"
    R"("departureAirport":{"@type":"Airport","name":"Zurich Airport","iataCode":"ZRH"},)"
    R"("arrivalAirport":{"@type":"Airport","name":"Lisbon Airport","iataCode":"LIS"},)"
    R"("departureTime":"2026-03-01T10:30:00+01:00","arrivalTime":"2026-03-01T12:45:00+00:00"}})";
const std::string kOrder = R"({"@type":"Order","seller":"S"})";

// A newsletter-sized mail: a table of 1 MB of markup and text, one block at its head and one at
// its foot.
std::string booking_mail() {
  std::string html = "<html><head>" + block(kFlight) + "</head><body><table>";
  const std::string row =
      "<tr><td style=\"padding:4px;font-family:Arial\">Seat 12A, one bag of 23 kg, a meal on board.</td></tr>\n";
  while (html.size() < 1'000'000) html += row;
  return html + "</table>" + block(R"({"@type":"LodgingReservation","reservationFor":{"name":"Hotel Sol"}})") +
         "</body></html>";
}

std::string input(std::int64_t which) {
  switch (which) {
    case 0:
      return booking_mail();
    case 1:
      return block(kOrder) + block(std::string(100'000, '[') + std::string(100'000, ']'));
    case 2: {
      std::string html;
      for (int i = 0; i < 10'000; ++i) html += block(kOrder);
      return html;
    }
    case 3:
      return block(kOrder) + block(R"({"@type":"Order","seller":")" + std::string(5'000'000, 'x') + "\"}");
    default: {
      std::string items = "[";
      for (int i = 0; i < 1'000; ++i) items += (i ? "," : "") + kOrder;
      return block(items + "]");
    }
  }
}

void BM_FactsIn(benchmark::State& state) {
  const std::string html = input(state.range(0));
  std::size_t facts = 0;
  for (auto _ : state) {
    const auto found = velmio::facts::facts_in(html);
    facts = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  if (facts == 0) {
    std::fprintf(stderr, "facts_bench: input %lld gave no facts\n", static_cast<long long>(state.range(0)));
    std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(html.size()));
  state.counters["facts"] = static_cast<double>(facts);
  static const char* const kNames[] = {"1 MB booking mail, two blocks", "nested 100,000 deep", "10,000 blocks",
                                       "one 5 MB block", "1,000 items"};
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_FactsIn)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
