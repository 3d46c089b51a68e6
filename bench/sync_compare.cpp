// bench_sync: a full account sync side by side with mbsync (isync) over the same local Dovecot.
//
//   bench_sync [--messages N | --corpus MAILDIR] [--rounds R] [--work DIR] [--velmio-call PATH]
//
// Starts Dovecot on 127.0.0.1 (the same throw-away set-up as the IMAP tests) over the corpus as
// the account's INBOX, warms it once (Dovecot builds its index and cache on first use), then
// alternates, R times each (5 by default):
//   A  ours: fresh processes on an empty data folder: `velmio-call add_account`, `set_setting`
//      "keep_mail" "all", then `sync_account` until a pass reports more_to_download false and
//      nothing new;
//   B  mbsync pulling every folder into an empty Maildir with the configuration printed below
//      (Patterns *, Sync Pull, no MaxSize);
// and, as a floor, C: one pipelined raw `UID FETCH 1:* (BODY.PEEK[])` of the INBOX by a minimal
// client inside this process.
// Measured for A and B: wall time, CPU time and peak memory of the side's own processes (wait4
// rusage; Dovecot not included), bytes on the wire (from Dovecot's logout lines), and what the
// side stored. Runs inside its own D-Bus session with gnome-keyring, where velmio-call keeps the
// account password and the store key, as the app does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "corpus.h"
#include "support/dovecot_fixture.h"
#include "support/keyring_session.h"
#include "measure.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using velmio::bench::Measured;
using velmio::bench::Spread;
using velmio::bench::read_file;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_sync: %s\n", why.c_str());
  std::exit(1);
}


// One measured sync by one side.
struct Outcome {
  double wall = 0, cpu = 0;
  long peak_rss_kb = 0;
  std::uint64_t bytes_in = 0, bytes_out = 0;  // as the server counts them: from and to the client
  std::uint64_t messages = 0, bodies = 0, stored_bytes = 0;
  int passes = 0;
  std::string problem;  // empty when the side finished
};

// Bytes Dovecot counted on the connections that logged out after `offset` in its log.
struct Wire {
  std::uint64_t in = 0, out = 0;
};
Wire wire_since(const velmio::testing::Dovecot& d, std::size_t offset) {
  static const std::regex kLine(R"(in=(\d+) out=(\d+))");
  const std::string log = d.log();
  Wire w;
  std::istringstream lines(log.substr(std::min(offset, log.size())));
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (line.find("imap(") == std::string::npos || !std::regex_search(line, m, kLine)) continue;
    w.in += std::stoull(m[1]);
    w.out += std::stoull(m[2]);
  }
  return w;
}

// ---------------------------------------------------------------- B: mbsync

std::string mbsync_config(std::uint16_t port, const fs::path& password_file, const fs::path& near) {
  std::ostringstream c;
  c << "# mbsync: pull every folder of the account into an empty Maildir, whole messages.\n"
    << "IMAPAccount bench\nHost 127.0.0.1\nPort " << port << "\nUser bench\nPassCmd \"cat " << password_file.string()
    << "\"\n"
    << "# Plain IMAP on loopback, as our side uses; LOGIN over it must be allowed explicitly.\n"
    << "SSLType None\nAuthMechs LOGIN\n\n"
    << "IMAPStore far\nAccount bench\n\n"
    << "MaildirStore near\nPath " << near.string() << "/\nInbox " << near.string() << "/INBOX\nSubFolders Verbatim\n\n"
    << "Channel bench\nFar :far:\nNear :near:\nPatterns *\nSync Pull\nCreate Near\nExpunge None\nSyncState *\n"
    << "# No MaxSize: every message is fetched whole. FSync is left at its default (yes): each\n"
    << "# message is fsynced as it is stored.\n";
  return c.str();
}

void count_maildir_tree(const fs::path& root, Outcome& o) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file()) continue;
    const std::string parent = it->path().parent_path().filename().string();
    if (parent != "cur" && parent != "new") continue;
    ++o.messages;
    ++o.bodies;
    o.stored_bytes += it->file_size();
  }
}

Outcome run_mbsync(const velmio::testing::Dovecot& d, const fs::path& work, const fs::path& config, const fs::path& near) {
  std::error_code ec;
  fs::remove_all(near, ec);
  fs::create_directories(near);
  const std::size_t offset = d.log().size();
  const Measured m = velmio::bench::run_measured({"mbsync", "-c", config.string(), "-a", "-q"}, (work / "mbsync.err").string());
  Outcome o;
  o.wall = m.wall;
  o.cpu = m.cpu;
  o.peak_rss_kb = m.peak_rss_kb;
  o.passes = 1;
  if (m.exit_code != 0) o.problem = "mbsync exited with " + std::to_string(m.exit_code) + ": " + read_file(work / "mbsync.err");
  count_maildir_tree(near, o);
  const Wire w = wire_since(d, offset);
  o.bytes_in = w.in;
  o.bytes_out = w.out;
  return o;
}

// ---------------------------------------------------------------- A: ours through velmio-call

struct Call {
  Measured m;
  nlohmann::json answer;
};

Call velmio_call(const std::string& exe, const fs::path& data, const std::string& command, const nlohmann::json& args,
                 const fs::path& err) {
  Call c;
  c.m = velmio::bench::run_measured({exe, "--data-dir", data.string(), command, args.dump()}, err.string());
  c.answer = nlohmann::json::parse(c.m.out, nullptr, false);
  return c;
}

bool unknown_command(const Call& c) {
  return c.m.exit_code == 1 && c.answer.is_object() && c.answer.value("message", "").starts_with("Unknown command");
}

// Runs our whole sequence; `pending` is set when this build's engine has no account sync yet.
Outcome run_ours(const velmio::testing::Dovecot& d, const std::string& exe, const fs::path& work,
                 const std::string& password, bool& pending) {
  Outcome o;
  const fs::path data = work / "velmio-data";
  std::error_code ec;
  fs::remove_all(data, ec);
  fs::create_directories(data);
  const fs::path err = work / "velmio-call.err";
  const std::size_t offset = d.log().size();
  const auto add = [&](const Call& c) {
    o.wall += c.m.wall;
    o.cpu += c.m.cpu;
    o.peak_rss_kb = std::max(o.peak_rss_kb, c.m.peak_rss_kb);
  };

  Call keep = velmio_call(exe, data, "set_setting", {{"key", "keep_mail"}, {"value", "all"}}, err);
  add(keep);
  if (keep.m.exit_code != 0) {
    o.problem = "set_setting: " + keep.m.out;
    return o;
  }
  Call account = velmio_call(exe, data, "add_account",
                             {{"email", "bench@velmio-bench.example"}, {"imap_host", "127.0.0.1"},
                              {"imap_port", d.imap_port()}, {"security", "plain"}, {"username", "bench"},
                              {"password", password}},
                             err);
  add(account);
  if (unknown_command(account)) {
    pending = true;
    return o;
  }
  if (account.m.exit_code != 0 || !account.answer.contains("id")) {
    o.problem = "add_account: " + account.m.out;
    return o;
  }
  const std::int64_t id = account.answer["id"].get<std::int64_t>();
  // Passes until one has nothing more to download and found nothing new (bounded).
  for (int pass = 0; pass < 500; ++pass) {
    Call sync = velmio_call(exe, data, "sync_account", {{"account_id", id}}, err);
    add(sync);
    ++o.passes;
    if (unknown_command(sync)) {
      pending = true;
      return o;
    }
    if (sync.m.exit_code != 0 || !sync.answer.is_object()) {
      o.problem = "sync_account: " + sync.m.out;
      return o;
    }
    const auto& a = sync.answer;
    const std::uint64_t fresh = a.value("new_messages", 0ULL) + a.value("older_saved", 0ULL);
    const std::uint64_t bodies = a.value("bodies_fetched", 0ULL);
    o.messages += fresh;
    o.bodies += bodies;
    if (!a.value("errors", nlohmann::json::array()).empty() && o.problem.empty()) o.problem = a["errors"].dump();
    if (!a.value("more_to_download", false) && fresh == 0 && bodies == 0) break;
  }
  for (const auto& e : fs::directory_iterator(data, ec))
    if (e.is_regular_file() && e.path().filename().string().starts_with("mail.db")) o.stored_bytes += e.file_size();
  const Wire w = wire_since(d, offset);
  o.bytes_in = w.in;
  o.bytes_out = w.out;
  return o;
}

// ---------------------------------------------------------------- C: one raw pipelined FETCH

class Raw {
 public:
  explicit Raw(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("raw client: connect");
  }
  ~Raw() { ::close(fd_); }
  std::uint64_t literals() const { return literals_; }
  void send(const std::string& s) {
    if (::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(s.size())) die("raw client: send");
  }
  // Reads responses until the tagged one; literals are skipped by their announced size. Returns
  // the bytes of literals seen.
  std::uint64_t until(const std::string& tag) {
    std::uint64_t literal_bytes = 0;
    literals_ = 0;
    for (;;) {
      const std::string l = line();
      if (l.size() > 2 && l.ends_with("}")) {
        const auto open = l.rfind('{');
        const std::uint64_t n = std::stoull(l.substr(open + 1, l.size() - open - 2));
        skip(n);
        literal_bytes += n;
        ++literals_;
        continue;  // the rest of the response line follows the literal
      }
      if (l.starts_with(tag + " ")) {
        if (l.compare(tag.size() + 1, 2, "OK") != 0) die("raw client: " + l);
        return literal_bytes;
      }
    }
  }

 private:
  bool fill() {
    if (pos_ < buf_.size()) return true;
    buf_.resize(1 << 20);
    const ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
    if (n <= 0) die("raw client: connection closed");
    buf_.resize(static_cast<std::size_t>(n));
    pos_ = 0;
    return true;
  }
  std::string line() {
    std::string out;
    for (;;) {
      fill();
      const auto nl = std::find(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), buf_.end(), '\n');
      out.append(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), nl);
      if (nl != buf_.end()) {
        pos_ = static_cast<std::size_t>(nl - buf_.begin()) + 1;
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return out;
      }
      pos_ = buf_.size();
    }
  }
  void skip(std::uint64_t n) {
    while (n > 0) {
      fill();
      const std::uint64_t take = std::min<std::uint64_t>(n, buf_.size() - pos_);
      pos_ += take;
      n -= take;
    }
  }
  int fd_ = -1;
  std::uint64_t literals_ = 0;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
};

Outcome run_raw(const velmio::testing::Dovecot& d, const std::string& password) {
  Outcome o;
  const std::size_t offset = d.log().size();
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  {
    Raw raw(d.imap_port());
    raw.until("*");  // the greeting is untagged; "* OK" ends the wait
    raw.send("r1 LOGIN bench \"" + password + "\"\r\nr2 SELECT INBOX\r\nr3 UID FETCH 1:* (BODY.PEEK[])\r\n");
    raw.until("r1");
    raw.until("r2");
    o.stored_bytes = raw.until("r3");
    o.messages = o.bodies = raw.literals();  // read, not stored: the floor of the transfer
    raw.send("r4 LOGOUT\r\n");
    raw.until("r4");
  }
  o.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::getrusage(RUSAGE_SELF, &after);
  const auto secs = [](const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  o.cpu = secs(after) - secs(before);
  o.passes = 1;
  // Dovecot writes the logout line as the connection closes; give it a moment to land.
  for (int i = 0; i < 50 && wire_since(d, offset).out == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const Wire w = wire_since(d, offset);
  o.bytes_in = w.in;
  o.bytes_out = w.out;
  return o;
}

// ---------------------------------------------------------------- report

void print_run(const char* side, int round, const Outcome& o) {
  char peak[32] = "    n/a";  // the raw client runs inside this program
  if (o.peak_rss_kb > 0) std::snprintf(peak, sizeof peak, "%7.1f", static_cast<double>(o.peak_rss_kb) / 1024.0);
  std::printf("  %-8s round %-2d wall %7.2f s  cpu %7.2f s  peak %s MB  in %9.1f KB  out %9.1f MB  "
              "stored %6llu messages %6llu bodies %8.1f MB  passes %d%s%s\n",
              side, round, o.wall, o.cpu, peak, static_cast<double>(o.bytes_in) / 1024.0,
              static_cast<double>(o.bytes_out) / 1e6, static_cast<unsigned long long>(o.messages),
              static_cast<unsigned long long>(o.bodies), static_cast<double>(o.stored_bytes) / 1e6, o.passes,
              o.problem.empty() ? "" : "  PROBLEM: ", o.problem.substr(0, 300).c_str());
}

void print_summary(const char* side, const std::vector<Outcome>& runs) {
  if (runs.empty()) return;
  std::vector<double> wall, cpu, rss, out;
  for (const auto& o : runs) {
    wall.push_back(o.wall);
    cpu.push_back(o.cpu);
    rss.push_back(static_cast<double>(o.peak_rss_kb) / 1024.0);
    out.push_back(static_cast<double>(o.bytes_out) / 1e6);
  }
  const Spread w = velmio::bench::spread_of(wall), c = velmio::bench::spread_of(cpu), r = velmio::bench::spread_of(rss),
               b = velmio::bench::spread_of(out);
  std::printf("  %-8s wall %7.2f s (%.2f-%.2f)  cpu %7.2f s (%.2f-%.2f)  peak %7.1f MB  server sent %8.1f MB  "
              "stored %llu messages, %llu bodies\n",
              side, w.median, w.min, w.max, c.median, c.min, c.max, r.median, b.median,
              static_cast<unsigned long long>(runs.back().messages), static_cast<unsigned long long>(runs.back().bodies));
}

}  // namespace

int main(int argc, char** argv) {
  // Our side keeps its password and store key in the Secret Service, as the app does: the run
  // goes inside its own D-Bus session with gnome-keyring unlocked, under a temporary HOME.
  constexpr const char* kMarker = "VELMIO_BENCH_KEYRING_HOME";
  if (!velmio::testing::enter_keyring_session(argc, argv, kMarker, "velmio-bench"))
    die("dbus-run-session could not be started");

  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows as it happens, also into a file
  std::int64_t messages = 20'000;
  int rounds = 5;
  fs::path corpus, work;
  std::string exe = VELMIO_CALL_PATH;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--messages") messages = std::atoll(v.c_str());
    else if (k == "--corpus") corpus = v;
    else if (k == "--rounds") rounds = std::atoi(v.c_str());
    else if (k == "--work") work = v;
    else if (k == "--velmio-call") exe = v;
    else die("usage: bench_sync [--messages N | --corpus MAILDIR] [--rounds R] [--work DIR] [--velmio-call PATH]");
  }
  const bool own_work = work.empty();
  if (own_work) {
    std::string tmpl = (fs::temp_directory_path() / "velmio-bench-sync-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) die("mkdtemp");
    work = tmpl;
  }
  fs::create_directories(work);

  std::printf("== sync: Velmio's full account sync vs mbsync, over a local Dovecot ==\n");
  velmio::bench::print_build_facts();
  {
    auto mem = velmio::Store::open_in_memory();
    std::optional<std::string> cipher;
    if (mem) {
      auto v = mem->db()->scalar<std::string>("PRAGMA cipher_version");
      if (v) cipher = *v;
    }
    std::printf("dovecot: %s; isync: %s; SQLCipher: %s\n", velmio::bench::first_line_of("dovecot --version").c_str(),
                velmio::bench::first_line_of("mbsync --version").c_str(), cipher ? cipher->c_str() : "unknown");
  }

  if (corpus.empty()) {
    corpus = work / "corpus";
    const auto r = velmio::bench::write_corpus(corpus, {.messages = messages});
    if (!r.error.empty()) die(r.error);
    std::printf("corpus: %lld messages, %lld conversations, %lld with attachments, %.1f MB\n",
                static_cast<long long>(r.summary.messages), static_cast<long long>(r.summary.conversations),
                static_cast<long long>(r.summary.with_attachments), static_cast<double>(r.summary.bytes) / 1e6);
  } else {
    std::printf("corpus: %zu messages in %s\n", velmio::bench::maildir_files(corpus).size(), corpus.c_str());
  }

  velmio::testing::Dovecot dovecot;
  if (!dovecot.ok()) die("dovecot: " + dovecot.error());
  const std::string password = "bench-" + std::to_string(::getpid());
  dovecot.add_user("bench", password);
  {
    // The corpus becomes the INBOX (the Maildir's root), linked rather than copied when it can be.
    const fs::path box = dovecot.dir() / "mail" / "bench";
    fs::create_directories(box);
    const std::string src = fs::absolute(corpus).string();
    const std::string cmd = "cp -al '" + src + "/cur' '" + box.string() + "/cur' 2>/dev/null || cp -a '" + src + "/cur' '" +
                            box.string() + "/cur'; mkdir -p '" + box.string() + "/new' '" + box.string() +
                            "/tmp' && chown -R mail:mail '" + box.string() + "'";
    if (std::system(cmd.c_str()) != 0) die("could not lay out the mailbox");
  }
  const fs::path password_file = work / "password";
  std::ofstream(password_file) << password;
  fs::permissions(password_file, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path config = work / "mbsyncrc", near = work / "mbsync-maildir";
  const std::string config_text = mbsync_config(dovecot.imap_port(), password_file, near);
  std::ofstream(config) << config_text;
  std::printf("mbsync configuration:\n%s", config_text.c_str());
  std::printf("durability: mbsync fsyncs each message (its default, FSync yes); our store is SQLite in WAL mode\n"
              "with its default synchronous=FULL: headers commit 500 at a time, each body in its own commit.\n");

  // Warm-up: Dovecot builds its index and the cache fields each client asks for.
  bool pending = false;
  std::printf("\nwarm-up (not counted):\n");
  print_run("raw", 0, run_raw(dovecot, password));
  print_run("mbsync", 0, run_mbsync(dovecot, work, config, near));
  print_run("ours", 0, run_ours(dovecot, exe, work, password, pending));
  if (pending)
    std::printf("  ours: PENDING: this build's engine has no add_account/sync_account command yet; "
                "only mbsync and the raw fetch are measured\n");

  std::vector<Outcome> ours, theirs, raws;
  std::vector<double> ratios;
  std::printf("\nmeasured rounds (A = ours, B = mbsync, alternating; C = raw FETCH):\n");
  for (int round = 1; round <= rounds; ++round) {
    if (!pending) {
      ours.push_back(run_ours(dovecot, exe, work, password, pending));
      print_run("ours", round, ours.back());
    }
    theirs.push_back(run_mbsync(dovecot, work, config, near));
    print_run("mbsync", round, theirs.back());
    raws.push_back(run_raw(dovecot, password));
    print_run("raw", round, raws.back());
    if (!pending && theirs.back().wall > 0) ratios.push_back(ours.back().wall / theirs.back().wall);
  }

  std::printf("\nsummary, median (min-max) over %d rounds:\n", rounds);
  if (pending) std::printf("  ours     PENDING (no account sync in this build)\n");
  print_summary("ours", ours);
  print_summary("mbsync", theirs);
  print_summary("raw", raws);
  if (!ratios.empty()) {
    const Spread r = velmio::bench::spread_of(ratios);
    std::vector<double> to_raw;
    for (std::size_t i = 0; i < ours.size() && i < raws.size(); ++i) to_raw.push_back(ours[i].wall / raws[i].wall);
    const Spread rr = velmio::bench::spread_of(to_raw);
    std::printf("  ratio ours/mbsync (wall, per round): median %.2f (%.2f-%.2f); target <= 0.5\n", r.median, r.min, r.max);
    std::printf("  ratio ours/raw FETCH (wall, per round): median %.2f (%.2f-%.2f); target <= 5\n", rr.median, rr.min, rr.max);
  }

  // A side that failed, or did not end up with every message of the corpus, fails the run (the
  // smoke test relies on this); timings are never judged here.
  const auto corpus_size = static_cast<std::uint64_t>(velmio::bench::maildir_files(corpus).size());
  int failed = 0;
  for (const auto* runs : {&ours, &theirs}) {
    for (const auto& o : *runs) {
      if (o.problem.empty() && o.messages == corpus_size) continue;
      const char* side = runs == &ours ? "ours" : "mbsync";
      std::printf("FAILED: %s stored %llu of %llu messages%s%s\n", side, static_cast<unsigned long long>(o.messages),
                  static_cast<unsigned long long>(corpus_size), o.problem.empty() ? "" : ": ", o.problem.c_str());
      failed = 1;
      break;
    }
  }

  if (own_work) {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  velmio::testing::leave_keyring_session(kMarker);
  return failed;
}
