// Sending once across programs on one data folder, against a throw-away Dovecot and the aiosmtpd
// peer. Other programs are separate processes (send_child) on the same store file as the test's
// own engine. Two tables: programs sending at once (ticks together, a tick beside the user's
// send), where every draft reaches the server once; and a program killed at each point of a
// send (before DATA, after DATA before its 250, after the 250 before the store marks the draft
// sent), after which the next tick sends what never left, marks sent what the server filed in
// Sent, and gives back with a notice what may have gone: the server has every message once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "sending/claims.h"
#include "services/host.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/store.h"
#include "support/dovecot_fixture.h"
#include "support/memory_secret_store.h"
#include "support/smtp_peer.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
using testing::sql_value;

constexpr const char* kPassword = testing::SmtpPeer::kPassword;

// A send_child process, started waiting for its password line.
class Child {
 public:
  Child(const fs::path& data_dir, std::int64_t account_id, const std::string& command, const Json& args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    const std::string account = std::to_string(account_id);
    const std::string text = args.dump();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl(SEND_CHILD, SEND_CHILD, data_dir.c_str(), account.c_str(), command.c_str(), text.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Child() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0 && !reaped_) kill();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void go() {
    const std::string line = std::string(kPassword) + "\n";
    EXPECT_EQ(::write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(to_);
    to_ = -1;
  }
  // Its answer line, once it has ended.
  Json answer() {
    std::string said;
    char buf[512];
    for (ssize_t got; (got = ::read(from_, buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(got));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed (see its standard error)";
    return Json::parse(said, nullptr, false);
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool reaped_ = false;
};

class SendOnce : public testing::SmtpSuite<SendOnce> {
 public:
  static constexpr int kUsers = 20;
  static constexpr const char* kUserPrefix = "once";

 protected:
  // A fresh data folder, this test's engine on its store file, and the user's account sending
  // through the given listener of the peer.
  void start(const char* listener) {
    user_ = next_user();
    engine_.reset();
    data_.reset();
    data_.emplace("velmio-once");
    auto opened = Store::open(data_->path() / "mail.db");
    ASSERT_TRUE(opened) << opened.error().message();
    Host host;
    host.data_dir = data_->path();
    engine_ = std::make_unique<Engine>(std::move(*opened), std::make_shared<testing::MemorySecretStore>(),
                                       std::move(host), sync::Limits{});
    engine_->with_sent_copy_pause_for_testing(std::chrono::milliseconds(50));
    auto added = engine_->call("add_account", Json{{"email", user_ + "@example.test"}, {"display_name", "Sam"},
                                                   {"imap_host", "127.0.0.1"}, {"imap_port", server_->imap_port()},
                                                   {"security", "plain"}, {"username", user_}, {"password", kPassword}});
    ASSERT_TRUE(added) << added.error().message();
    account_ = added->at("id");
    ASSERT_TRUE(store::set_smtp(store(), account_, "127.0.0.1", peer_->port(listener), SmtpSecurity::Plain));
  }
  const Store& store() { return engine_->store(); }

  // A saved draft to `to` with this subject, due now when `due`.
  std::int64_t draft(const std::string& subject, const std::string& to, bool due) {
    auto made = engine_->call("draft_new", Json{{"account_id", account_}, {"mode", "new"}});
    EXPECT_TRUE(made) << made.error().message();
    const std::int64_t id = made->at("id");
    auto saved = engine_->call("draft_save", Json{{"id", id}, {"account_id", account_}, {"subject", subject},
                                                  {"text", "Hello."},
                                                  {"to", Json::array({Json{{"name", ""}, {"address", to}}})}});
    EXPECT_TRUE(saved) << saved.error().message();
    if (due) {
      EXPECT_TRUE(store::set_send_at(store(), id, engine_->unix_now() - 5, std::nullopt));
    }
    return id;
  }
  // How many messages with this subject the peer has taken.
  int delivered(const std::string& subject) {
    int n = 0;
    for (const auto& m : peer_->delivered()) {
      if (m.value("data", "").find("Subject: " + subject + "\r\n") != std::string::npos) ++n;
    }
    return n;
  }
  Json tick() {
    auto done = engine_->call("due_tick", Json{{"quiet_now", true}});
    EXPECT_TRUE(done) << done.error().message();
    return done ? *done : Json{};
  }
  // Waits until the peer holds its answer at `stage` ("rcpt", "data", "quit").
  bool peer_holds(const std::string& stage) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (fs::exists(peer_->dir / "mail" / ("holding-" + stage))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::optional<store::DraftClaim> claim(std::int64_t id) { return store::draft_claim(store(), id).value(); }
  bool draft_left(std::int64_t id) {
    return sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM drafts WHERE id = ?1", id) == 1;
  }

  std::string user_;
  std::optional<testing::TempDir> data_;
  std::unique_ptr<Engine> engine_;
  std::int64_t account_ = 0;
};

// Programs that send at once: the peer answers each RCPT after a second, so every program is
// inside a send when the others start theirs. Each draft reaches the server once, and the
// answers add up to one send per draft.
TEST_F(SendOnce, ProgramsSendingAtOnceSendEachDraftOnce) {
  struct Row {
    const char* name;
    int drafts;
    std::vector<const char*> commands;  // one program each: "due_tick", or "send_draft" of the first draft
  };
  const Row rows[] = {
      {"two ticks, one draft", 1, {"due_tick", "due_tick"}},
      {"three ticks, three drafts", 3, {"due_tick", "due_tick", "due_tick"}},
      {"a tick and the user's send of its draft", 1, {"due_tick", "send_draft"}},
      {"two sends of one draft", 1, {"send_draft", "send_draft"}},
  };
  start("plain");
  int row_number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    peer_->clear();
    std::vector<std::int64_t> ids;
    std::vector<std::string> subjects;
    for (int i = 0; i < row.drafts; ++i) {
      subjects.push_back("Row " + std::to_string(row_number) + " draft " + std::to_string(i));
      ids.push_back(draft(subjects.back(), "slow@example.org", true));
    }
    ++row_number;
    std::vector<std::unique_ptr<Child>> children;
    for (const char* command : row.commands) {
      const Json args = std::string_view(command) == "due_tick" ? Json{{"quiet_now", true}} : Json{{"id", ids.front()}};
      children.push_back(std::make_unique<Child>(data_->path(), account_, command, args));
    }
    for (auto& c : children) c->go();
    std::int64_t sent = 0;
    for (auto& c : children) {
      const Json a = c->answer();
      if (a.contains("sent") && a["sent"].is_number()) {
        sent += a["sent"].get<std::int64_t>();
      } else if (a.value("sent", false)) {
        ++sent;
      } else if (a.contains("code")) {
        EXPECT_EQ(a["code"], "already_sending") << a.dump();
      }
      if (a.contains("failed")) {
        EXPECT_EQ(a["failed"], Json::array()) << a.dump();
      }
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(delivered(subjects[i]), 1) << subjects[i];
      EXPECT_FALSE(draft_left(ids[i])) << "sent and cleared away";
    }
    EXPECT_EQ(sent, row.drafts) << "answers";
  }
}

// A program killed at each point of a send. The next tick (the test's engine, another program)
// finds the claim it left: before DATA nothing left, so a scheduled draft goes now and a draft the
// user was sending waits for the user; after DATA the server may have it, so Sent is looked in:
// the filing listener has the copy there and the draft counts as sent; the plain one has none,
// and the draft goes back to Drafts with the notice. The peer holds every message once.
TEST_F(SendOnce, AProgramKilledWhileSendingLeavesEveryMessageSentOnce) {
  struct Row {
    const char* name;
    const char* command;   // what the killed program ran
    const char* stage;     // where the peer held it when it was killed
    const char* listener;  // "filing" files what it takes into Sent
    bool notice;           // the draft came back with kMaybeSent
  };
  const Row rows[] = {
      {"tick, before DATA", "due_tick", "rcpt", "plain", false},
      {"tick, after DATA before 250", "due_tick", "data", "plain", true},
      {"tick, after DATA before 250, filed in Sent", "due_tick", "data", "filing", false},
      {"tick, after 250 before the mark", "due_tick", "quit", "plain", true},
      {"tick, after 250 before the mark, filed in Sent", "due_tick", "quit", "filing", false},
      {"user's send, before DATA", "send_draft", "rcpt", "plain", false},
      {"user's send, after DATA before 250", "send_draft", "data", "plain", true},
      {"user's send, after 250 before the mark, filed in Sent", "send_draft", "quit", "filing", false},
  };
  int row_number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    start(row.listener);
    const std::string subject = "Kill row " + std::to_string(row_number++);
    const bool scheduled = std::string_view(row.command) == "due_tick";
    const std::int64_t id = draft(subject, std::string("hold-") + row.stage + "@example.org", scheduled);
    const Json args = scheduled ? Json{{"quiet_now", true}} : Json{{"id", id}};

    Child child(data_->path(), account_, row.command, args);
    child.go();
    ASSERT_TRUE(peer_holds(row.stage));
    child.kill();
    const bool before_data = std::string_view(row.stage) == "rcpt";
    EXPECT_EQ(delivered(subject), before_data ? 0 : 1) << "when it was killed";
    const auto left = claim(id);
    ASSERT_TRUE(left) << "the killed program's claim stays";
    EXPECT_EQ(left->rfc_id.has_value(), !before_data) << "the hand-over is noted only from DATA on";

    const Json first = tick();
    const Json second = tick();
    EXPECT_EQ(second["failed"], Json::array()) << "told once";
    EXPECT_FALSE(claim(id)) << "settled";
    if (row.notice) {
      EXPECT_EQ(first["failed"], Json::array({Json{{"id", id}, {"problem", std::string(sending::kMaybeSent)}}}));
      EXPECT_EQ(sql_value<std::string>(store(), "SELECT send_problem FROM drafts WHERE id = ?1", id),
                std::string(sending::kMaybeSent));
      EXPECT_FALSE(sql_value<bool>(store(), "SELECT send_at IS NOT NULL FROM drafts WHERE id = ?1", id));
      // Never again by itself; only the user sends it again.
      EXPECT_EQ(delivered(subject), 1);
      continue;
    }
    EXPECT_EQ(first["failed"], Json::array());
    if (before_data && !scheduled) {
      EXPECT_TRUE(draft_left(id)) << "a plain draft again, as the user left it";
      EXPECT_EQ(delivered(subject), 0);
      auto sent = engine_->call("send_draft", Json{{"id", id}});
      ASSERT_TRUE(sent) << sent.error().message();
    }
    EXPECT_EQ(first["sent"], before_data && scheduled ? 1 : 0);
    EXPECT_FALSE(draft_left(id)) << "sent";
    EXPECT_EQ(delivered(subject), 1);
  }
}

}  // namespace
}  // namespace velmio
