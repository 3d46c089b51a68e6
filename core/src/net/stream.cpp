// TCP streams with deadlines, and the system resolver.
//
// Sockets are non-blocking and every wait is a poll() bounded by the caller's deadline, so a silent
// peer costs at most the time the caller allowed and no thread-wide time-out is needed.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "net/net.h"

namespace velmio::net {
namespace {

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  return std::string(strerror_r(err, buf, sizeof buf));
}

// Waits for `events` on fd until deadline. True when ready; false when the deadline passed.
Io<bool> wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The time left is worked out afresh on each pass, so an interrupted or early-ending poll
    // can't stretch the wait past the deadline.
    auto now = Clock::now();
    if (now >= deadline) return false;
    // Rounding up matters: with 0.4 ms left, rounding down would give a time-out of 0 and the loop
    // would spin until the deadline, while ceil gives 1 and poll sleeps.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // A wait longer than INT_MAX milliseconds is cut to that, and the loop then polls again for
    // the rest.
    int timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, timeout);
    // poll also reports errors and hang-ups here, so true means only that the next socket call
    // won't block; that call finds out what really happened.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return tl::unexpected(IoError{false, errno_text(errno)});
  }
}

IoError timed_out() { return IoError{true, std::string(kTimedOut)}; }

// An owned socket.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  // The source is left with -1, which reset() skips, so exactly one Fd closes the descriptor.
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // Without this test a self-move would close the socket that the object is meant to keep.
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Needs a non-blocking socket, as connect_tcp creates: both methods try the system call first and
// wait only on EAGAIN, so a blocking descriptor would ignore the deadline.
class TcpStream final : public Stream {
 public:
  explicit TcpStream(Fd fd) : fd_(std::move(fd)) {}

  Io<std::size_t> read_some(std::span<std::byte> buf, Clock::time_point deadline) override {
    // This 0 says nothing about the peer, so a caller that treats 0 as the end of the stream must
    // pass room for at least one byte.
    if (buf.empty()) return std::size_t{0};
    for (;;) {
      ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(IoError{false, errno_text(errno)});
      auto ready = wait_for(fd_.get(), POLLIN, deadline);
      if (!ready) return tl::unexpected(ready.error());
      if (!*ready) return tl::unexpected(timed_out());
    }
  }

  Io<void> write_all(std::span<const std::byte> data, Clock::time_point deadline) override {
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
      // would by default end the whole process.
      ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        // The kernel may take only part: if 4000 of 10000 bytes go, the loop carries on with the
        // other 6000. After a failure some bytes may already be sent, so repeating the whole write
        // could duplicate them.
        data = data.subspan(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(IoError{false, errno_text(errno)});
      auto ready = wait_for(fd_.get(), POLLOUT, deadline);
      if (!ready) return tl::unexpected(ready.error());
      if (!*ready) return tl::unexpected(timed_out());
    }
    return {};
  }

 private:
  Fd fd_;
};

sockaddr_storage to_sockaddr(const SocketAddress& a, socklen_t& len) {
  sockaddr_storage ss{};
  if (a.ip.v6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(a.port);
    // The octets are already in network order and are copied as they are; only the port needs
    // converting.
    std::memcpy(&s6->sin6_addr, a.ip.octets.data(), 16);
    len = sizeof(sockaddr_in6);
  } else {
    auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(a.port);
    std::memcpy(&s4->sin_addr, a.ip.octets.data(), 4);
    len = sizeof(sockaddr_in);
  }
  return ss;
}

std::optional<SocketAddress> from_sockaddr(const sockaddr* sa) {
  SocketAddress out;
  if (sa->sa_family == AF_INET) {
    const auto* s4 = reinterpret_cast<const sockaddr_in*>(sa);
    // The other twelve octets stay zero, so the defaulted comparison that finds duplicates works
    // for IPv4 too.
    std::memcpy(out.ip.octets.data(), &s4->sin_addr, 4);
    out.port = ntohs(s4->sin_port);
    return out;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(sa);
    out.ip.v6 = true;
    std::memcpy(out.ip.octets.data(), &s6->sin6_addr, 16);
    out.port = ntohs(s6->sin6_port);
    return out;
  }
  return std::nullopt;
}

Io<std::vector<SocketAddress>> getaddrinfo_list(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    // EAI_SYSTEM means the real reason is in errno, so it is read before another call can change
    // it.
    std::string text = rc == EAI_SYSTEM ? errno_text(errno) : std::string(gai_strerror(rc));
    return tl::unexpected(IoError{false, std::move(text)});
  }
  std::vector<SocketAddress> out;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    // Keeps the first occurrence of each address and so the resolver's order, which is the order
    // of connection attempts. Other address families are skipped.
    if (auto a = from_sockaddr(ai->ai_addr); a && std::find(out.begin(), out.end(), *a) == out.end()) out.push_back(*a);
  }
  ::freeaddrinfo(res);
  return out;
}

class SystemResolver final : public Resolver {
 public:
  Io<std::vector<SocketAddress>> resolve(std::string_view host, std::uint16_t port,
                                         Clock::time_point deadline) override {
    // getaddrinfo cannot be interrupted, so it runs on its own thread; when the deadline passes
    // the caller leaves and the thread finishes into state nobody reads any more.
    struct State {
      std::mutex m;
      std::condition_variable cv;
      std::optional<Io<std::vector<SocketAddress>>> result;
    };
    // Caller and thread each hold a reference, so the state lives until the later of them is done.
    auto state = std::make_shared<State>();
    // The thread may outlive the caller's text, so it gets its own copy.
    std::string h(host);
    try {
      std::thread([state, h, port] {
        // Runs before the lock is taken; holding the mutex during the look-up would keep the
        // caller from timing out.
        auto r = getaddrinfo_list(h, port);
        std::lock_guard lock(state->m);
        state->result = std::move(r);
        state->cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return getaddrinfo_list(h, port);  // no thread to spare: look up here, unbounded
    }
    std::unique_lock lock(state->m);
    if (!state->cv.wait_until(lock, deadline, [&] { return state->result.has_value(); })) {
      return tl::unexpected(timed_out());
    }
    return std::move(*state->result);
  }
};

}  // namespace

Resolver& system_resolver() {
  static SystemResolver resolver;
  return resolver;
}

Io<std::unique_ptr<Stream>> connect_tcp(const SocketAddress& address, Clock::time_point deadline) {
  socklen_t len = 0;
  sockaddr_storage ss = to_sockaddr(address, len);
  Fd fd(::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return tl::unexpected(IoError{false, errno_text(errno)});
  int one = 1;
  // Commands are small and answered at once; Nagle's delay would only slow every round trip.
  (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    if (errno != EINPROGRESS) return tl::unexpected(IoError{false, errno_text(errno)});
    // A non-blocking connect becomes writable when the attempt ends, whether it succeeded or
    // failed, so SO_ERROR below decides which.
    auto ready = wait_for(fd.get(), POLLOUT, deadline);
    if (!ready) return tl::unexpected(ready.error());
    if (!*ready) return tl::unexpected(timed_out());
    int err = 0;
    socklen_t errlen = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &errlen) != 0) err = errno;
    if (err != 0) return tl::unexpected(IoError{false, errno_text(err)});
  }
  return std::make_unique<TcpStream>(std::move(fd));
}

}  // namespace velmio::net
