// The loopback redirect listener of browser sign-ins and the page the browser shows afterwards.
#include "signin/redirect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/base64.h"
#include "base/utf8.h"
#include "signin/page_assets.h"
#include "signin/signin.h"

namespace velmio::signin {

namespace {

std::string system_text(int err) { return std::strerror(err); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// One connection being read: its bytes so far and the moment it must have sent its request line.
struct Pending {
  int fd = -1;
  std::string bytes;
  std::chrono::steady_clock::time_point deadline;
};

// What one finished request line means for the wait.
enum class Verdict { Drop, NotFound, Done, Stopped };

struct Outcome {
  Verdict verdict = Verdict::Drop;
  std::string code;
};

Outcome judge(std::string_view line, std::string_view state, std::string_view path) {
  if (!utf8::is_valid(line)) return {};
  if (!line.starts_with("GET ")) return {};
  std::string_view rest = line.substr(4);
  const auto space = rest.find(' ');
  std::string_view target = rest.substr(0, space);
  if (!target.starts_with("/")) return {};
  // Read relative to "http://127.0.0.1": the fragment is not part of the request; the path is
  // compared as sent.
  if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  const auto q = target.find('?');
  const std::string_view got_path = target.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  if (got_path != path) return {Verdict::NotFound, {}};
  const auto got_state = signin::query_value(query, "state");
  if (!got_state || *got_state != state) return {Verdict::NotFound, {}};
  auto code = signin::query_value(query, "code");
  if (!code) return {Verdict::Stopped, {}};
  return {Verdict::Done, std::move(*code)};
}

// Only the request line is read. Closing with the rest of the request unread would reset the
// connection and could cost the browser the finished page, so the last answer of a wait takes in
// what is left first, briefly and bounded. (Stray requests are not worth the wait.)
void take_in_the_rest(int fd) {
  char rest[2048];
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) break;
    if (::recv(fd, rest, sizeof rest, MSG_DONTWAIT) <= 0) break;
  }
}

void set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

// ---------------------------------------------------------------- Listener

Result<Listener> Listener::open() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(CoreError::network(system_text(errno)));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(CoreError::network(system_text(err)));
  }
  set_nonblocking(fd);
  return Listener(fd, ntohs(a.sin_port));
}

Listener::~Listener() { close(); }

Listener::Listener(Listener&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = -1;
  }
  return *this;
}

void Listener::close() { close_fd(fd_); }

// ---------------------------------------------------------------- the wait

Result<std::string> wait_for_redirect(const Listener& listener, std::string_view state, std::string_view path,
                                      const StopCheck& stop, const RedirectLimits& limits) {
  using Clock = std::chrono::steady_clock;
  std::vector<Pending> pending;
  // Every way out closes what is still open.
  struct Closer {
    std::vector<Pending>& list;
    ~Closer() {
      for (auto& p : list) close_fd(p.fd);
    }
  } closer{pending};

  char buffer[4096];
  while (true) {
    if (stop) {
      if (auto stopped = stop()) return fail(std::move(*stopped));
    }
    const auto now = Clock::now();
    // Connections past their deadline go unanswered.
    std::erase_if(pending, [&](Pending& p) {
      if (now < p.deadline) return false;
      close_fd(p.fd);
      return true;
    });

    auto wait = std::chrono::milliseconds(50);
    for (const auto& p : pending) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now);
      if (left < wait) wait = std::max(left, std::chrono::milliseconds(1));
    }
    std::vector<pollfd> fds;
    fds.push_back({listener.fd(), POLLIN, 0});
    for (const auto& p : pending) fds.push_back({p.fd, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::network(system_text(errno)));
    }
    if (ready == 0) continue;

    // Read what arrived; a connection that finished its request line is judged at once.
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Pending& p = pending[i - 1];
      const std::size_t room = limits.max_request - p.bytes.size();
      const ssize_t n = ::recv(p.fd, buffer, std::min(room, sizeof buffer), 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) {
        close_fd(p.fd);
        continue;
      }
      p.bytes.append(buffer, static_cast<std::size_t>(n));
      const auto end = p.bytes.find("\r\n");
      if (end == std::string::npos) {
        if (p.bytes.size() >= limits.max_request) close_fd(p.fd);
        continue;
      }
      Outcome outcome = judge(std::string_view(p.bytes).substr(0, end), state, path);
      switch (outcome.verdict) {
        case Verdict::Drop:
          close_fd(p.fd);
          break;
        case Verdict::NotFound:
          respond(p.fd, "404 Not Found", "");
          close_fd(p.fd);
          break;
        case Verdict::Done:
          respond(p.fd, "200 OK", finished_page("done", "All done"));
          take_in_the_rest(p.fd);
          close_fd(p.fd);
          return std::move(outcome.code);
        case Verdict::Stopped:
          respond(p.fd, "200 OK", finished_page("stopped", "Sign-in stopped"));
          take_in_the_rest(p.fd);
          close_fd(p.fd);
          return fail(cancelled());
      }
    }
    std::erase_if(pending, [](const Pending& p) { return p.fd < 0; });

    if (fds[0].revents != 0) {
      while (true) {
        const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) break;
          return fail(CoreError::network(system_text(errno)));
        }
        if (pending.size() >= limits.max_pending) {
          close_fd(pending.front().fd);
          pending.erase(pending.begin());
        }
        pending.push_back({fd, {}, Clock::now() + limits.read_limit});
      }
    }
  }
}

void respond(int fd, std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::string(status) +
                    "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n";
  out.append(body);
  // The socket may be non-blocking: wait for room, but never long (the page is small).
  std::size_t sent = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (sent < out.size() && std::chrono::steady_clock::now() < until) {
    const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    break;
  }
  ::shutdown(fd, SHUT_WR);
}

// ---------------------------------------------------------------- the page

std::string finished_page(std::string_view outcome, std::string_view title) {
  // The outcome is one of two fixed words; anything else is shown as "stopped".
  const std::string word = outcome == "done" ? "done" : "stopped";
  std::string safe_title;
  for (char c : title) {
    switch (c) {
      case '<': safe_title += "&lt;"; break;
      case '>': safe_title += "&gt;"; break;
      case '&': safe_title += "&amp;"; break;
      case '"': safe_title += "&quot;"; break;
      default: safe_title += c;
    }
  }
  // The tab icon and the card's picture are the app's logo; the colours are the app's own tokens,
  // so the page follows the system's light or dark look as the app does.
  const std::string logo = "data:image/png;base64," + base64::encode(logo_png());
  std::string page;
  page += "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  page += "<title>" + safe_title + " \xC2\xB7 Velmio</title>";
  page += "<link rel=\"icon\" href=\"" + logo + "\">";
  page += "<style>";
  page += token_style_sheet();
  page +=
      "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "background:var(--sunken);font:16px/1.5 system-ui,sans-serif;color:var(--ink)}"
      ".card{background:var(--raised);border-radius:16px;padding:40px 48px;text-align:center;"
      "box-shadow:var(--shadow-1)}.logo{position:relative;width:64px;height:64px;margin:0 auto 16px}"
      ".logo img{width:64px;height:64px}"
      ".badge{position:absolute;right:-6px;bottom:-6px;width:24px;height:24px;border-radius:50%;color:#fff;"
      "font-size:15px;line-height:24px}[data-outcome=done] .badge{background:var(--success)}"
      "[data-outcome=stopped] .badge{background:var(--ink-3)}h1{font-size:22px;margin:0 0 8px}"
      "p{margin:0;color:var(--ink-3)}</style></head><body>";
  page += "<main class=\"card\" data-outcome=\"" + word + "\"><div class=\"logo\"><img alt=\"\" src=\"" + logo + "\">";
  page += "<span class=\"badge\">";
  page += word == "done" ? "&#10003;" : "&#10005;";
  page += "</span></div><h1>" + safe_title + "</h1><p>You can close this tab and go back to Velmio.</p></main>";
  page += "</body></html>\n";
  return page;
}

CoreError cancelled() { return CoreError::cloud("cancelled", "Sign-in was cancelled."); }

}  // namespace velmio::signin
