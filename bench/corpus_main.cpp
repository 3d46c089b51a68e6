// bench_corpus: writes the benchmarks' deterministic mail corpus as a Maildir.
//
//   bench_corpus --out DIR [--messages N] [--seed S]
//
// N is 20,000 by default (100,000 and 200,000 for the large runs). The same N and S give
// byte-identical files, with file times set to each message's date.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corpus.h"

int main(int argc, char** argv) {
  velmio::bench::CorpusOptions options;
  std::string out;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
    else if (std::strcmp(argv[i], "--messages") == 0) options.messages = std::atoll(argv[i + 1]);
    else if (std::strcmp(argv[i], "--seed") == 0) options.seed = std::strtoull(argv[i + 1], nullptr, 10);
    else out.clear(), i = argc;
  }
  if (out.empty() || options.messages <= 0) {
    std::fprintf(stderr, "usage: bench_corpus --out DIR [--messages N] [--seed S]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto r = velmio::bench::write_corpus(out, options);
  if (!r.error.empty()) {
    std::fprintf(stderr, "bench_corpus: %s\n", r.error.c_str());
    return 1;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("corpus: %s; seed %llu, written in %.1f s to %s\n", velmio::bench::describe(r.summary).c_str(),
              static_cast<unsigned long long>(options.seed), secs, out.c_str());
  return 0;
}
