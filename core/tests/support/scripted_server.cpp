/*
 * Plays a fixed list of steps to one client over a loopback TCP connection, on a thread the
 * constructor starts. Received lines and mismatches gather under mu_ as the steps run. done()
 * waits for that thread before it judges, so report() is complete only after it.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmio::testing {

ScriptedServer::ScriptedServer(std::vector<ScriptStep> script) : script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The zeroed address asks for port 0, so the system picks a free one and getsockname reads it
  // back.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_fd_, 4) == 0 &&
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { play(); });
}

ScriptedServer::~ScriptedServer() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  // On Linux the shutdown ends an accept still waiting, so this join returns even if no client
  // came.
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

void ScriptedServer::play() {
  int fd = ::accept(listen_fd_, nullptr, nullptr);
  if (fd < 0) return;
  std::string pending;
  // Bytes after the first CR LF stay in pending for the next call: "a\r\nb" yields "a" and keeps
  // "b".
  auto read_line = [&](std::string& line) {
    while (true) {
      auto nl = pending.find("\r\n");
      if (nl != std::string::npos) {
        line = pending.substr(0, nl);
        pending.erase(0, nl + 2);
        return true;
      }
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
    }
  };
  bool open = true;
  for (const auto& step : script_) {
    if (!open) break;
    switch (step.kind) {
      case ScriptStep::Kind::Expect: {
        std::string line;
        if (!read_line(line)) {
          std::lock_guard lock(mu_);
          problems_ += "client closed while expecting: " + step.text + "\n";
          open = false;
          break;
        }
        std::lock_guard lock(mu_);
        received_.push_back(line);
        // A mismatch is only noted; the script goes on.
        if (line != step.text) problems_ += "expected: " + step.text + "\n     got: " + line + "\n";
        break;
      }
      case ScriptStep::Kind::Send:
        ::send(fd, step.text.data(), step.text.size(), MSG_NOSIGNAL);
        break;
      case ScriptStep::Kind::Close:
        ::close(fd);
        // Keeps the final close from closing the descriptor twice.
        fd = -1;
        open = false;
        break;
      // Takes whatever the client sends until it disconnects, without counting it as a problem.
      case ScriptStep::Kind::Hold: {
        std::string line;
        while (read_line(line)) {
          std::lock_guard lock(mu_);
          received_.push_back(line);
        }
        open = false;
        break;
      }
    }
  }
  if (open && fd >= 0) {
    std::string line;
    while (read_line(line)) {
      std::lock_guard lock(mu_);
      received_.push_back(line);
      problems_ += "unexpected: " + line + "\n";
    }
  }
  if (fd >= 0) ::close(fd);
  std::lock_guard lock(mu_);
  finished_ = true;
}

bool ScriptedServer::done() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  // finished_ stays unset when accept failed, so an unplayed script does not pass.
  return finished_ && problems_.empty();
}

std::string ScriptedServer::report() {
  std::lock_guard lock(mu_);
  std::string out = problems_ + "client sent:\n";
  for (const auto& l : received_) out += "  " + l + "\n";
  return out;
}

}  // namespace velmio::testing
