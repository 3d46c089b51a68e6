// A loopback TCP server that accepts connections and answers nothing until released: for tests
// of how many requests run at once and of time limits.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace velmio::testing {

// A server that accepts connections and answers nothing until released.
class HoldingServer {
 public:
  HoldingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        std::lock_guard lock(mutex_);
        ++accepted_;
        if (released_) {
          ::close(c);
        } else {
          held_.push_back(c);
        }
      }
    });
  }
  ~HoldingServer() {
    stop_ = true;
    thread_.join();
    release();
    ::close(fd_);
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    for (int c : held_) ::close(c);
    held_.clear();
  }
  int accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  bool released_ = false;
  int accepted_ = 0;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace velmio::testing
