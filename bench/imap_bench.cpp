// The IMAP wire layer's speed: reading header batches and large bodies as a socket delivers them,
// writing UID sets for big flag changes, and decoding mailbox names.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "imap/wire.h"

namespace {
using velmio::imap::ImapReader;
using velmio::imap::ImapResponse;
using velmio::imap::NeedMore;

std::string header_batch(int messages) {
  std::string header;
  for (int i = 0; i < 40; ++i) header += "X-Header-" + std::to_string(i) + ": some value that looks like mail\r\n";
  header += "\r\n";
  std::string out;
  for (int i = 1; i <= messages; ++i) {
    out += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(i) +
           " FLAGS (\\Seen) INTERNALDATE \"13-Dec-2026 20:30:17 +0000\" RFC822.SIZE 4096 BODY[HEADER] {" +
           std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
  }
  return out + "a1 OK Fetch completed.\r\n";
}

// Feeds the bytes in socket-sized pieces and drains every response, as the session does.
void read_all(const std::string& bytes, std::size_t piece) {
  ImapReader r;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    r.feed(std::string_view(bytes).substr(at, piece));
    while (true) {
      auto n = r.next();
      if (!std::holds_alternative<ImapResponse>(n)) break;
      benchmark::DoNotOptimize(n);
    }
  }
}

void BM_ReadHeaderBatch(benchmark::State& state) {
  std::string bytes = header_batch(static_cast<int>(state.range(0)));
  for (auto _ : state) read_all(bytes, 16384);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadHeaderBatch)->Arg(100)->Arg(1000);

void BM_ReadLargeBody(benchmark::State& state) {
  std::string body(static_cast<std::size_t>(state.range(0)), 'x');
  std::string bytes = "* 1 FETCH (UID 7 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body + ")\r\na1 OK done\r\n";
  for (auto _ : state) read_all(bytes, 16384);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadLargeBody)->Arg(1 << 20)->Arg(16 << 20);

void BM_UidRanges(benchmark::State& state) {
  std::vector<std::uint32_t> uids;
  for (std::uint32_t u = 1; u <= 10000; ++u)
    if (u % 3) uids.push_back(u);  // many short runs: the worst case for the set's length
  for (auto _ : state) benchmark::DoNotOptimize(velmio::imap::uid_ranges(uids));
}
BENCHMARK(BM_UidRanges);

void BM_DecodeMailboxNames(benchmark::State& state) {
  std::vector<std::string> names = {"INBOX", "Entw&APw-rfe", "&ZeVnLIqe-/&U,BTFw-", "Bills &- Tax", "Archive/2024/Receipts"};
  for (auto _ : state)
    for (const auto& n : names) benchmark::DoNotOptimize(velmio::imap::mutf7::decode(n));
}
BENCHMARK(BM_DecodeMailboxNames);
}  // namespace
