// The new-mail spam pass beside two well-known filters judging the same mail, in one run:
//
//   spam_pass_bench [--store N] [--judged N] [--no-others]
//
// A generated encrypted store (bench/store_generator.h, 20,000 messages by default); 400 older
// inbox messages become the training mail (200 spam, 200 good, worded from two small
// vocabularies), and the 1,000 newest inbox messages wait for their verdicts (one in five worded
// as spam), with no signature or AI step (no authentication result: the signature step answers
// "none" at once; no cloud AI). Ours: the spam pass (newmail::check_new_mail) until every waiting
// message is judged, the word model trained on the 400 first. Then the same 1,400 messages are
// written out as files and judged by:
//   bogofilter (trained with -s / -n on the 400 files, then -B over the 1,000 files, one process);
//   SpamAssassin's local rules through spamd on 127.0.0.1 and one spamc per message (-L, no user
//     configuration, one child, no Bayes training).
// Prints, per side, wall and CPU time per 1,000 messages and how many it called spam. CPU is
// each side's own: this process for ours, the tools' processes (spamd and its child included)
// for theirs. `uptime` before and after, since the machine is shared.
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/process.h"
#include "classify/word_model.h"
#include "newmail/filters.h"
#include "newmail/pipeline.h"
#include "store/accounts.h"
#include "store/spam.h"
#include "store_generator.h"

namespace {

namespace fs = std::filesystem;
using velmio::bench::GeneratedStore;
using Clock = std::chrono::steady_clock;

// spamd while it runs, detached: ended on every way out.
pid_t spamd_pid = 0;

[[noreturn]] void die(const std::string& what) {
  if (spamd_pid > 0) ::kill(spamd_pid, SIGTERM);
  std::fprintf(stderr, "spam_pass_bench: %s\n", what.c_str());
  std::exit(1);
}
template <typename R>
void must(const R& r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error().message());
}

// ---- the wording of the mail

const std::vector<std::string> kGood = {
    "Here are the notes from the meeting about the project.", "Can we move the review to Thursday afternoon?",
    "The budget draft is attached, comments welcome.",         "Thanks for the photos from the trip last weekend.",
    "Lunch tomorrow with the team at noon?",                   "I updated the schedule for the next release.",
    "Please have a look at the report before Monday.",         "The agenda for the board call is below.",
    "Our flight lands at six, see you at the station.",        "Could you send me the slides from your talk?",
    "The kids loved the museum, thank you again.",             "Quick question about the contract terms."};
const std::vector<std::string> kSpam = {"Congratulations, you have won the lottery, claim your prize now!",
                                        "Limited time offer: act now and save 90%.",
                                        "Double your income from home with this bitcoin investment.",
                                        "Cheap meds without prescription, order today.",
                                        "Your account is suspended, verify your account immediately.",
                                        "Unclaimed inheritance waiting: urgent reply needed.",
                                        "100% free, risk free, click here to get your free money.",
                                        "Wire transfer of $4,500,000 to your name pending.",
                                        "Lose 20 pounds in 10 days, guaranteed results or money back.",
                                        "Hot singles in your area want to meet you tonight."};

struct Lcg {
  std::uint64_t s = 42;
  std::uint32_t below(std::uint32_t n) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(s >> 33) % n;
  }
};

std::string wording(Lcg& rng, bool spam, std::int64_t id, std::string& subject) {
  const auto& lines = spam ? kSpam : kGood;
  subject = lines[rng.below(static_cast<std::uint32_t>(lines.size()))];
  subject = subject.substr(0, subject.find_first_of(",.:!?"));
  std::string text;
  const int count = 3 + static_cast<int>(rng.below(3));
  for (int i = 0; i < count; ++i) text += lines[rng.below(static_cast<std::uint32_t>(lines.size()))] + "\n";
  if (spam) text += "https://offer-" + std::to_string(id % 97) + ".example/claim?id=" + std::to_string(id) + "\n";
  return text;
}

// ---- measuring

struct Cost {
  double wall = 0;  // seconds
  double cpu = 0;   // seconds
  int spam = 0;
  int failed = 0;  // messages the filter gave no answer for
};

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }
double cpu_of(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return seconds_of(u.ru_utime) + seconds_of(u.ru_stime);
}

// The CPU seconds of a process and its live children, from /proc (spamd's preforked child).
double tree_cpu(pid_t root) {
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double total = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string f[16];
    for (auto& x : f) fields >> x;
    // After the name: state(0) ppid(1) ... utime(11) stime(12) cutime(13) cstime(14).
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid != root && std::stol(f[1]) != root) continue;
    total += (std::stod(f[11]) + std::stod(f[12]) + std::stod(f[13]) + std::stod(f[14])) / tick;
  }
  return total;
}

// Runs a program to its end: its exit code and standard output.
std::pair<int, std::string> run(const fs::path& program, std::vector<std::string> args, const std::string& input = {},
                                bool pipe_in = false) {
  velmio::process::Command c;
  c.program = program;
  c.args = std::move(args);
  c.input_pipe = pipe_in;
  auto child = velmio::process::Child::start(c);
  if (!child) die("could not start " + program.string());
  std::string out;
  const auto deadline = Clock::now() + std::chrono::minutes(10);
  child->pump(input, deadline, [&](std::string_view b) { out.append(b); }, [](std::string_view) {});
  auto ended = child->wait(deadline);
  if (!ended || !*ended || !(*ended)->code) die(program.string() + " did not end");
  return {*(*ended)->code, out};
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    die("no free port");
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string rfc_date(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

// The signature and AI steps do nothing: this measures the pass itself.
struct BenchPipeline : velmio::NewMailPipeline {
  velmio::Result<std::string> check_signature(const velmio::newmail::Context&, const velmio::Account&,
                                              const velmio::MailToCheck&) override {
    return std::string("none");
  }
  std::shared_ptr<const velmio::PaidAi> paid_ai(const velmio::newmail::Context&) override { return nullptr; }
};

void uptime() {
  std::ifstream in("/proc/loadavg");
  std::string load;
  std::getline(in, load);
  std::printf("load: %s\n", load.c_str());
}

void print(const char* side, const Cost& c, int judged) {
  const double per = 1000.0 / judged;
  std::printf("%-40s wall %9.1f ms  CPU %9.1f ms per 1,000   spam %d of %d, no answer %d\n", side,
              c.wall * per * 1000, c.cpu * per * 1000, c.spam, judged, c.failed);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
  std::int64_t size = 20'000;
  int judged = 1'000;
  bool others = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--store" && i + 1 < argc) size = std::atoll(argv[++i]);
    else if (a == "--judged" && i + 1 < argc) judged = std::atoi(argv[++i]);
    else if (a == "--no-others") others = false;
    else die("usage: spam_pass_bench [--store N] [--judged N] [--no-others]");
  }
  constexpr int kTrained = 400;
  uptime();
  GeneratedStore generated;
  velmio::bench::generate_store(generated, size);
  const velmio::Store& store = *generated.store;

  // The training mail (the oldest inbox messages) and the mail to judge (the newest).
  struct Row {
    std::int64_t id;
    bool spam;
  };
  std::vector<Row> training, waiting;
  {
    auto conn = store.db();
    must(conn->exec("UPDATE messages SET signals_done = 0"), "preparing the store");
    auto ids = [&](const char* order, int limit) {
      std::vector<std::int64_t> out;
      auto st = conn->prepare(std::string("SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id "
                                          "WHERE f.role = 'inbox' ORDER BY m.date ") + order + ", m.id LIMIT ?1");
      must(st, "listing the inbox");
      st->bind(1, limit);
      auto rows = st->all([](velmio::db::Row& r) { return r.i64(0); });
      must(rows, "listing the inbox");
      out = *rows;
      return out;
    };
    Lcg rng;
    for (const std::int64_t id : ids("ASC", kTrained)) training.push_back({id, training.size() % 2 == 0});
    for (const std::int64_t id : ids("DESC", judged)) waiting.push_back({id, rng.below(5) == 0});
    if (static_cast<int>(waiting.size()) != judged || static_cast<int>(training.size()) != kTrained)
      die("the store is too small");
    for (const auto* rows : {&training, &waiting}) {
      for (const Row& r : *rows) {
        std::string subject;
        const std::string text = wording(rng, r.spam, r.id, subject);
        must(conn->execute("UPDATE messages SET subject = ?2, auth = 'none' WHERE id = ?1", r.id, subject), "wording");
        must(conn->execute("INSERT OR REPLACE INTO bodies (message_id, text, html, attachments_json) "
                           "VALUES (?1, ?2, NULL, '[]')",
                           r.id, text),
             "wording");
      }
    }
    // Spam comes from strangers: a correspondent's mail is never called spam, whatever it says.
    for (const Row& r : waiting) {
      must(conn->execute("UPDATE messages SET signals_done = 1, old_mail = 0, "
                         "from_addr = CASE WHEN ?2 THEN 'offers' || ?1 || '@promo' || (?1 % 13) || '.example' "
                         "ELSE from_addr END WHERE id = ?1",
                         r.id, r.spam),
           "waiting");
    }
  }

  // Every message as a file, for the other filters.
  const fs::path files = generated.dir / "files";
  fs::create_directories(files);
  auto file_of = [&](std::int64_t id) { return files / (std::to_string(id) + ".eml"); };
  std::string train_subjects;
  {
    struct Stored {
      std::string from_name, from_addr, subject;
      std::int64_t date;
      std::string rfc_id, text, key;
    };
    for (const auto* rows : {&training, &waiting}) {
      for (const Row& r : *rows) {
        auto m = [&] {
          auto conn = store.db();
          auto st = conn->prepare(
              "SELECT m.from_name, m.from_addr, m.subject, m.date, COALESCE(m.rfc_id, m.id || '@bench.test'), "
              "b.text, m.message_key FROM messages m JOIN bodies b ON b.message_id = m.id WHERE m.id = ?1");
          must(st, "reading a message");
          st->bind(1, r.id);
          auto one = st->one([](velmio::db::Row& x) {
            return Stored{x.text(0), x.text(1), x.text(2), x.i64(3), x.text(4), x.text(5), x.text(6)};
          });
          must(one, "reading a message");
          return *one;
        }();
        std::ofstream out(file_of(r.id), std::ios::binary);
        out << "From: \"" << m.from_name << "\" <" << m.from_addr << ">\r\nTo: me@example.com\r\n"
            << "Subject: " << m.subject << "\r\nDate: " << rfc_date(m.date) << "\r\nMessage-ID: <" << m.rfc_id
            << ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
        std::string text = m.text;
        for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
        out << text;
        if (rows == &training)
          must(velmio::store::learn(store, m.key, velmio::spam::words_of(m.subject + " " + m.text), r.spam),
               "training");
      }
    }
  }

  // Ours: the spam pass over every account until nothing waits.
  Cost ours;
  {
    auto pipeline = std::make_shared<BenchPipeline>();
    velmio::newmail::InboxGates gates;
    velmio::AlertSender alerts;
    velmio::NewMailListener listener;
    const velmio::newmail::Context ctx{store, *pipeline, gates, {}, alerts, listener};
    std::vector<velmio::Account> accounts;
    for (int a = 1; a <= velmio::bench::kAccounts; ++a) {
      auto account = velmio::store::account(store, a);
      must(account, "reading an account");
      accounts.push_back(*account);
    }
    const double cpu = cpu_of(RUSAGE_SELF);
    const auto start = Clock::now();
    for (const auto& account : accounts) {
      for (;;) {
        auto n = velmio::newmail::check_new_mail(ctx, account);
        must(n, "the spam pass");
        if (*n == 0) break;
      }
    }
    ours.wall = std::chrono::duration<double>(Clock::now() - start).count();
    ours.cpu = cpu_of(RUSAGE_SELF) - cpu;
    const auto count = [&](const char* sql) {
      auto conn = store.db();
      auto st = conn->prepare(sql);
      must(st, "counting");
      auto n = st->scalar<std::int64_t>();
      must(n, "counting");
      return *n;
    };
    ours.spam = static_cast<int>(count("SELECT count(*) FROM verdicts WHERE risk = 2"));
    std::printf("ours: %lld of the %d marked with a warning (risk 1), %lld of the spam-worded %lld scored 35 or more\n",
                static_cast<long long>(count("SELECT count(*) FROM verdicts WHERE risk = 1")), judged,
                static_cast<long long>(count("SELECT count(*) FROM verdicts v JOIN messages m ON m.message_key = "
                                             "v.message_key WHERE m.from_addr LIKE 'offers%' AND v.score >= 35")),
                static_cast<long long>(count("SELECT count(*) FROM messages WHERE from_addr LIKE 'offers%'")));
    const std::int64_t all = count("SELECT count(*) FROM verdicts");
    if (all != judged) die("the pass judged " + std::to_string(all) + " messages");
  }
  print("ours: the spam pass (spam: risk 2)", ours, judged);
  if (!others) return 0;

  // bogofilter: trained on the 400 files, then one run over the 1,000.
  Cost bogo;
  {
    const fs::path db = generated.dir / "bogofilter";
    fs::create_directories(db);
    for (const Row& r : training)
      run("/usr/bin/bogofilter", {"-d", db.string(), r.spam ? "-s" : "-n", "-I", file_of(r.id).string()});
    std::vector<std::string> args{"-d", db.string(), "-t", "-B"};
    for (const Row& r : waiting) args.push_back(file_of(r.id).string());
    const double cpu = cpu_of(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    const auto [code, out] = run("/usr/bin/bogofilter", args);
    bogo.wall = std::chrono::duration<double>(Clock::now() - start).count();
    bogo.cpu = cpu_of(RUSAGE_CHILDREN) - cpu;
    std::istringstream lines(out);
    int answered = 0;
    for (std::string line; std::getline(lines, line);) {
      ++answered;
      // Terse: "S 0.999..." (or H, U) a line, in the order of the files.
      if (line.starts_with("S ")) ++bogo.spam;
    }
    if (answered != judged)
      die("bogofilter answered " + std::to_string(answered) + " lines (exit " + std::to_string(code) + ")");
  }
  print("bogofilter 1.2.5 (-B, one process)", bogo, judged);

  // SpamAssassin: spamd on loopback, one spamc per message.
  Cost sa;
  {
    const int port = free_port();
    velmio::process::Command c;
    c.program = "/usr/sbin/spamd";
    // Local rules only: no network tests and no DNS at all (some plugins ask it even under -L, and
    // wait out its time-out here), no Bayes (nothing trained it) and no learning while it
    // judges, which would write to a home folder the unprivileged user doesn't have. Its default
    // pool of children: with one child only, its parent stalled for minutes between messages.
    c.args = {"--listen=127.0.0.1:" + std::to_string(port), "-L", "-x", "-u", "nobody",
              "--cf=use_bayes 0", "--cf=bayes_auto_learn 0", "--cf=dns_available no",
              "--helper-home-dir=" + generated.dir.string(),
              "--syslog=" + (generated.dir / "spamd.log").string(),
              "--pidfile=" + (generated.dir / "spamd.pid").string()};
    // Its standard output and error go to the null device: a pipe nobody read filled up and
    // stopped it. Ended by its process id below.
    const auto spamd = velmio::process::start_detached(c);
    if (!spamd) die("could not start spamd");
    spamd_pid = *spamd;
    const std::vector<std::string> to = {"-d", "127.0.0.1", "-p", std::to_string(port)};
    bool ready = false;
    for (int i = 0; i < 240 && !ready; ++i) {
      auto ping = to;
      ping.push_back("-K");
      ready = run("/usr/bin/spamc", ping).first == 0;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (!ready) die("spamd did not answer");
    const double cpu = cpu_of(RUSAGE_CHILDREN) + tree_cpu(*spamd);
    const auto start = Clock::now();
    for (const Row& r : waiting) {
      std::ifstream in(file_of(r.id), std::ios::binary);
      std::ostringstream read;
      read << in.rdbuf();
      const std::string message = read.str();
      auto args = to;
      args.insert(args.end(), {"-c", "-x", "-t", "60"});
      const auto [code, out] = run("/usr/bin/spamc", args, message, true);
      if (code == 1) ++sa.spam;
      else if (code != 0) ++sa.failed;
    }
    sa.wall = std::chrono::duration<double>(Clock::now() - start).count();
    sa.cpu = cpu_of(RUSAGE_CHILDREN) + tree_cpu(*spamd) - cpu;
    ::kill(*spamd, SIGTERM);  // it ends its children itself
    spamd_pid = 0;
  }
  print("SpamAssassin 4.0.1 (spamd -L, spamc each)", sa, judged);
  uptime();
  return 0;
}
