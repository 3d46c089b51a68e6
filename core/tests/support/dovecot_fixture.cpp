#include "support/dovecot_fixture.h"

#include <ctime>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

namespace velmio::testing {
namespace fs = std::filesystem;

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

namespace {
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Gives the user file a modification time of its own. Dovecot rereads the file when that time
// changes; changes within one second would keep the same time.
void stamp_users(const fs::path& users) {
  static std::int64_t stamp = 1'600'000'000;
  timespec times[2] = {{stamp, 0}, {stamp, 0}};
  ++stamp;
  ::utimensat(AT_FDCWD, users.c_str(), times, 0);
}

bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}
}  // namespace

// Forwards each accepted connection to Dovecot's plain port and records the client's lines.
class Dovecot::Relay {
 public:
  explicit Relay(std::uint16_t target) : target_(target) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_fd_, 16) == 0 &&
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~Relay() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : pumps_) t.join();
    ::close(listen_fd_);
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  void withhold_appends(int count) {
    std::lock_guard lock(mu_);
    withhold_ = count;
  }
  int withheld() const {
    std::lock_guard lock(mu_);
    return withheld_;
  }

 private:
  void accept_loop() {
    while (true) {
      int client = ::accept(listen_fd_, nullptr, nullptr);
      if (client < 0) return;
      int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(target_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      std::lock_guard lock(mu_);
      open_.push_back(client);
      open_.push_back(server);
      pumps_.emplace_back([this, client, server] { pump(client, server); });
    }
  }
  void pump(int client, int server) {
    std::string partial;   // the client's unfinished line
    std::string answers;   // the server's unfinished line
    std::set<std::string> withheld_tags;  // this connection's APPENDs whose answer is kept back
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buf[16384];
    while (::poll(fds, 2, -1) > 0) {
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) {
          closed = true;
          break;
        }
        // Recorded before forwarding: once the client sees the answer, its line is on record.
        if (i == 0) {
          partial.append(buf, static_cast<std::size_t>(n));
          std::size_t nl;
          {
            std::lock_guard lock(mu_);
            while ((nl = partial.find("\r\n")) != std::string::npos) {
              std::string line = partial.substr(0, nl);
              partial.erase(0, nl + 2);
              if (withhold_ != 0 && is_append(line)) {
                if (withhold_ > 0) --withhold_;
                ++withheld_;
                withheld_tags.insert(line.substr(0, line.find(' ')));
              }
              lines_.push_back(std::move(line));
            }
          }
          ::send(server, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
          continue;
        }
        // The server's answers go on line by line, less the tagged answers kept back.
        answers.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = answers.find("\r\n")) != std::string::npos) {
          const std::string line = answers.substr(0, nl + 2);
          answers.erase(0, nl + 2);
          const std::string tag = line.substr(0, line.find(' '));
          if (withheld_tags.contains(tag)) continue;
          ::send(client, line.data(), line.size(), MSG_NOSIGNAL);
        }
      }
      if (closed) break;
    }
    // Closing one side closes the other, as a direct connection would.
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
    std::lock_guard lock(mu_);
    std::erase(open_, client);
    std::erase(open_, server);
    ::close(client);
    ::close(server);
  }
  static bool is_append(std::string_view line) {
    const std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return false;
    const std::string_view rest = line.substr(sp + 1);
    return rest.size() > 7 && ::strncasecmp(rest.data(), "APPEND ", 7) == 0;
  }

  std::uint16_t target_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> pumps_;
  std::vector<int> open_;
  std::vector<std::string> lines_;
  int withhold_ = 0;   // APPEND answers still to keep back; negative: every one
  int withheld_ = 0;   // APPEND answers kept back so far
};

bool Dovecot::run(const std::string& command) const { return std::system(command.c_str()) == 0; }

Dovecot::Dovecot(DovecotConfig config) {
  char tmpl[] = "/tmp/velmio-dovecot-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  const passwd* mail = ::getpwnam("mail");
  if (!mail) {
    error_ = "no mail user";
    return;
  }
  mail_uid_ = mail->pw_uid;
  mail_gid_ = mail->pw_gid;
  // imap-login (dovenull), auth (dovecot) and the mail processes (mail) must reach the folder.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  for (auto sub : {"run", "state", "mail", "home"}) fs::create_directories(dir_ / sub);
  if (::chown((dir_ / "mail").c_str(), mail_uid_, mail_gid_) != 0 || ::chown((dir_ / "home").c_str(), mail_uid_, mail_gid_) != 0) {
    error_ = "chown failed";
    return;
  }

  // A test CA and a server certificate for 127.0.0.1 and localhost.
  const std::string d = dir_.string();
  write_file(dir_ / "san.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
  std::string ssl =
      "cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj '/CN=Velmio Test CA' -keyout ca.key -out ca.crt >/dev/null 2>&1 && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=localhost' "
      "-keyout server.key -out server.csr >/dev/null 2>&1 && "
      "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext "
      "-out server.crt >/dev/null 2>&1 && chmod 644 server.key";
  if (!run(ssl)) {
    error_ = "could not make the test certificates";
    return;
  }
  ca_pem_ = read_file(dir_ / "ca.crt");

  write_file(dir_ / "users", "");
  fs::permissions(dir_ / "users", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  if (!config.oauth2_introspection_url.empty())
    write_file(dir_ / "oauth2.conf", "introspection_mode = post\nintrospection_url = " + config.oauth2_introspection_url +
                                         "\nusername_attribute = username\nactive_attribute = active\nactive_value = true\n");
  // The ports are free when picked but another test can take one before the daemon binds it: a
  // daemon that exits at start is tried again on fresh ports.
  const fs::path stderr_path = dir_ / "dovecot.stderr";
  for (int attempt = 0; attempt < 3; ++attempt) {
    error_.clear();
    imap_port_ = free_port();
    imaps_port_ = free_port();
    bool exited = false;
    std::ostringstream conf;
    conf << "base_dir = " << d << "/run\n"
         << "state_dir = " << d << "/state\n"
         << "log_path = " << d << "/dovecot.log\n"
         << "info_log_path = " << d << "/dovecot.log\n"
         << "protocols = imap\n"
         << "listen = 127.0.0.1\n"
         << "ssl = yes\n"
         << "ssl_cert = <" << d << "/server.crt\n"
         << "ssl_key = <" << d << "/server.key\n"
         << "ssl_dh = </usr/share/dovecot/dh.pem\n"
         << "ssl_min_protocol = TLSv1.2\n"
         << "disable_plaintext_auth = no\n"
         << "auth_mechanisms = plain login" << (config.oauth2_introspection_url.empty() ? "" : " xoauth2") << "\n"
         << "auth_verbose = yes\n"
         << "auth_failure_delay = 0\n"
         << "login_trusted_networks = 127.0.0.0/8\n"  // no penalty delays after the refused sign-ins

         << "default_login_user = dovenull\n"
         << "default_internal_user = dovecot\n"
         << "first_valid_uid = " << mail_uid_ << "\n"
         << "first_valid_gid = " << mail_gid_ << "\n"
         << "mail_location = maildir:" << d << "/mail/%u\n"
         << (config.oauth2_introspection_url.empty()
                 ? ""
                 : "passdb {\n  driver = oauth2\n  mechanisms = xoauth2\n  args = " + d + "/oauth2.conf\n}\n")
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << d << "/users\n}\n"
         << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << d << "/users\n}\n"
         << "namespace inbox {\n  inbox = yes\n  separator = " << config.separator << "\n  prefix = " << config.prefix << "\n";
    for (const auto& [name, use] : config.special_use)
      conf << "  mailbox \"" << name << "\" {\n    special_use = " << use << "\n    auto = subscribe\n  }\n";
    conf << "}\n"
         << "service imap-login {\n"
         << "  inet_listener imap {\n    address = 127.0.0.1\n    port = " << imap_port_ << "\n  }\n"
         << "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " << imaps_port_ << "\n    ssl = yes\n  }\n"
         << "}\n"
         << "protocol imap {\n  mail_max_userip_connections = 200\n\n";
    if (!config.capabilities.empty()) conf << "  imap_capability = " << config.capabilities << "\n";
    conf << "}\n";
    write_file(dir_ / "dovecot.conf", conf.str());

    pid_ = ::fork();
    if (pid_ == 0) {
      // The daemon must not hold the test's output open (a crashed test would leave it waiting).
      // Its start-up errors (a port taken, a bad setting) come before its log is open: they go to a
      // file of their own, read back with the log.
      int null = ::open("/dev/null", O_RDWR);
      int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(err >= 0 ? err : null, 2);
      // Dies with the test process, even when the test crashes before the destructor runs; its own
      // process group lets the destructor end the daemon and all its workers at once.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::setpgid(0, 0);
      std::string c = d + "/dovecot.conf";
      ::execl("/usr/sbin/dovecot", "dovecot", "-F", "-c", c.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);  // also here, so the group exists whichever runs first
    // Readiness, not timing: wait for both listeners (bounded so a broken setup fails the test).
    for (int i = 0; i < 200; ++i) {
      if (accepts(imap_port_) && accepts(imaps_port_)) {
        relay_ = std::make_unique<Relay>(imap_port_);
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exited = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!exited) break;
    error_ = "dovecot exited: " + log();
  }
  if (pid_ < 0) return;  // exited at every attempt: error_ says why
  error_ = "dovecot did not start listening: " + log();
}

Dovecot::~Dovecot() {
  relay_.reset();
  if (pid_ > 0) {
    // A throw-away server has nothing to save: its whole process group goes at once (a polite
    // SIGTERM costs seconds of Dovecot's shutdown waits per test).
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (!dir_.empty() && !std::getenv("VELMIO_KEEP_DOVECOT")) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

std::string Dovecot::log() const { return read_file(dir_ / "dovecot.stderr") + read_file(dir_ / "dovecot.log"); }

void Dovecot::add_user(const std::string& name, const std::string& password) {
  fs::create_directories(dir_ / "home" / name);
  run("chown -R " + std::to_string(mail_uid_) + ":" + std::to_string(mail_gid_) + " " + (dir_ / "home" / name).string());
  std::ofstream out(dir_ / "users", std::ios::app);
  out << name << ":{PLAIN}" << password << ":" << mail_uid_ << ":" << mail_gid_ << "::" << (dir_ / "home" / name).string()
      << "::\n";
  out.close();
  stamp_users(dir_ / "users");
  // Dovecot looks at the file at most once a second: a lookup in the same second as an earlier
  // one still misses the new user, and a login or a `doveadm save` for it would fail. Wait until
  // the server knows the user.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    const std::string found = doveadm("user " + name);
    // A known user is answered with its fields (uid, gid, home); an unknown one "doesn't exist".
    if (found.find("doesn't exist") == std::string::npos && found.find("uid") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void Dovecot::set_password(const std::string& name, const std::string& password) {
  std::istringstream lines(read_file(dir_ / "users"));
  const std::string prefix = name + ":{PLAIN}";
  std::string users;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) line = prefix + password + line.substr(line.find(':', prefix.size()));
    users += line + "\n";
  }
  write_file(dir_ / "users", users);
  stamp_users(dir_ / "users");
  // The server looks at the file at most once a second, and a sign-in refused meanwhile would
  // hold up the ones after it: so the first try comes once that second is surely over.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    if (doveadm("auth test " + name + " " + password).find("auth succeeded") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string Dovecot::doveadm(const std::string& args, const std::string& input) const {
  fs::path in = dir_ / "doveadm.in";
  write_file(in, input);
  std::string cmd = "/usr/bin/doveadm -c " + (dir_ / "dovecot.conf").string() + " " + args + " < " + in.string() + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

void Dovecot::add_folder(const std::string& user, const std::string& folder) {
  doveadm("mailbox create -u " + user + " '" + folder + "'");
}

void Dovecot::add_message(const std::string& user, const std::string& folder, const std::string& message) {
  doveadm("save -u " + user + " -m '" + folder + "'", message);
}

std::vector<std::string> Dovecot::client_lines() const { return relay_ ? relay_->lines() : std::vector<std::string>{}; }

void Dovecot::clear_client_lines() {
  if (relay_) relay_->clear();
}

void Dovecot::add_maildir_messages(const std::string& user, const std::string& folder, const std::vector<std::string>& messages) {
  std::vector<std::pair<std::string, std::int64_t>> undated;
  for (const auto& m : messages) undated.emplace_back(m, -1);
  add_maildir_messages(user, folder, undated);
}

void Dovecot::add_maildir_messages(const std::string& user, const std::string& folder,
                                   const std::vector<std::pair<std::string, std::int64_t>>& dated) {
  // Maildir++: INBOX is the user's Maildir itself, any other folder a dot-directory below it;
  // Dovecot gives UIDs in name order when it first scans the folder.
  const fs::path box = maildir_of(user, folder);
  for (auto sub : {"cur", "new", "tmp"}) fs::create_directories(box / sub);
  if (folder != "INBOX") write_file(box / "maildirfolder", "");
  for (std::size_t i = 0; i < dated.size(); ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%010zu.M%zuP1.velmio:2,", 1700000000 + i, i);
    const fs::path file = box / "cur" / name;
    write_file(file, dated[i].first);
    if (dated[i].second >= 0) {
      const timespec times[2] = {{static_cast<time_t>(dated[i].second), 0}, {static_cast<time_t>(dated[i].second), 0}};
      ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
  }
  run("chown -R " + std::to_string(mail_uid_) + ":" + std::to_string(mail_gid_) + " " + (dir_ / "mail" / user).string());
}

void Dovecot::withhold_append_answers(int count) {
  if (relay_) relay_->withhold_appends(count);
}

int Dovecot::withheld_append_answers() const { return relay_ ? relay_->withheld() : 0; }

Account Dovecot::recorded_account(const std::string& user) const {
  Account a = account(user, false);
  a.imap_port = relay_ ? relay_->port() : 0;
  return a;
}

Account Dovecot::account(const std::string& user, bool tls) const {
  Account a;
  a.id = 1;
  a.email = user + "@example.test";
  a.imap_host = "127.0.0.1";
  a.imap_port = tls ? imaps_port_ : imap_port_;
  a.security = tls ? Security::Tls : Security::Plain;
  a.username = user;
  a.auth = "password";
  return a;
}

std::string rfc_date(std::int64_t at) {
  std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

}  // namespace velmio::testing
