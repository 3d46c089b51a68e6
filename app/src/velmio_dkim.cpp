// velmio-dkim: the program's signature checker. It verifies one message's DKIM signatures apart
// from the program, since the DKIM library it uses mishandles some malformed signatures and mail
// comes from anyone: whatever happens here ends with this process.
//
//   velmio-dkim --sender=DOMAIN --dns=SERVERS --limit-ms=N  < message
//
// The arguments are classify/signature.h's; the whole message comes on standard input. It writes
// "pass", "fail" or "none" and a line feed, and exits 0. Arguments it can't use: nothing written,
// exit 2. The program starts it without a shell, bounds it to the check's time limit and kills it
// after.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "classify/dkim.h"
#include "classify/signature.h"

namespace {

// More than the largest message the program ever hands over (the sync's largest body).
constexpr std::size_t kMostMessageBytes = 16u << 20;

// The whole of standard input, or none when it fails or holds more than the limit.
std::optional<std::string> read_input() {
  std::string message;
  char buffer[65'536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) return message;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (message.size() + static_cast<std::size_t>(n) > kMostMessageBytes) return std::nullopt;
    message.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  namespace spam = velmio::spam;
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const auto request = spam::read_signature_args(args);
  if (!request) {
    std::fprintf(stderr, "velmio-dkim: usage: velmio-dkim --sender=DOMAIN --dns=SERVERS --limit-ms=N < message\n");
    return 2;
  }
  const std::optional<std::string> message = read_input();
  // Each key look-up gets at most the resolver's own limit, and never more than the time left.
  velmio::net::Dns dns{request->dns_servers};
  dns.time_limit = std::min(dns.time_limit, request->time_limit);
  const std::string verdict =
      message ? spam::signature_verdict(*message, request->sender_domain, spam::txt_lookup(dns), request->time_limit)
              : "none";
  std::printf("%s\n", verdict.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
