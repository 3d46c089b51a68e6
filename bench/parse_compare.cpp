// bench_parse: the CPU cost of reading messages as the sync reads them (the header facts of the
// header section, then the whole message's body), over a Maildir held in memory, on one or more
// threads. It prints the CPU seconds of the parsing alone (files are read before the clock
// starts) and a digest of every result, so two builds can be shown to give the same output:
//
//   bench_parse --maildir DIR [--rounds N] [--threads T] [--all]
//
// --all adds to the digest (untimed) every attachment's bytes and the calendar text, which the
// sync does not read but the other readers of raw mail do.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "measure.h"
#include "parse/parse.h"

namespace {

using velmio::Body;
using velmio::ParsedHeaders;

struct Digest {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  void bytes(std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    number(s.size());
  }
  void number(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
  }
  void text(const std::optional<std::string>& s) {
    number(s ? 1 : 0);
    if (s) bytes(*s);
  }
  void addrs(const std::vector<velmio::Addr>& list) {
    number(list.size());
    for (const auto& a : list) {
      bytes(a.name);
      bytes(a.address);
    }
  }
};

std::uint64_t digest_of(const ParsedHeaders& p, const Body& b) {
  Digest d;
  d.number(p.from ? 1 : 0);
  if (p.from) d.addrs({*p.from});
  d.addrs(p.to);
  d.addrs(p.cc);
  d.addrs(p.bcc);
  d.addrs(p.reply_to);
  d.bytes(p.subject);
  d.number(p.date ? static_cast<std::uint64_t>(*p.date) : 0xFFFFFFFFFFFFFFFFull);
  d.text(p.message_id);
  for (const auto& ids : {p.in_reply_to, p.references}) {
    d.number(ids.size());
    for (const auto& id : ids) d.bytes(id);
  }
  d.text(b.text);
  d.text(b.html);
  d.number(b.attachments.size());
  for (const auto& a : b.attachments) {
    d.bytes(a.name);
    d.bytes(a.mime);
    d.number(a.size);
    d.number(a.part ? *a.part : 0xFFFFFFFFu);
    d.number(a.inline_ ? 1 : 0);
  }
  d.number(b.pgp ? 1 : 0);
  return d.h;
}

std::uint64_t extras_digest(std::string_view raw, const Body& b) {
  Digest d;
  for (std::uint32_t i = 0; i <= b.attachments.size(); ++i) {
    const auto part = velmio::parse::attachment_part(raw, i);
    d.number(part ? 1 : 0);
    if (!part) continue;
    d.bytes(part->name);
    d.bytes(part->mime);
    d.bytes(std::string_view(reinterpret_cast<const char*>(part->bytes.data()), part->bytes.size()));
  }
  d.text(velmio::parse::calendar_part(raw));
  return d.h;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

int usage() {
  std::fprintf(stderr, "usage: bench_parse --maildir DIR [--rounds N] [--threads T] [--all]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path maildir;
  int rounds = 1;
  unsigned threads = 1;
  bool all = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--maildir" && i + 1 < argc) maildir = argv[++i];
    else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--threads" && i + 1 < argc) threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    else if (a == "--all") all = true;
    else return usage();
  }
  if (maildir.empty()) return usage();

  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::directory_iterator(maildir / "cur")) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> raws;
  raws.reserve(paths.size());
  std::size_t total_bytes = 0;
  for (const auto& p : paths) {
    raws.push_back(velmio::bench::read_file(p));
    total_bytes += raws.back().size();
  }
  if (raws.empty()) {
    std::fprintf(stderr, "no messages in %s/cur\n", maildir.c_str());
    return 1;
  }

  // One digest per message, filled by whichever thread parses it; combined in message order.
  std::vector<std::uint64_t> digests(raws.size());
  const double cpu0 = cpu_seconds();
  const auto wall0 = std::chrono::steady_clock::now();
  {
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int r = 0; r < rounds; ++r) {
          for (std::size_t i = t; i < raws.size(); i += threads) {
            const ParsedHeaders h = velmio::parse::parse_headers(velmio::parse::header_section(raws[i]));
            const Body b = velmio::parse::parse_body(raws[i]);
            if (r == 0) digests[i] = digest_of(h, b);
          }
        }
      });
    }
    for (auto& w : workers) w.join();
  }
  const double cpu = cpu_seconds() - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

  Digest total;
  for (std::uint64_t d : digests) total.number(d);
  if (all) {
    for (const auto& raw : raws) total.number(extras_digest(raw, velmio::parse::parse_body(raw)));
  }
  const double parses = static_cast<double>(raws.size()) * rounds;
  std::printf("messages: %zu (%.1f MB), rounds: %d, threads: %u\n", raws.size(), static_cast<double>(total_bytes) / 1e6,
              rounds, threads);
  std::printf("parse CPU: %.3f s (%.1f us per message), wall %.3f s\n", cpu, cpu / parses * 1e6, wall);
  std::printf("digest: %016llx%s\n", static_cast<unsigned long long>(total.h), all ? " (with attachments and calendars)" : "");
  std::printf("machine: %s\n", velmio::bench::describe(velmio::bench::load_now()).c_str());
  velmio::bench::print_build_facts();
  return 0;
}
