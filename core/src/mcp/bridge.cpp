// The stdio bridge.
#include "mcp/bridge.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "mcp/lines.h"

namespace velmio::mcp {

namespace {

constexpr std::size_t kReadBuffer = 8192;

// One direction: lines read from `from`, written whole to `to`.
struct Direction {
  int from;
  int to;
  const char* source;  // for error texts: "standard input", "the app"
  const char* sink;
  LineSplitter lines{kMaxBridgeLine};
};

enum class Pumped { Going, Ended };

CoreError broken(std::string text) { return CoreError::invalid(std::move(text)); }

// One read, then every whole line it completed written on, each with its line feed in one write.
Result<Pumped> pump(Direction& d) {
  char chunk[kReadBuffer];
  const ssize_t n = ::read(d.from, chunk, sizeof chunk);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return Pumped::Going;
    return fail(broken(std::string("Reading from ") + d.source + " failed: " + fd::error_text(errno) + "."));
  }
  if (n == 0) return Pumped::Ended;
  int write_error = 0;
  std::string out;
  const bool fed = d.lines.feed(std::string_view(chunk, static_cast<std::size_t>(n)), [&](std::string_view line) {
    out.assign(line);
    out += '\n';
    write_error = fd::write_all(d.to, out);
    return write_error == 0;
  });
  if (write_error != 0) {
    return fail(broken(std::string("Writing to ") + d.sink + " failed: " + fd::error_text(write_error) + "."));
  }
  if (!fed) return fail(broken(std::string("A line from ") + d.source + " was longer than 64 MiB."));
  return Pumped::Going;
}

}  // namespace

Result<void> mcp_bridge(const std::filesystem::path& socket_path, int in, int out) {
  // A reader that went away shows as a failed write, not as the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  const CoreError not_open = CoreError::invalid("Velmio isn't open. Open it and try again.");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string where = socket_path.string();
  if (where.empty() || where.size() >= sizeof address.sun_path) return fail(not_open);
  where.copy(address.sun_path, where.size());
  const fd::Fd app(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (app.get() < 0 || ::connect(app.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(not_open);
  }

  Direction directions[2] = {{in, app.get(), "standard input", "the app"},
                             {app.get(), out, "the app", "standard output"}};
  // Both sides take turns at being read first, so a busy one never starves the other.
  bool input_first = true;
  for (;;) {
    pollfd waits[2] = {{in, POLLIN, 0}, {app.get(), POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(broken("Waiting for input failed: " + fd::error_text(errno) + "."));
    }
    const int order[2] = {input_first ? 0 : 1, input_first ? 1 : 0};
    input_first = !input_first;
    for (const int i : order) {
      if ((waits[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
      auto pumped = pump(directions[i]);
      if (!pumped) return fail(pumped.error());
      if (*pumped == Pumped::Ended) return {};
    }
  }
}

}  // namespace velmio::mcp
