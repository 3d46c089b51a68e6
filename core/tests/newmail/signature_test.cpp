// Our own DKIM check end to end: messages signed at test time by the DKIM tools' signer, served
// by a throw-away Dovecot, keys answered by dnsmasq on 127.0.0.1, verified by the real signature
// checker (velmio-dkim, a child process), and the spam pass judging them; and checkers that crash,
// hang or talk nonsense, which leave the verdict to the other checks.
#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "classify/dkim.h"
#include "imap/connection.h"
#include "newmail/filters.h"
#include "newmail/pipeline.h"
#include "newmail/signature.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "support/dovecot_suite.h"
#include "support/imap_account.h"
#include "support/peer_process.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::ok;
using testing::sql;
using testing::sql_value;

constexpr const char* kWon = "you have won the lottery";  // 40 points of wording

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Keys {
  testing::TempDir dir{"velmio-dkim"};
  std::unique_ptr<testing::PeerProcess> dnsmasq;
  std::string dns;
};
Keys* keys = nullptr;

// A message from sender@test.example with the wording above; Message-ID by number.
std::string message(int n, const std::string& from = "sender@test.example") {
  return "Date: Thu, 17 Dec 2026 10:00:0" + std::to_string(n) + " +0000\nFrom: " + from +
         "\nTo: me@example.test\nSubject: Note " + std::to_string(n) + "\nMessage-ID: <" + std::to_string(n) +
         "@test.example>\n\n" + kWon + "\nSee you.\n";
}

// The message signed by the DKIM tools' signer for `domain` with the suite's key.
std::string signed_by(const std::string& domain, const std::string& text, const std::string& selector = "sel") {
  const auto in = keys->dir.path() / "in.eml";
  const auto out = keys->dir.path() / "out.eml";
  testing::write_file(in, text);
  const std::string command = "/usr/sbin/opendkim-testmsg -d " + domain + " -s " + selector + " -k " +
                              (keys->dir.path() / "sel.private").string() + " < " + in.string() + " > " + out.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_all(out);
}

// A stand-in checker: a shell script of the given body.
std::string checker(const std::string& name, const std::string& body) {
  const auto path = keys->dir.path() / name;
  testing::write_file(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

class SignatureCheck : public testing::DovecotSuite<SignatureCheck> {
 public:
  static constexpr int kUsers = 5;

 protected:
  static void SetUpTestSuite() {
    testing::DovecotSuite<SignatureCheck>::SetUpTestSuite();
    keys = new Keys;
    const std::string dir = keys->dir.path().string();
    ASSERT_EQ(std::system(("/usr/sbin/opendkim-genkey -b 1024 -d test.example -s sel -D " + dir).c_str()), 0);
    // The record file quotes its text in pieces: joined, they are the TXT record.
    const std::string zone = read_all(keys->dir.path() / "sel.txt");
    std::string record;
    for (std::size_t at = zone.find('"'); at != std::string::npos; at = zone.find('"', at + 1)) {
      const std::size_t end = zone.find('"', at + 1);
      record += zone.substr(at + 1, end - at - 1);
      at = end;
    }
    ASSERT_NE(record.find("p="), std::string::npos) << zone;
    // The signer signs with rsa-sha1, which a key limited to sha256 would refuse.
    if (const auto h = record.find("h=sha256; "); h != std::string::npos) record.erase(h, 10);
    const auto port = testing::free_port();
    keys->dns = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> argv{"/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
                                  "--no-hosts", "--no-resolv", "--listen-address=127.0.0.1", "--bind-interfaces",
                                  "--port=" + std::to_string(port), "--user=root", "--pid-file=",
                                  "--txt-record=sel._domainkey.test.example," + record,
                                  "--txt-record=sel._domainkey.other.example," + record};
    // The same key under seven more selectors, for a message signed seven times over.
    for (int i = 0; i < 7; ++i) argv.push_back("--txt-record=s" + std::to_string(i) + "._domainkey.test.example," + record);
    keys->dnsmasq = std::make_unique<testing::PeerProcess>(argv);
    // dnsmasq says nothing when ready: ask until it answers.
    for (int i = 0; i < 100 && !net::txt_records("sel._domainkey.test.example", {keys->dns, std::chrono::milliseconds(200)});
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(net::txt_records("sel._domainkey.test.example", {keys->dns, std::chrono::seconds(2)}));
  }
  static void TearDownTestSuite() {
    delete keys;
    keys = nullptr;
    testing::DovecotSuite<SignatureCheck>::TearDownTestSuite();
  }

  void SetUp() override {
    std::tie(user_, password_) = next_user();
    store_ = std::make_unique<Store>(testing::open_store());
    auto account = store::insert_account(*store_, user_ + "@example.test", "Me", "127.0.0.1", server_->imap_port(),
                                         Security::Plain, user_);
    ASSERT_TRUE(account) << account.error().message();
    account_ = *account;
    inbox_ = testing::add_folder(*store_, account_.id, "INBOX", "inbox");
  }

  // Delivers a message and stores its row as new mail waiting for its verdict.
  std::int64_t deliver(std::uint32_t uid, const std::string& text, std::int64_t size = 0,
                       const std::string& from = "sender@test.example") {
    server_->add_message(user_, "INBOX", text);
    testing::MessageRow m;
    m.folder_id = inbox_;
    m.uid = uid;
    m.rfc_id = std::to_string(uid) + "@test.example";
    m.thread_id = "t" + std::to_string(uid);
    m.from_addr = from;
    m.from_name = "";
    m.subject = "Note";
    m.snippet = kWon;
    m.size = size ? size : static_cast<std::int64_t>(text.size());
    m.date = 1'700'000'000 + uid;
    const std::int64_t id = testing::add_message(*store_, m);
    sql(*store_, "UPDATE messages SET signals_done = 1, old_mail = 0 WHERE id = ?1", id);
    return id;
  }

  newmail::Context ctx(net::Dns dns, const std::string& program = VELMIO_DKIM_PROGRAM) {
    newmail::Context c{*store_, *pipeline_, gates_,
                       [this](std::int64_t) -> Result<ImapConnection> {
                         ++connections_;
                         return testing::connect_as(server_->account(user_, false), password_, false);
                       },
                       alert_sender_, listener_};
    c.dns = std::move(dns);
    c.signature_program = program;
    return c;
  }
  std::pair<std::int64_t, std::int64_t> verdict(std::int64_t id) {
    const auto key = sql_value<std::string>(*store_, "SELECT message_key FROM messages WHERE id = ?1", id);
    return {sql_value<std::int64_t>(*store_, "SELECT score FROM verdicts WHERE message_key = ?1", key),
            sql_value<std::int64_t>(*store_, "SELECT risk FROM verdicts WHERE message_key = ?1", key)};
  }
  MailToCheck mail_of(std::int64_t id, std::uint32_t uid) {
    MailToCheck m;
    m.id = id;
    m.uid = uid;
    m.folder_path = "INBOX";
    m.from_addr = "sender@test.example";
    return m;
  }

  std::string user_, password_;
  std::unique_ptr<Store> store_;
  Account account_;
  std::int64_t inbox_ = 0;
  std::shared_ptr<NewMailPipeline> pipeline_ = std::make_shared<NewMailPipeline>();
  newmail::InboxGates gates_;
  AlertSender alert_sender_;
  NewMailListener listener_;
  int connections_ = 0;
};

TEST_F(SignatureCheck, TheSendersSignatureDecidesBorderlineMail) {
  const std::string good = signed_by("test.example", message(1));
  std::string changed = signed_by("test.example", message(2));
  changed[changed.rfind("See you.")] = 'Z';  // one body byte after signing
  const auto passed = deliver(1, good);
  const auto tampered = deliver(2, changed);
  const auto unsigned_mail = deliver(3, message(3));
  const auto elsewhere = deliver(4, signed_by("other.example", message(4)));
  const auto huge = deliver(5, message(5), 6'000'000);

  ASSERT_EQ(ok(newmail::check_new_mail(ctx({keys->dns, std::chrono::seconds(4)}), account_)), 5u);
  EXPECT_EQ(verdict(passed), (std::pair<std::int64_t, std::int64_t>{25, 0}));
  EXPECT_EQ(verdict(tampered), (std::pair<std::int64_t, std::int64_t>{70, 2}));
  EXPECT_NE(sql_value<std::string>(*store_, "SELECT reasons_json FROM verdicts WHERE message_key = "
                                            "(SELECT message_key FROM messages WHERE id = ?1)", tampered)
                .find("Its signature doesn't match test.example."),
            std::string::npos);
  EXPECT_EQ(verdict(unsigned_mail), (std::pair<std::int64_t, std::int64_t>{40, 0}));
  EXPECT_EQ(verdict(elsewhere), (std::pair<std::int64_t, std::int64_t>{40, 0}));
  EXPECT_EQ(verdict(huge), (std::pair<std::int64_t, std::int64_t>{40, 0}));
  EXPECT_EQ(connections_, 4) << "the message above the body limit is never fetched";
}

TEST_F(SignatureCheck, WithoutItsKeyServerTheCheckSaysNoneWithinTheLimit) {
  const auto id = deliver(1, signed_by("test.example", message(1)));
  const net::Dns gone{"127.0.0.1:" + std::to_string(testing::free_port()), std::chrono::seconds(2)};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ok(newmail::check_signature(ctx(gone), account_, mail_of(id, 1))), "none");
  EXPECT_LT(std::chrono::steady_clock::now() - started, spam::kSignatureTimeLimit);
  // Reached, the same message passes.
  EXPECT_EQ(ok(newmail::check_signature(ctx({keys->dns, std::chrono::seconds(4)}), account_, mail_of(id, 1))), "pass");
}

// Only the sender's own domain is looked up, for at most five of its signatures: a message
// cannot send the check to any domain it likes, or make it spend its time on many signatures.
TEST_F(SignatureCheck, OnlyTheSendersOwnSignaturesAreLookedUp) {
  std::vector<std::string> asked;
  const spam::TxtLookup real = spam::txt_lookup({keys->dns, std::chrono::seconds(4)});
  const spam::TxtLookup recording = [&](const std::string& name, std::chrono::milliseconds left) {
    asked.push_back(name);
    return real(name, left);
  };
  EXPECT_EQ(spam::signature_verdict(signed_by("other.example", message(1)), "test.example", recording), "none");
  EXPECT_TRUE(asked.empty());

  std::string many = message(2);
  for (int i = 0; i < 7; ++i) many = signed_by("test.example", many, "s" + std::to_string(i));
  many[many.rfind("See you.")] = 'Z';
  EXPECT_EQ(spam::signature_verdict(many, "test.example", recording), "fail");
  EXPECT_EQ(asked.size(), spam::kMostSignatures);
  // A subdomain of the sender's signer counts as its own.
  asked.clear();
  EXPECT_EQ(spam::signature_verdict(signed_by("test.example", message(3)), "mail.test.example", recording), "pass");
  EXPECT_EQ(asked, std::vector<std::string>{"sel._domainkey.test.example"});
}

// A checker that crashes, exits badly, answers nonsense or is missing counts as "none": the
// borderline message keeps the other checks' score, the sync's problems get one line for it, and
// the rest of the pipeline runs (the next message is judged too).
TEST_F(SignatureCheck, ACheckerThatFailsLeavesTheVerdictToTheOtherChecks) {
  const struct {
    const char* name;
    std::string program;
  } cases[] = {
      {"crashes", checker("crashes", "cat >/dev/null; kill -SEGV $$")},
      {"exits badly", checker("exits-badly", "echo pass; exit 3")},
      {"talks nonsense", checker("nonsense", "cat >/dev/null; echo 'pass fail'")},
      {"answers too much", checker("too-much", "cat >/dev/null; yes pass | head -c 100000")},
      {"missing", (keys->dir.path() / "no-such-checker").string()},
  };
  std::uint32_t uid = 0;
  const auto deliver_signed = [&] {
    ++uid;
    return deliver(uid, signed_by("test.example", message(static_cast<int>(uid))));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto first = deliver_signed();
    const auto second = deliver_signed();
    SyncStats stats;
    const net::Dns dns{keys->dns, std::chrono::seconds(4)};
    ASSERT_TRUE(newmail::act_on_new_mail(ctx(dns, c.program), account_, stats, true));
    EXPECT_EQ(verdict(first), (std::pair<std::int64_t, std::int64_t>{40, 0}));
    EXPECT_EQ(verdict(second), (std::pair<std::int64_t, std::int64_t>{40, 0}));
    ASSERT_EQ(stats.errors.size(), 1u) << "one line for both failed checks";
    EXPECT_TRUE(stats.errors[0].starts_with("The signature check of new mail didn't run: ")) << stats.errors[0];
  }
}

// A checker that hangs is killed once the limit passes, with everything it started.
TEST_F(SignatureCheck, AHangingCheckerIsStoppedAtTheLimit) {
  const auto pid_file = keys->dir.path() / "sleeper.pid";
  const std::string program = checker("hangs", "sleep 60 & echo $! > " + pid_file.string() + "; wait");
  const auto started = std::chrono::steady_clock::now();
  const auto verdict = newmail::run_signature_check(program, "From: a@test.example\r\n\r\nx",
                                                    {"test.example", "", std::chrono::milliseconds(200)});
  ASSERT_FALSE(verdict);
  EXPECT_NE(verdict.error().message().find("took longer"), std::string::npos) << verdict.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // What the checker started is gone too (at most a zombie waiting for its new parent).
  const std::string sleeper = read_all(pid_file);
  ASSERT_FALSE(sleeper.empty());
  const std::string stat_path = "/proc/" + sleeper.substr(0, sleeper.find('\n')) + "/stat";
  const auto gone = [&] {
    const std::string stat = read_all(stat_path);
    return stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z";
  };
  // The kill is sent before the call returns; its delivery may take a moment.
  for (int i = 0; i < 100 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(gone()) << read_all(stat_path);
}

}  // namespace
}  // namespace velmio
