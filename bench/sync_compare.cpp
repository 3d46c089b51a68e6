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
//      (Patterns *, Sync Pull, no MaxSize), then `notmuch new` indexing that Maildir into a fresh
//      database (configured here, nothing read from the user's home): mbsync alone only copies
//      files, mbsync+notmuch is what gives searchable mail as our sync does;
// and, as a floor, C: one pipelined raw `UID FETCH 1:* (BODY.PEEK[])` of the INBOX by a minimal
// client inside this process.
// Measured for A and B: wall time, CPU time and peak memory of the side's own processes, each
// from its own wait4 rusage and /proc (never Dovecot, nor a shell mbsync starts for its password
// command), bytes on the wire (from Dovecot's logout lines, read once every connection the side
// signed in has logged its end), and what the side stored; CPU per message stored; the
// machine's load at the start and end.
//
// What a side stored is read back from what it wrote, never taken from its own report: ours from
// the store file, on a read-only connection of this program once the sync's processes ended
// (the messages, those with a body, and their Message-IDs against the corpus's); mbsync's from
// the files in its Maildir; notmuch's from `notmuch count`. A side that did not store exactly the
// corpus is printed loudly where it happens and fails the run.
//
// Runs inside its own D-Bus session with gnome-keyring, where velmio-call keeps the account
// password and the store key, as the app does.
//
// Lines starting "curve:" carry the summary in key=value form for scripts/bench.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "corpus.h"
#include "support/dovecot_fixture.h"
#include "support/keyring_session.h"
#include "measure.h"
#include "host/folders.h"
#include "secrets/secrets.h"
#include "store/store.h"
#include "sync/limits.h"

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
  std::uint64_t messages = 0, bodies = 0, stored_bytes = 0;  // what the side stored, read back
  std::uint64_t reported = 0;  // messages our sync said it stored (its answers), beside the read-back
  std::string check;           // how what it stored differs from the corpus; empty when it is the corpus
  double helpers_cpu = 0;  // processes the side started itself (a password command's shell): not in cpu
  int passes = 0;
  std::string problem;  // empty when the side finished
};

// Two programs run one after the other: times add up, the peak is the larger one; the passes
// stay those of the first (the sync).
Outcome then(Outcome a, const Outcome& b) {
  a.wall += b.wall;
  a.cpu += b.cpu;
  a.helpers_cpu += b.helpers_cpu;
  a.peak_rss_kb = std::max(a.peak_rss_kb, b.peak_rss_kb);
  a.bytes_in += b.bytes_in;
  a.bytes_out += b.bytes_out;
  a.stored_bytes += b.stored_bytes;
  if (a.problem.empty()) a.problem = b.problem;
  if (a.check.empty()) a.check = b.check;
  return a;
}

// Bytes Dovecot counted on the connections signed in after `offset` of its log, from the line
// each logs at its end ("in=... out=..."). Dovecot writes that line as it closes the connection,
// which can come after the client has exited: the log is read again until every sign-in since
// `offset` has its end line, for up to kWireDeadline. `problem` says when they did not all come.
struct Wire {
  std::uint64_t in = 0, out = 0;
  std::size_t signed_in = 0, ended = 0;
  std::string problem;
};
constexpr auto kWireDeadline = std::chrono::seconds(20);

Wire wire_once(const fs::path& log_file, std::size_t offset) {
  static const std::regex kCounts(R"(in=(\d+) out=(\d+))");
  const std::string log = read_file(log_file);
  Wire w;
  std::istringstream lines(log.substr(std::min(offset, log.size())));
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (line.find("imap-login: ") != std::string::npos && line.find("Login: ") != std::string::npos) ++w.signed_in;
    if (line.find("imap(") == std::string::npos || !std::regex_search(line, m, kCounts)) continue;
    ++w.ended;
    w.in += std::stoull(m[1]);
    w.out += std::stoull(m[2]);
  }
  return w;
}

Wire wire_since(const velmio::testing::Dovecot& d, std::size_t offset) {
  const fs::path log_file = d.dir() / "dovecot.log";
  const auto until = std::chrono::steady_clock::now() + kWireDeadline;
  for (;;) {
    Wire w = wire_once(log_file, offset);
    if (w.signed_in > 0 && w.ended >= w.signed_in) return w;
    if (std::chrono::steady_clock::now() >= until) {
      w.problem = "Dovecot logged the end of " + std::to_string(w.ended) + " of the " + std::to_string(w.signed_in) +
                  " connections signed in within " + std::to_string(kWireDeadline.count()) +
                  " s: no wire figures for this run";
      return w;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Where the next run's lines start in Dovecot's log.
std::size_t log_offset(const velmio::testing::Dovecot& d) {
  std::error_code ec;
  const auto size = fs::file_size(d.dir() / "dovecot.log", ec);
  return ec ? 0 : static_cast<std::size_t>(size);
}

void take_wire(Outcome& o, const Wire& w) {
  o.bytes_in = w.in;
  o.bytes_out = w.out;
  if (!w.problem.empty() && o.problem.empty()) o.problem = w.problem;
}

// ---------------------------------------------------------------- the corpus and what was stored

// The Message-IDs of the corpus's messages (without the brackets), read from their files.
std::multiset<std::string> corpus_message_ids(const fs::path& corpus) {
  std::multiset<std::string> ids;
  for (const auto& file : velmio::bench::maildir_files(corpus)) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line) && !line.empty() && line != "\r") {
      if (line.size() < 11 || ::strncasecmp(line.c_str(), "Message-ID:", 11) != 0) continue;
      const auto open = line.find('<'), close = line.find('>', open);
      if (open != std::string::npos && close != std::string::npos) ids.insert(line.substr(open + 1, close - open - 1));
      break;
    }
  }
  return ids;
}

// How stored Message-IDs differ from the corpus's: empty when they are the same.
std::string id_differences(const std::multiset<std::string>& corpus, const std::multiset<std::string>& stored) {
  std::vector<std::string> missing, extra;
  std::set_difference(corpus.begin(), corpus.end(), stored.begin(), stored.end(), std::back_inserter(missing));
  std::set_difference(stored.begin(), stored.end(), corpus.begin(), corpus.end(), std::back_inserter(extra));
  std::string out;
  if (!missing.empty())
    out += std::to_string(missing.size()) + " of the corpus's Message-IDs are not stored (first <" + missing[0] + ">)";
  if (!extra.empty())
    out += (out.empty() ? "" : "; ") + std::to_string(extra.size()) +
           " stored Message-IDs are not the corpus's or are stored twice (first <" + extra[0] + ">)";
  return out;
}

// Reads back what our sync stored, on a read-only connection of its own to the file (the sync's
// processes have ended): every message, those whose body holds text, and their Message-IDs.
// Sets o.messages, o.bodies and o.check; a store that can't be read is o.problem.
void read_back_ours(const fs::path& db_file, const std::multiset<std::string>& corpus_ids, Outcome& o) {
  auto key = velmio::host::folder_secrets(db_file.parent_path())->get(velmio::store::kKeySecret);
  if (!key || !key->has_value()) {
    o.problem = "read back: the store's key is not in the keyring";
    return;
  }
  auto conn = velmio::db::Connection::open(db_file.string(), velmio::db::OpenMode::ReadOnly);
  std::optional<velmio::CoreError> failed;
  if (!conn) failed = conn.error();
  else if (auto unlocked = velmio::store::unlock(*conn, **key); !unlocked) failed = unlocked.error();
  OPENSSL_cleanse((*key)->data(), (*key)->size());
  if (failed) {
    o.problem = "read back: " + failed->message();
    return;
  }
  std::multiset<std::string> ids;
  std::uint64_t messages = 0, bodies = 0;
  auto st = conn->prepare(
      "SELECT m.rfc_id, EXISTS (SELECT 1 FROM bodies b WHERE b.message_id = m.id AND "
      "(length(COALESCE(b.text, '')) > 0 OR length(COALESCE(b.html, '')) > 0)) FROM messages m");
  if (!st) {
    o.problem = "read back: " + st.error().message();
    return;
  }
  auto read = st->each([&](velmio::db::Row& r) {
    ++messages;
    if (r.flag(1)) ++bodies;
    std::string id = r.opt_text(0).value_or("");
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    ids.insert(std::move(id));
  });
  if (!read) {
    o.problem = "read back: " + read.error().message();
    return;
  }
  o.messages = messages;
  o.bodies = bodies;
  const std::uint64_t n = corpus_ids.size();
  if (messages != n || bodies != n)
    o.check = "the store holds " + std::to_string(messages) + " messages, " + std::to_string(bodies) +
              " of them with a body, of the corpus's " + std::to_string(n);
  const std::string ids_differ = id_differences(corpus_ids, ids);
  if (!ids_differ.empty()) o.check += (o.check.empty() ? "" : "; ") + ids_differ;
}

// Prints, at once and unmissably, a run whose stored mail is not the corpus.
void shout_if_not_the_corpus(const char* side, int round, const Outcome& o, std::uint64_t corpus_size) {
  std::string why = o.check;
  if (why.empty() && o.messages != corpus_size)
    why = "stored " + std::to_string(o.messages) + " messages of the corpus's " + std::to_string(corpus_size);
  if (why.empty()) return;
  std::printf("\n  !!!!!!!! STORED CHECK FAILED: %s, round %d: %s\n  !!!!!!!! (read back from what it wrote; the run "
              "fails)\n\n",
              side, round, why.c_str());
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

// The figures of a peer that does its work in one process run.
Outcome one_pass(const Measured& m) {
  Outcome o;
  o.wall = m.wall;
  o.cpu = m.cpu;
  o.helpers_cpu = m.helpers_cpu;
  o.peak_rss_kb = m.peak_rss_kb;
  o.passes = 1;
  return o;
}

Outcome run_mbsync(const velmio::testing::Dovecot& d, const fs::path& work, const fs::path& config, const fs::path& near) {
  std::error_code ec;
  fs::remove_all(near, ec);
  fs::create_directories(near);
  const std::size_t offset = log_offset(d);
  const Measured m = velmio::bench::run_measured({"mbsync", "-c", config.string(), "-a", "-q"}, (work / "mbsync.err").string());
  Outcome o = one_pass(m);
  if (m.exit_code != 0) o.problem = "mbsync exited with " + std::to_string(m.exit_code) + ": " + read_file(work / "mbsync.err");
  count_maildir_tree(near, o);
  take_wire(o, wire_since(d, offset));
  return o;
}

// ---------------------------------------------------------------- B, then: notmuch new

// The notmuch configuration: a database of its own (outside the Maildir), the Maildir mbsync
// wrote as its mail root, notmuch's defaults otherwise; mbsync's state files are not mail.
std::string notmuch_config(const fs::path& database, const fs::path& mail_root) {
  std::ostringstream c;
  c << "[database]\npath=" << database.string() << "\nmail_root=" << mail_root.string() << "\n"
    << "[user]\nname=Bench\nprimary_email=bench@velmio-bench.example\n"
    << "[new]\ntags=inbox;unread;\nignore=.mbsyncstate;.mbsyncstate.journal;.mbsyncstate.new;.mbsyncstate.lock;.uidvalidity\n"
    << "[maildir]\nsynchronize_flags=true\n";
  return c.str();
}

// Indexes the Maildir mbsync just wrote into a fresh database; stored: the messages notmuch then
// counts (counted untimed), and the database's size.
Outcome run_notmuch(const fs::path& work, const fs::path& config, const fs::path& database) {
  std::error_code ec;
  fs::remove_all(database, ec);
  fs::create_directories(database);
  const fs::path err = work / "notmuch.err";
  const Measured m = velmio::bench::run_measured({"notmuch", "--config=" + config.string(), "new", "--quiet"}, err.string());
  Outcome o = one_pass(m);
  if (m.exit_code != 0) {
    o.problem = "notmuch new exited with " + std::to_string(m.exit_code) + ": " + read_file(err);
    return o;
  }
  const Measured count = velmio::bench::run_measured({"notmuch", "--config=" + config.string(), "count", "--", "*"});
  o.messages = o.bodies = std::strtoull(count.out.c_str(), nullptr, 10);
  for (auto it = fs::recursive_directory_iterator(database, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec)) o.stored_bytes += it->file_size(ec);
  }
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
                 const std::string& password, const std::multiset<std::string>& corpus_ids, bool& pending) {
  Outcome o;
  const fs::path data = work / "velmio-data";
  std::error_code ec;
  fs::remove_all(data, ec);
  fs::create_directories(data);
  const fs::path err = work / "velmio-call.err";
  const std::size_t offset = log_offset(d);
  const auto add = [&](const Call& c) {
    o.wall += c.m.wall;
    o.cpu += c.m.cpu;
    o.helpers_cpu += c.m.helpers_cpu;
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
    o.reported += fresh;
    if (!a.value("errors", nlohmann::json::array()).empty() && o.problem.empty()) o.problem = a["errors"].dump();
    if (!a.value("more_to_download", false) && fresh == 0 && bodies == 0) break;
  }
  for (const auto& e : fs::directory_iterator(data, ec))
    if (e.is_regular_file() && e.path().filename().string().starts_with("mail.db")) o.stored_bytes += e.file_size();
  take_wire(o, wire_since(d, offset));
  read_back_ours(data / "mail.db", corpus_ids, o);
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
  const std::size_t offset = log_offset(d);
  rusage before{}, after{};
  ::getrusage(RUSAGE_THREAD, &before);  // the client runs on this thread alone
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
  ::getrusage(RUSAGE_THREAD, &after);
  const auto secs = [](const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  o.cpu = secs(after) - secs(before);
  o.passes = 1;
  take_wire(o, wire_since(d, offset));
  return o;
}

// ---------------------------------------------------------------- report

void print_run(const char* side, int round, const Outcome& o) {
  char peak[32] = "    n/a";  // the raw client runs inside this program
  if (o.peak_rss_kb > 0) std::snprintf(peak, sizeof peak, "%7.1f", static_cast<double>(o.peak_rss_kb) / 1024.0);
  char helpers[96] = "";
  if (o.helpers_cpu > 0) std::snprintf(helpers, sizeof helpers, "  (helpers it started: cpu %.3f s, not counted)", o.helpers_cpu);
  char reported[64] = "";
  if (o.reported != o.messages && o.reported > 0)
    std::snprintf(reported, sizeof reported, " (its answers said %llu)", static_cast<unsigned long long>(o.reported));
  std::printf("  %-14s round %-2d wall %7.2f s  cpu %7.2f s  peak %s MB  in %9.1f KB  out %9.1f MB  "
              "stored %6llu messages%s %6llu bodies %8.1f MB  passes %d%s%s%s\n",
              side, round, o.wall, o.cpu, peak, static_cast<double>(o.bytes_in) / 1024.0,
              static_cast<double>(o.bytes_out) / 1e6, static_cast<unsigned long long>(o.messages), reported,
              static_cast<unsigned long long>(o.bodies), static_cast<double>(o.stored_bytes) / 1e6, o.passes, helpers,
              o.problem.empty() ? "" : "  PROBLEM: ", o.problem.substr(0, 300).c_str());
}

// CPU per message stored, in milliseconds; 0 when nothing was stored.
double cpu_per_message_ms(const Outcome& o) {
  return o.messages > 0 ? o.cpu * 1000.0 / static_cast<double>(o.messages) : 0;
}

// The medians of one side, also as a "curve:" line for scripts/bench.
void print_summary(const char* side, const std::vector<Outcome>& runs) {
  if (runs.empty()) return;
  std::vector<double> wall, cpu, per_message, rss, out, passes;
  for (const auto& o : runs) {
    wall.push_back(o.wall);
    cpu.push_back(o.cpu);
    per_message.push_back(cpu_per_message_ms(o));
    rss.push_back(static_cast<double>(o.peak_rss_kb) / 1024.0);
    out.push_back(static_cast<double>(o.bytes_out) / 1e6);
    passes.push_back(o.passes);
  }
  const auto spread = velmio::bench::spread_of;
  const Spread w = spread(wall), c = spread(cpu), pm = spread(per_message), r = spread(rss), b = spread(out),
               p = spread(passes);
  const auto messages = static_cast<unsigned long long>(runs.back().messages);
  char peak[32] = "    n/a";  // the raw client runs inside this program
  if (r.median > 0) std::snprintf(peak, sizeof peak, "%7.1f", r.median);
  std::printf("  %-14s wall %7.2f s (%.2f-%.2f)  cpu %7.2f s (%.2f-%.2f)  cpu/message %6.3f ms  peak %s MB  "
              "server sent %8.1f MB  stored %llu messages, %llu bodies  passes %.0f\n",
              side, w.median, w.min, w.max, c.median, c.min, c.max, pm.median, peak, b.median, messages,
              static_cast<unsigned long long>(runs.back().bodies), p.median);
  std::string key = side;  // one word for the key=value line
  std::replace(key.begin(), key.end(), ' ', '_');
  std::printf("curve: side=%s messages=%llu wall=%.3f cpu=%.3f cpu_per_message_ms=%.4f peak_mb=%.1f passes=%.0f\n",
              key.c_str(), messages, w.median, c.median, pm.median, r.median, p.median);
}

// Median (min-max) of a / b over the rounds, as one summary line and one "curve:" line.
void print_ratio(const char* name, const char* what, const std::vector<Outcome>& a, const std::vector<Outcome>& b,
                 double Outcome::*field, const char* target) {
  std::vector<double> r;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (b[i].*field > 0) r.push_back(a[i].*field / (b[i].*field));
  if (r.empty()) return;
  const Spread s = velmio::bench::spread_of(r);
  std::printf("  ratio %-22s (%s, per round): median %.2f (%.2f-%.2f)%s%s\n", name, what, s.median, s.min, s.max,
              *target ? "; target " : "", target);
  std::string key = name;  // one word for the key=value line
  std::replace(key.begin(), key.end(), ' ', '_');
  std::printf("curve: ratio=%s %s=%.3f\n", key.c_str(), what, s.median);
}

// What the store our side wrote says about its durability, read back at run time: the journal
// mode recorded in the file, and the synchronous level the store's code sets on its connections
// (a per-connection setting, so it is read on connections opened by this build's store code).
std::string our_durability(const fs::path& data, bool own_build) {
  const fs::path db = data / "mail.db";
  auto opened = velmio::Store::open_protected(db, *velmio::host::folder_secrets(data));
  if (!opened) return "ours: could not open the store it wrote (" + opened.error().message() + ")";
  static constexpr const char* kLevels[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
  const auto read = [](velmio::db::Connection& c) {
    auto journal = c.scalar<std::string>("PRAGMA journal_mode");
    auto sync = c.scalar<std::int64_t>("PRAGMA synchronous");
    std::string out = "journal_mode=" + (journal ? *journal : std::string("?")) + " synchronous=";
    if (sync && *sync >= 0 && *sync <= 3) out += kLevels[*sync];
    else out += sync ? std::to_string(*sync) : std::string("?");
    return out;
  };
  std::string text = "ours (read back from the store it wrote): writer " + read(*opened->store.db());
  if (opened->store.reader_count() > 0) text += ", readers " + read(*opened->store.reading_db());
  if (!own_build) text += " (as this build's store code sets them; --velmio-call names another build)";
  // The connections wait for the disk by default; the store relaxes that per transaction, and only
  // for what the server can give again.
  const velmio::sync::Limits limits;
  text += "; mail the server can give again (headers up to " + std::to_string(limits.header_chunk) +
          " a commit, bodies up to " + std::to_string(limits.backfill_batch_messages) +
          ", verdicts, tab sorts, the word model's training, twin copies) commits with synchronous=NORMAL, everything "
          "else waits for the disk";
  return text;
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
    const auto made = velmio::bench::make_work_dir(fs::temp_directory_path(), "velmio-bench-sync");
    if (!made) die("mkdtemp");
    work = *made;
  }
  fs::create_directories(work);

  std::printf("== sync: Velmio's full account sync vs mbsync (and mbsync + notmuch new), over a local Dovecot ==\n");
  velmio::bench::print_build_facts();
  const velmio::bench::Load load_at_start = velmio::bench::load_now();
  {
    auto mem = velmio::Store::open_in_memory();
    std::optional<std::string> cipher;
    if (mem) {
      auto v = mem->db()->scalar<std::string>("PRAGMA cipher_version");
      if (v) cipher = *v;
    }
    std::printf("dovecot: %s; isync: %s; %s; SQLCipher: %s\n", velmio::bench::first_line_of("dovecot --version").c_str(),
                velmio::bench::first_line_of("mbsync --version").c_str(),
                velmio::bench::first_line_of("notmuch --version").c_str(), cipher ? cipher->c_str() : "unknown");
  }

  if (corpus.empty()) {
    corpus = work / "corpus";
    const auto r = velmio::bench::write_corpus(corpus, {.messages = messages});
    if (!r.error.empty()) die(r.error);
    std::printf("corpus: %s\n", velmio::bench::describe(r.summary).c_str());
  } else {
    std::printf("corpus: %zu messages in %s\n", velmio::bench::maildir_files(corpus).size(), corpus.c_str());
  }

  // What every side must end up with: the corpus's messages, named by their Message-IDs.
  const std::multiset<std::string> corpus_ids = corpus_message_ids(corpus);
  const auto corpus_size = static_cast<std::uint64_t>(velmio::bench::maildir_files(corpus).size());
  if (corpus_ids.size() != corpus_size) die("the corpus has messages without a Message-ID");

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
  const fs::path nm_config = work / "notmuch-config", nm_database = work / "notmuch-db";
  const std::string nm_text = notmuch_config(nm_database, near);
  std::ofstream(nm_config) << nm_text;
  std::printf("notmuch configuration (a fresh database each round, after mbsync, over the Maildir it wrote):\n%s",
              nm_text.c_str());

  // Warm-up: Dovecot builds its index and the cache fields each client asks for.
  bool pending = false;
  std::printf("\nwarm-up (not counted):\n");
  // Each run printed, and shouted about at once when what it stored is not the corpus.
  const auto show = [&](const char* side, int round, const Outcome& o) {
    print_run(side, round, o);
    shout_if_not_the_corpus(side, round, o, corpus_size);
  };
  std::vector<Outcome> warm_ups;
  warm_ups.push_back(run_raw(dovecot, password));
  show("raw", 0, warm_ups.back());
  // VELMIO_BENCH_OURS_ONLY=1 leaves out mbsync and notmuch: a before/after of our own builds.
  const bool ours_only = std::getenv("VELMIO_BENCH_OURS_ONLY") != nullptr;
  if (!ours_only) {
    warm_ups.push_back(run_mbsync(dovecot, work, config, near));
    show("mbsync", 0, warm_ups.back());
    warm_ups.push_back(run_notmuch(work, nm_config, nm_database));
    show("notmuch new", 0, warm_ups.back());
  }
  warm_ups.push_back(run_ours(dovecot, exe, work, password, corpus_ids, pending));
  if (!pending) show("ours", 0, warm_ups.back());
  else warm_ups.pop_back();
  if (pending)
    std::printf("  ours: PENDING: this build's engine has no add_account/sync_account command yet; "
                "only mbsync, notmuch and the raw fetch are measured\n");
  // Read back from what the warm-up wrote, so the line says what the code did rather than what
  // it was once meant to do.
  std::printf("\ndurability: mbsync fsyncs each message (FSync yes, its default); notmuch new commits its\n"
              "Xapian database with its defaults; %s.\n",
              pending ? "ours: nothing written" : our_durability(work / "velmio-data", exe == VELMIO_CALL_PATH).c_str());

  std::vector<Outcome> ours, theirs, indexed, theirs_indexed, raws;
  std::printf("\nmeasured rounds (A = ours, B = mbsync then notmuch new, alternating; C = raw FETCH):\n");
  for (int round = 1; round <= rounds; ++round) {
    if (!pending) {
      ours.push_back(run_ours(dovecot, exe, work, password, corpus_ids, pending));
      show("ours", round, ours.back());
    }
    if (!ours_only) {
      theirs.push_back(run_mbsync(dovecot, work, config, near));
      show("mbsync", round, theirs.back());
      indexed.push_back(run_notmuch(work, nm_config, nm_database));
      show("notmuch new", round, indexed.back());
      theirs_indexed.push_back(then(theirs.back(), indexed.back()));
      theirs_indexed.back().messages = indexed.back().messages;  // searchable once notmuch has them
      theirs_indexed.back().bodies = indexed.back().bodies;
    }
    raws.push_back(run_raw(dovecot, password));
    show("raw", round, raws.back());
  }
  const velmio::bench::Load load_at_end = velmio::bench::load_now();

  std::printf("\nsummary, median (min-max) over %d rounds:\n", rounds);
  if (pending) std::printf("  ours           PENDING (no account sync in this build)\n");
  print_summary("ours", ours);
  print_summary("mbsync", theirs);
  print_summary("notmuch new", indexed);
  print_summary("mbsync+notmuch", theirs_indexed);
  print_summary("raw", raws);
  print_ratio("ours/mbsync", "wall", ours, theirs, &Outcome::wall, "<= 1, then 0.5");
  print_ratio("ours/mbsync", "cpu", ours, theirs, &Outcome::cpu, "");
  print_ratio("ours/notmuch new", "cpu", ours, indexed, &Outcome::cpu, "<= 1");
  print_ratio("ours/(mbsync+notmuch)", "wall", ours, theirs_indexed, &Outcome::wall, "");
  print_ratio("ours/(mbsync+notmuch)", "cpu", ours, theirs_indexed, &Outcome::cpu, "");
  print_ratio("ours/raw FETCH", "wall", ours, raws, &Outcome::wall, "<= 20");
  std::printf("  machine while measuring: at start %s; at end %s\n", velmio::bench::describe(load_at_start).c_str(),
              velmio::bench::describe(load_at_end).c_str());
  std::printf("curve: load_start=%.2f load_end=%.2f cores=%ld\n", load_at_start.one, load_at_end.one, load_at_end.cores);

  // A side that failed, or did not end up with exactly the corpus (read back from what it
  // wrote), fails the run (the smoke test relies on this); timings are never judged here.
  int failed = 0;
  const auto judge = [&](const char* side, const std::vector<Outcome>& runs) {
    for (const auto& o : runs) {
      if (o.problem.empty() && o.check.empty() && o.messages == corpus_size) continue;
      std::printf("FAILED: %s stored %llu of %llu messages%s%s%s%s\n", side, static_cast<unsigned long long>(o.messages),
                  static_cast<unsigned long long>(corpus_size), o.check.empty() ? "" : ": ", o.check.c_str(),
                  o.problem.empty() ? "" : "; problem: ", o.problem.c_str());
      failed = 1;
      return;
    }
  };
  judge("warm-up", warm_ups);
  judge("ours", ours);
  judge("mbsync", theirs);
  judge("notmuch new", indexed);
  judge("raw", raws);

  if (own_work) {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  velmio::testing::leave_keyring_session(kMarker);
  return failed;
}
