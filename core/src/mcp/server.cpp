// The MCP server's socket and its connections.
#include "mcp/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/utf8.h"
#include "mcp/lines.h"

namespace velmio::mcp {

namespace {

// Each read of a connection takes at most this much.
constexpr std::size_t kReadBuffer = 8192;
// Connections waiting to be accepted.
constexpr int kBacklog = 64;

CoreError refused(std::string text) { return CoreError::invalid(std::move(text)); }

std::string why(int error) { return fd::error_text(error); }

// Sends every byte without raising SIGPIPE when the peer has gone; 0 or the error.
int send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Whether the peer runs as this user.
bool from_this_user(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::geteuid();
}

// Accept failures that pass once other connections or files close: the server waits and goes on.
bool passing(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM || error == ECONNABORTED;
}

// Creates each missing folder on the way with owner-only access.
Result<void> make_folders(const std::filesystem::path& folder) {
  std::filesystem::path step;
  for (const auto& part : folder) {
    step /= part;
    if (::mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(refused("Couldn't create the folder " + step.string() + " for the MCP socket: " + why(errno) + "."));
    }
  }
  return {};
}

// The socket's folder must be a folder of this user's that nobody else may enter.
Result<void> keep_folder_private(const std::filesystem::path& folder) {
  const fd::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    return fail(refused("The MCP socket's folder " + folder.string() + " isn't a folder (" + why(errno) + ")."));
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return fail(refused("Couldn't look at the folder " + folder.string() + ": " + why(errno) + "."));
  if (st.st_uid != ::geteuid()) {
    return fail(refused("The MCP socket's folder " + folder.string() + " belongs to another user, so no server was started."));
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) {
    return fail(refused("Couldn't make the folder " + folder.string() + " private: " + why(errno) + "."));
  }
  return {};
}

// Removes a socket of this user's left by an earlier run; anything else at the path stays.
Result<void> clear_leftover(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(refused("Couldn't look at " + path.string() + ": " + why(errno) + "."));
  }
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    return fail(refused(path.string() + " is in the way of the MCP socket and isn't one of this user's sockets, so it was "
                        "left alone and no server was started."));
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(refused("Couldn't remove the old MCP socket " + path.string() + ": " + why(errno) + "."));
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------- the listener

Result<Listener> Listener::open(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string where = path.string();
  if (where.size() >= sizeof address.sun_path) {
    return fail(refused("The MCP socket's path is too long for a socket: " + where + "."));
  }
  where.copy(address.sun_path, where.size());
  const std::filesystem::path folder = path.parent_path();
  if (auto made = make_folders(folder); !made) return fail(made.error());
  if (auto kept = keep_folder_private(folder); !kept) return fail(kept.error());
  if (auto cleared = clear_leftover(path); !cleared) return fail(cleared.error());

  fd::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return fail(refused("Couldn't make the MCP socket: " + why(errno) + "."));
  // Bound inside the owner-only folder: nobody else can reach the file before its mode is set.
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(refused("Couldn't make the MCP socket " + where + ": " + why(errno) + "."));
  }
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(socket.get(), kBacklog) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return fail(refused("Couldn't listen on the MCP socket " + where + ": " + why(error) + "."));
  }
  return Listener(std::move(socket), path);
}

// ---------------------------------------------------------------- the server

Server::Server(Listener listener, LineHandler handler, ServeOptions options)
    : listener_(std::move(listener)),
      handler_(std::move(handler)),
      options_(std::move(options)),
      stop_(::eventfd(0, EFD_CLOEXEC)) {
  acceptor_ = std::thread([this] { accept_loop(); });
}

Server::~Server() {
  const std::uint64_t one = 1;
  // Without the eventfd the acceptor waits on the listener alone; closing it below then ends the
  // wait with an error.
  if (stop_.get() >= 0) (void)!::write(stop_.get(), &one, sizeof one);
  else ::shutdown(listener_.fd(), SHUT_RDWR);
  acceptor_.join();
  std::list<std::unique_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    open.swap(connections_);
  }
  for (auto& c : open) ::shutdown(c->fd.get(), SHUT_RDWR);
  for (auto& c : open) c->thread.join();
}

std::size_t Server::open_connections() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
                                                [](const auto& c) { return !c->done.load(); }));
}

void Server::reap() {
  std::list<std::unique_ptr<Connection>> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if ((*it)->done.load()) ended.splice(ended.end(), connections_, it);
      it = next;
    }
  }
  for (auto& c : ended) c->thread.join();
}

bool Server::pause_unless_stopped(std::chrono::milliseconds pause) const {
  pollfd stop{stop_.get(), POLLIN, 0};
  return ::poll(&stop, 1, static_cast<int>(pause.count())) == 0;
}

void Server::accept_loop() {
  const auto log = [this](const std::string& line) {
    if (options_.log) options_.log(line);
  };
  std::chrono::milliseconds pause = options_.first_pause;
  bool troubled = false;
  for (;;) {
    pollfd waits[2] = {{listener_.fd(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(waits, stop_.get() >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      log("The MCP server stopped: waiting for connections failed: " + why(errno) + ".\n");
      break;
    }
    if (waits[1].revents != 0) break;
    reap();
    const int accepted = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) continue;
      if (!passing(error)) {
        log("The MCP server stopped: accepting a connection failed: " + why(error) + ".\n");
        break;
      }
      if (!troubled) log("The MCP server couldn't accept a connection (" + why(error) + "); it keeps trying.\n");
      troubled = true;
      if (!pause_unless_stopped(pause)) break;
      pause = std::min(pause * 2, options_.longest_pause);
      continue;
    }
    troubled = false;
    pause = options_.first_pause;
    fd::Fd socket(accepted);
    // Another user's program, or one connection too many: closed at once.
    if (!from_this_user(socket.get()) || open_connections() >= kMaxConnections) continue;
    auto connection = std::make_unique<Connection>(std::move(socket));
    Connection& c = *connection;
    std::lock_guard lock(mutex_);
    try {
      c.thread = std::thread([this, &c] { serve(c); });
    } catch (const std::system_error&) {
      continue;  // no thread to be had now: this connection closes, the next may fare better
    }
    connections_.push_back(std::move(connection));
  }
  // The server ends: every open connection closes too.
  std::lock_guard lock(mutex_);
  for (auto& c : connections_) ::shutdown(c->fd.get(), SHUT_RDWR);
}

void Server::serve(Connection& c) {
  const int fd = c.fd.get();
  std::string client;
  LineSplitter lines(kMaxRequestLine);
  const LineSplitter::OnLine answer = [&](std::string_view line) {
    // Text that isn't UTF-8 is no line of this protocol: the connection ends.
    if (!utf8::is_valid(line)) return false;
    const auto reply = handler_(line, client);
    return !reply || send_all(fd, *reply) == 0;
  };
  char chunk[kReadBuffer];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !lines.feed(std::string_view(chunk, static_cast<std::size_t>(n)), answer)) break;
  }
  ::shutdown(fd, SHUT_RDWR);
  c.done.store(true);
}

}  // namespace velmio::mcp
