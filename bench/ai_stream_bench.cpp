// Reading an Anthropic answer streamed as Server-Sent Events (the events of a 1 MB scripted
// stream, fed in 16 KB pieces, reported as events per second), and the field text of a partial
// answer (ai::text_so_far) over an 8 KB partial object with escapes.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "ai/clients.h"

namespace {

using namespace velmio;

// Whole events are appended until `bytes` is reached, so the result runs past it by up to one
// delta plus the closing message_delta.
std::string stream_of(std::size_t bytes) {
  std::string out =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":25}}}\n\n";
  while (out.size() < bytes) {
    // After C++ unescaping the text still holds \" pairs, so every delta carries JSON escapes to
    // decode.
    out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
           "\"delta\":{\"type\":\"text_delta\",\"text\":\"a few words of a reply, \\\"quoted\\\" \"}}\n\n";
  }
  out += "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
         "\"usage\":{\"output_tokens\":15}}\n\n";
  return out;
}

void BM_StreamReader(benchmark::State& state) {
  const std::string stream = stream_of(std::size_t{1} << 20);
  constexpr std::size_t kPiece = 16 * 1024;
  std::size_t events = 0;
  std::size_t calls = 0;
  ai::LiveCallback live = [&](const std::string& text) { calls += text.size() > 0 ? 1 : 0; };
  for (auto _ : state) {
    // A new reader for each pass keeps one answer's state out of the next; the limit is 64 times
    // the stream's nominal size.
    ai::StreamReader reader(&live, std::size_t{64} << 20);
    // Pieces are cut at fixed offsets, not at event ends, so a line can begin in one feed and
    // finish in the next; substr shortens the last piece.
    for (std::size_t at = 0; at < stream.size(); at += kPiece) {
      if (!reader.feed(std::string_view(stream).substr(at, kPiece))) state.SkipWithError("line too long");
    }
    benchmark::DoNotOptimize(reader.finish());
    events += reader.events();
  }
  // `events` sums over all passes, and kIsRate divides it by the elapsed time.
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_StreamReader)->Unit(benchmark::kMillisecond);

void BM_TextSoFar(benchmark::State& state) {
  // Neither the reply string nor the object is ever closed, as in an answer cut off midway.
  std::string partial = "{\"subject\":\"Re: plans\",\"reply\":\"";
  while (partial.size() < 8 * 1024) partial += "Thanks, Ana \\u00e9\\n see you \\\"soon\\\" \\ud83d\\ude00 ";
  for (auto _ : state) benchmark::DoNotOptimize(ai::text_so_far(partial, "reply"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * partial.size()));
}
BENCHMARK(BM_TextSoFar);

}  // namespace
