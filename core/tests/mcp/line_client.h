// A raw client of the MCP socket for the tests: lines written as given (what no real MCP client
// sends included), reply lines read back with a time limit.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd.h"

namespace velmio::testing {

class LineClient {
 public:
  // Connects at once unless told to wait for `connect`.
  explicit LineClient(const std::filesystem::path& socket, bool connect_now = true)
      : socket_(socket), fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (connect_now) connect();
  }
  bool connect() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_.string().copy(address.sun_path, sizeof address.sun_path - 1);
    connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    return connected_;
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_.get(); }

  // Writes the bytes as they are; false when the peer is gone.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // The next line without its line feed; none at the end of the stream or after `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto lf = buffer_.find('\n'); lf != std::string::npos) {
        std::string out = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd wait{fd_.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // One request line and its reply.
  std::optional<std::string> ask(std::string_view request) {
    if (!send(std::string(request) + "\n")) return std::nullopt;
    return line();
  }
  // Whether the server closed the connection (within `limit`), with nothing more to read.
  bool closed(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    pollfd wait{fd_.get(), POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(limit.count())) <= 0) return false;
    char byte = 0;
    return ::recv(fd_.get(), &byte, 1, MSG_PEEK) <= 0;
  }

 private:
  std::filesystem::path socket_;
  fd::Fd fd_;
  bool connected_ = false;
  std::string buffer_;
};

}  // namespace velmio::testing
