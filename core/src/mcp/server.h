// The MCP server's socket: a Unix-domain stream socket in a folder only this user may enter,
// served on threads of its own, one thread per connection, so one slow tool call or one runaway
// AI app never stalls another.
//
// Every connection is checked to come from this user (SO_PEERCRED); at most kMaxConnections are
// open at once. Each request line goes to the line handler, whose reply (if any) is written back
// as one buffer; one request at a time per connection, so replies come in request order.
//
// Threads: the Server's own; construct and destroy it from any one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/fd.h"

namespace velmio::mcp {

// The longest request line (16 MiB): a longer one closes its connection, and only that one.
inline constexpr std::size_t kMaxRequestLine = std::size_t{16} << 20;
// The most connections open at once; one more is closed as soon as it is accepted.
inline constexpr std::size_t kMaxConnections = 32;

// A socket listening at its path, made ready to serve.
class Listener {
 public:
  // Makes the socket file at `path`:
  // - its folder is created with owner-only access (0700) when missing; an existing one must be
  //   a folder (not a link) owned by this user, and is set to 0700;
  // - a socket of this user's left at the path by an earlier run is removed; any other file there
  //   is left alone and refused;
  // - the socket is bound inside that folder (so no other user can reach it even for a moment),
  //   its file set to 0600 and listened on.
  // Each refusal is CoreError::Invalid with a sentence saying what is in the way, also a path
  // longer than a socket address holds.
  [[nodiscard]] static Result<Listener> open(const std::filesystem::path& path);

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  Listener(fd::Fd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  fd::Fd fd_;
  std::filesystem::path path_;
};

// One request line (CR before LF dropped, valid UTF-8) and the connection's client name, which
// the handler may change: the reply line to write back with its line feed, or none.
using LineHandler = std::function<std::optional<std::string>(std::string_view line, std::string& client)>;

struct ServeOptions {
  // Where the accept loop says it is in trouble (one line per spell of failures). Null: nowhere.
  std::function<void(std::string_view line)> log;
  // The pause after a passing accept failure (too many open files, no buffers), doubled after
  // each further failure up to `longest_pause`.
  std::chrono::milliseconds first_pause{100};
  std::chrono::milliseconds longest_pause{1000};
};

class Server {
 public:
  // Starts accepting on the listener at once.
  Server(Listener listener, LineHandler handler, ServeOptions options = {});
  // Stops accepting, closes every connection and waits for their threads (a tool call still
  // running is waited for). The socket file stays, as the next start replaces it.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Connections open now (accepted and not yet ended).
  std::size_t open_connections() const;

 private:
  struct Connection {
    explicit Connection(fd::Fd socket) : fd(std::move(socket)) {}
    fd::Fd fd;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void accept_loop();
  void serve(Connection& connection);
  // Joins and closes the connections whose thread ended.
  void reap();
  // Waits up to `pause` or until the server is told to stop; false when told to stop.
  bool pause_unless_stopped(std::chrono::milliseconds pause) const;

  Listener listener_;
  LineHandler handler_;
  ServeOptions options_;
  fd::Fd stop_;  // an eventfd: readable once the server is to stop
  mutable std::mutex mutex_;
  std::list<std::unique_ptr<Connection>> connections_;  // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace velmio::mcp
