// The follow-up runner against real peers, on a moved engine clock: a throw-away Dovecot holds the
// user's sent mail and the replies (some never synced), the aiosmtpd peer receives the follow-ups,
// a scripted server refuses the HEADER search, and a child program is killed between a step's
// claim and its end.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <utility>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/seams.h"
#include "followups/sequences.h"
#include "imap/connection.h"
#include "mailsync/sync.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "store/accounts.h"
#include "support/dovecot_fixture.h"
#include "support/imap_account.h"
#include "support/memory_secret_store.h"
#include "support/scripted_server.h"
#include "support/smtp_peer.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using testing::Dovecot;
using testing::sql;
using testing::sql_value;

constexpr const char* kPassword = testing::SmtpPeer::kPassword;
constexpr std::int64_t kDay = 86'400;
constexpr const char* kDefaultLine = "Just following up on my email below. Any thoughts?";

std::int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A plain-text message as a mail server holds it; `extra` adds header lines (CRLF-ended).
std::string mail(const std::string& from, const std::string& to, const std::string& id, const std::string& subject,
                 std::int64_t date, const std::string& extra = "") {
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: <" + id + ">\r\nDate: " +
         testing::rfc_date(date) + "\r\n" + extra + "Content-Type: text/plain\r\n\r\nAbout the plans.\r\n";
}

std::string answering(const std::string& id) { return "In-Reply-To: <" + id + ">\r\nReferences: <" + id + ">\r\n"; }

Json steps(std::initializer_list<Json> list) { return Json(list); }

class FollowUpsTest : public testing::SmtpSuite<FollowUpsTest> {
 public:
  static constexpr int kUsers = 12;
  static constexpr const char* kUserPrefix = "writer";

 protected:
  void SetUp() override {
    user_ = next_user();
    me_ = user_ + "@example.test";
    begun_ = wall_now();
    now_ = begun_;
  }

  Seams seams() {
    Seams s;
    s.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_.load())); };
    s.connect = [this](const Account& to, const Seams::Secret& secret) -> Result<ImapConnection> {
      if (before_connect_) before_connect_();
      auto read = secret();
      if (!read) return fail(read.error());
      return testing::connect_as(to, *read, false);
    };
    Seams::SmtpRoute route;
    route.server_rule = [](const Account&, std::string_view) { return Result<void>(); };
    s.smtp = route;
    return s;
  }

  // A new engine with the user's account on Dovecot (through its recording relay), sending to the
  // SMTP peer's listener or to `smtp_port`, with its folders synced.
  void start(std::uint16_t smtp_port = 0) {
    auto opened = Store::open_in_memory();
    ASSERT_TRUE(opened) << opened.error().message();
    Host host;
    host.data_dir = data_.path();
    engine_ = std::make_unique<Engine>(std::move(*opened), std::make_shared<testing::MemorySecretStore>(),
                                       std::move(host), sync::Limits{}, seams());
    engine_->with_sent_copy_pause_for_testing(std::chrono::milliseconds(50));
    auto added = call("add_account", Json{{"email", me_}, {"display_name", "Sam Writer"}, {"imap_host", "127.0.0.1"},
                                          {"imap_port", server_->recorded_account(user_).imap_port},
                                          {"security", "plain"}, {"username", user_}, {"password", kPassword}});
    ASSERT_TRUE(added) << added.error().message();
    account_ = added->at("id");
    ASSERT_TRUE(store::set_smtp(store(), account_, "127.0.0.1", smtp_port ? smtp_port : peer_->port("plain"),
                                SmtpSecurity::Plain));
    ASSERT_TRUE(mailsync::sync_account(engine_->services(), engine_->sync_state(), account_, true));
  }

  const Store& store() { return engine_->store(); }
  Result<Json> call(std::string_view name, Json args) { return engine_->call(name, std::move(args)); }

  // Puts the user's email into Sent on the server (before start).
  void sent_mail(const std::string& id, const std::string& to, const std::string& subject) {
    server_->add_message(user_, "Sent", mail(me_, to, id, subject, begun_ - 3600));
  }
  // Starts a run with these steps after the synced email `id`.
  std::int64_t follow(const std::string& id, Json plan) {
    const std::int64_t message = sql_value<std::int64_t>(store(), "SELECT id FROM messages WHERE rfc_id = ?1", id);
    auto run = call("sequence_start", Json{{"message_id", message}, {"steps", std::move(plan)}});
    EXPECT_TRUE(run) << run.error().message();
    return run ? run->at("id").get<std::int64_t>() : 0;
  }
  Json run(std::int64_t id) {
    auto runs = call("sequence_runs", Json::object());
    if (runs)
      for (const Json& r : *runs)
        if (r["id"] == id) return r;
    return Json{};
  }
  // The clock moved to `at`, every folder synced just then, and one runner call: the steps sent.
  std::int64_t tick_at(std::int64_t at) {
    now_ = at;
    sql(store(), "UPDATE folders SET last_synced_at = ?1, last_error = NULL", at);
    auto sent = followups::sequences_tick(engine_->services(), at);
    EXPECT_TRUE(sent) << sent.error().message();
    return sent ? *sent : -1;
  }
  // The follow-ups the peer received, by their first recipient.
  std::map<std::string, std::vector<std::string>> received() {
    std::map<std::string, std::vector<std::string>> by_rcpt;
    for (const auto& m : peer_->delivered()) by_rcpt[m["rcpt_tos"].at(0)].push_back(m["data"]);
    return by_rcpt;
  }
  std::int64_t due(std::int64_t run_id) { return run(run_id)["next_at"].get<std::int64_t>(); }

  std::string user_;
  std::string me_;
  std::int64_t begun_ = 0;
  std::atomic<std::int64_t> now_{0};
  std::function<void()> before_connect_;
  testing::TempDir data_{"velmio-follow-ups"};
  std::unique_ptr<Engine> engine_;
  std::int64_t account_ = 0;
};

// ---------------------------------------------------------------- the step's email

TEST_F(FollowUpsTest, AFollowUpRepliesByFirstNameAndTheNextStepCountsFromTheTickThatSentIt) {
  sent_mail("e1@example.test", "Anna Berg <anna@example.org>", "Plans");
  sent_mail("e2@example.test", "\"bo@example.org x\" <bo@example.org>", "Lunch");
  sent_mail("e3@example.test", "cy@example.org", "Books");
  start();
  const std::int64_t anna = follow("e1@example.test", steps({Json{{"days", 1}, {"body", "Hi {first_name},\n\nAny news on the plans?"}},
                                                               Json{{"days", 3}, {"body", " "}, {"ai", true}}}));
  const std::int64_t bo = follow("e2@example.test", steps({Json{{"days", 1}, {"body", ""}, {"ai", true}}}));
  const std::int64_t cy = follow("e3@example.test", steps({Json{{"days", 1}, {"body", "Hello {first_name}."}}}));

  const std::int64_t first_tick = due(anna) + 5000;  // late: the next step counts from here
  EXPECT_EQ(tick_at(first_tick), 3);
  auto got = received();
  ASSERT_EQ(got["anna@example.org"].size(), 1u);
  const std::string& to_anna = got["anna@example.org"][0];
  EXPECT_NE(to_anna.find("In-Reply-To: <e1@example.test>"), std::string::npos) << to_anna;
  EXPECT_NE(to_anna.find("Hi Anna,"), std::string::npos) << to_anna;
  // Two paragraphs, then the reply draft's own start (its quote).
  const auto greeting = to_anna.find("Hi Anna,</p>");
  const auto line = to_anna.find("Any news on the plans?</p>");
  ASSERT_NE(greeting, std::string::npos) << to_anna;
  EXPECT_LT(greeting, line);
  EXPECT_LT(line, to_anna.find("<blockquote"));
  ASSERT_EQ(got["bo@example.org"].size(), 1u);
  EXPECT_NE(got["bo@example.org"][0].find("Hi there,"), std::string::npos) << "a first word holding @";
  EXPECT_NE(got["bo@example.org"][0].find(kDefaultLine), std::string::npos) << "ai with a blank body, no AI here";
  ASSERT_EQ(got["cy@example.org"].size(), 1u);
  EXPECT_NE(got["cy@example.org"][0].find("Hello there."), std::string::npos) << "no name";
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM drafts"), 0);

  const Json after = run(anna);
  EXPECT_EQ(after["state"], "running");
  EXPECT_EQ(after["sent"], 1);
  EXPECT_EQ(after["next_at"], first_tick + 3 * kDay);
  EXPECT_EQ(run(bo)["state"], "finished");
  EXPECT_EQ(run(cy)["state"], "finished");

  peer_->clear();
  EXPECT_EQ(tick_at(first_tick + 3 * kDay - 1), 0);
  EXPECT_EQ(tick_at(first_tick + 3 * kDay), 1);
  got = received();
  ASSERT_EQ(got["anna@example.org"].size(), 1u);
  EXPECT_NE(got["anna@example.org"][0].find(kDefaultLine), std::string::npos) << "a blank body with ai";
  EXPECT_NE(got["anna@example.org"][0].find("Hi Anna,"), std::string::npos);
  EXPECT_EQ(run(anna)["state"], "finished");
  EXPECT_EQ(run(anna)["sent"], 2);
}

// The folders' sync time is written on the engine's clock, so a sync after the clock moved on
// makes the mail fresh and the due step goes out; before that sync it waits.
TEST_F(FollowUpsTest, ASyncOnTheMovedClockMakesTheMailFreshForTheDueStep) {
  sent_mail("e1@example.test", "Anna Berg <anna@example.org>", "Plans");
  start();
  const std::int64_t id = follow("e1@example.test", steps({Json{{"days", 1}, {"body", "Any news?"}}}));
  now_ = due(id);
  auto stale = followups::sequences_tick(engine_->services(), now_.load());
  ASSERT_TRUE(stale) << stale.error().message();
  EXPECT_EQ(*stale, 0) << "synced a day before the step is due";
  EXPECT_EQ(run(id)["sent"], 0);
  ASSERT_TRUE(mailsync::sync_account(engine_->services(), engine_->sync_state(), account_, true));
  auto fresh = followups::sequences_tick(engine_->services(), now_.load());
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(*fresh, 1);
  EXPECT_EQ(received()["anna@example.org"].size(), 1u);
  EXPECT_EQ(run(id)["state"], "finished");
}

TEST_F(FollowUpsTest, ARefusedRecipientFailsTheRunAndLeavesNoDraft) {
  sent_mail("e1@example.test", "Refused <refuse550@example.org>", "Plans");
  start();
  const std::int64_t id = follow("e1@example.test", steps({Json{{"days", 1}, {"body", "b"}}, Json{{"days", 1}, {"body", "c"}}}));
  EXPECT_EQ(tick_at(due(id)), 0);
  const Json failed = run(id);
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_NE(failed["problem"].get<std::string>().find("No such mailbox here"), std::string::npos) << failed.dump();
  EXPECT_TRUE(failed["next_at"].is_null());
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM drafts"), 0);
  EXPECT_TRUE(peer_->delivered().empty());
}

TEST_F(FollowUpsTest, AnUnreachableOutgoingServerWaitsAndSaysSoOnceAnHourLate) {
  sent_mail("e1@example.test", "Anna Berg <anna@example.org>", "Plans");
  start(testing::free_port());
  const std::int64_t id = follow("e1@example.test", steps({Json{{"days", 1}, {"body", "b"}}}));
  const std::int64_t at = due(id);
  server_->clear_client_lines();
  EXPECT_EQ(tick_at(at + 3600), 0);
  EXPECT_TRUE(run(id)["problem"].is_null());
  EXPECT_EQ(tick_at(at + 3601), 0);
  const Json waiting = run(id);
  EXPECT_EQ(waiting["state"], "running");
  EXPECT_EQ(waiting["sent"], 0);
  EXPECT_TRUE(waiting["problem"].get<std::string>().starts_with("Waiting to reach the outgoing mail server: "))
      << waiting.dump();
  EXPECT_TRUE(sql_value<bool>(store(), "SELECT sending_at IS NULL FROM sequence_runs WHERE id = ?1", id));
  EXPECT_TRUE(server_->client_lines().empty()) << "the incoming server is not asked before the outgoing one answers";
}

// ---------------------------------------------------------------- replies on the server

TEST_F(FollowUpsTest, AnUnsyncedReplyInTheInboxOrJunkStopsTheStepButTheUsersOwnOrTrashedMailDoesNot) {
  sent_mail("e1@example.test", "Anna Berg <anna@example.org>", "Plans");
  sent_mail("e2@example.test", "Anna Berg <anna@example.org>", "Lunch");
  sent_mail("e3@example.test", "Anna Berg <anna@example.org>", "Books");
  start();
  const Json one = steps({Json{{"days", 1}, {"body", "b"}}});
  const std::int64_t inbox = follow("e1@example.test", one);
  const std::int64_t junk = follow("e2@example.test", one);
  const std::int64_t none = follow("e3@example.test", one);
  // Never synced: only the server check can see these.
  server_->add_message(user_, "INBOX", mail("Anna Berg <anna@example.org>", me_, "r1@example.org", "Re: Plans",
                                            begun_, answering("e1@example.test")));
  server_->add_message(user_, "Junk", mail("anna@example.org", me_, "r2@example.org", "Re: Lunch", begun_,
                                           "References: <x@example.org> <e2@example.test>\r\n"));
  server_->add_message(user_, "INBOX", mail(me_, "anna@example.org", "r3@example.test", "Re: Books", begun_,
                                            answering("e3@example.test")));
  server_->add_message(user_, "Trash", mail("anna@example.org", me_, "r4@example.org", "Re: Books", begun_,
                                            answering("e3@example.test")));

  EXPECT_EQ(tick_at(due(inbox)), 1);
  EXPECT_EQ(run(inbox)["state"], "replied");
  EXPECT_EQ(run(junk)["state"], "replied");
  EXPECT_TRUE(run(junk)["problem"].is_null());
  EXPECT_EQ(run(none)["state"], "finished");
  const auto got = peer_->delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0]["data"].get<std::string>().find("In-Reply-To: <e3@example.test>"), std::string::npos);
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM sequence_runs WHERE sending_at IS NOT NULL"), 0);
}

TEST_F(FollowUpsTest, AMessageIdWithAQuoteIsNeverPutToTheServer) {
  const std::string odd = "\"odd\"@example.test";
  sent_mail(odd, "Anna Berg <anna@example.org>", "Plans");
  start();
  ASSERT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM messages WHERE rfc_id = ?1", odd), 1);
  const std::int64_t id = follow(odd, steps({Json{{"days", 1}, {"body", "b"}}}));
  server_->add_message(user_, "INBOX", mail("anna@example.org", me_, "r1@example.org", "Re: Plans", begun_, answering(odd)));
  server_->clear_client_lines();
  EXPECT_EQ(tick_at(due(id)), 1);
  EXPECT_EQ(run(id)["state"], "finished");
  for (const std::string& line : server_->client_lines()) EXPECT_EQ(line.find("SEARCH SINCE"), std::string::npos) << line;
}

// ---------------------------------------------------------------- never twice

TEST_F(FollowUpsTest, OverlappingCallsSendOnceAndAStopDuringTheServerCheckSendsNothing) {
  sent_mail("e1@example.test", "Anna Berg <anna@example.org>", "Plans");
  sent_mail("e2@example.test", "Anna Berg <anna@example.org>", "Lunch");
  start();
  const std::int64_t early = follow("e1@example.test", steps({Json{{"days", 1}, {"body", "b"}}}));
  const std::int64_t late = follow("e2@example.test", steps({Json{{"days", 5}, {"body", "b"}}}));

  // A second call starts while the first holds the claimed step (it is asking the server).
  bool overlapped = false;
  before_connect_ = [&] {
    if (std::exchange(overlapped, true)) return;
    auto second = followups::sequences_tick(engine_->services(), now_.load());
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(*second, 0);
  };
  EXPECT_EQ(tick_at(due(early)), 1);
  EXPECT_TRUE(overlapped);
  EXPECT_EQ(peer_->delivered().size(), 1u);
  EXPECT_EQ(run(early)["state"], "finished");

  // The user stops the run after its claim, while the server is asked.
  before_connect_ = [&] {
    auto stopped = call("sequence_stop", Json{{"id", late}});
    ASSERT_TRUE(stopped) << stopped.error().message();
  };
  EXPECT_EQ(tick_at(due(late)), 0);
  EXPECT_EQ(peer_->delivered().size(), 1u);
  EXPECT_EQ(run(late)["state"], "stopped");
  EXPECT_EQ(run(late)["sent"], 0);
  EXPECT_TRUE(sql_value<bool>(store(), "SELECT sending_at IS NULL FROM sequence_runs WHERE id = ?1", late));
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM drafts"), 0);
}

// A program killed between the claim and the step's end: the step may have gone, so it is never
// tried again; the run is left alone for an hour, then fails and says to look in Sent.
TEST_F(FollowUpsTest, AProgramKilledAfterTheClaimLeavesTheRunAloneForAnHourThenFailsIt) {
  const std::string path = (data_.path() / "store.db").string();
  std::int64_t account = 0;
  std::int64_t run_id = 0;
  std::int64_t at = 0;
  {
    auto opened = Store::open(path);
    ASSERT_TRUE(opened) << opened.error().message();
    auto added = store::insert_account(*opened, me_, "Sam", "127.0.0.1", testing::free_port(), Security::Plain, user_);
    ASSERT_TRUE(added) << added.error().message();
    account = added->id;
    ASSERT_TRUE(store::set_smtp(*opened, account, "127.0.0.1", peer_->port("plain"), SmtpSecurity::Plain));
    testing::add_folder(*opened, account, "INBOX", "inbox");
    const std::int64_t sent = testing::add_folder(*opened, account, "Sent", "sent");
    const std::int64_t email = testing::add_message(
        *opened, {.folder_id = sent, .rfc_id = "e1@example.test", .from_addr = me_, .date = begun_ - 3600});
    auto engine = std::make_unique<Engine>(std::move(*opened), std::make_shared<testing::MemorySecretStore>(), Host{},
                                           sync::Limits{}, seams());
    auto run = engine->call("sequence_start", Json{{"message_id", email}, {"steps", steps({Json{{"days", 1}, {"body", "b"}}})}});
    ASSERT_TRUE(run) << run.error().message();
    run_id = run->at("id");
    at = run->at("next_at");
    sql(engine->store(), "UPDATE folders SET last_synced_at = ?1", at);
  }

  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  const std::string when = std::to_string(at);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::execl(VELMIO_FOLLOW_UPS_CRASH_HELPER, VELMIO_FOLLOW_UPS_CRASH_HELPER, path.c_str(), when.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  const std::string line = std::to_string(account) + " " + kPassword + "\n";
  ASSERT_EQ(::write(to_child[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(to_child[1]);
  std::string said;
  char c = 0;
  while (said.find('\n') == std::string::npos && ::read(from_child[0], &c, 1) == 1) said += c;
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(from_child[0]);
  ASSERT_EQ(said, "claimed\n") << "the child ended before its claim";
  ASSERT_TRUE(WIFSIGNALED(status));

  auto reopened = Store::open(path);
  ASSERT_TRUE(reopened) << reopened.error().message();
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  ASSERT_TRUE(secrets->set(secrets::account_secret(account), kPassword));
  engine_ = std::make_unique<Engine>(std::move(*reopened), secrets, Host{}, sync::Limits{}, seams());
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT sending_at FROM sequence_runs WHERE id = ?1", run_id), at);

  int connects = 0;
  before_connect_ = [&] { ++connects; };
  EXPECT_EQ(tick_at(at + 3600), 0);
  EXPECT_EQ(run(run_id)["state"], "running") << "left alone for an hour";
  EXPECT_EQ(run(run_id)["sent"], 0);
  EXPECT_EQ(tick_at(at + 3601), 0);
  const Json failed = run(run_id);
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_EQ(failed["problem"], "Velmio stopped while a follow-up was going, so it may or may not have gone. Check Sent.");
  EXPECT_EQ(connects, 0);
  EXPECT_TRUE(peer_->delivered().empty());
}

// ---------------------------------------------------------------- a server refusing the HEADER search

// The run's email on an account whose mailbox is the scripted server: its header search is
// refused, and the SINCE search answers `count` UIDs; one of them (when `reply_uid`) answers the
// email by its References only.
class RefusedHeaderSearchTest : public FollowUpsTest {
 protected:
  static std::string since_date(std::int64_t reply_after) {
    char buf[32];
    const std::time_t t = reply_after - kDay;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%d-%b-%Y", &tm);
    std::string s = buf;
    if (s[0] == '0') s.erase(0, 1);
    return s;
  }
  static std::string header_fetch(std::uint32_t uid, const std::string& header) {
    return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
           " FLAGS () INTERNALDATE \"01-Jan-2099 00:00:00 +0000\" RFC822.SIZE 100 BODY[HEADER] {" +
           std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
  }
  static constexpr const char* kItems = " (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])";

  // The script of one server check: the fallback search answers UIDs 1..count.
  std::vector<testing::ScriptStep> script(std::int64_t reply_after, std::uint32_t count, std::uint32_t reply_uid) {
    using testing::expect;
    using testing::send;
    const std::string since = since_date(reply_after);
    std::vector<testing::ScriptStep> s = {
        send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), expect(std::string("a1 LOGIN ") + user_ + " " + kPassword),
        send("a1 OK in\r\n"), expect("a2 EXAMINE INBOX"), send("* OK [UIDVALIDITY 5] ok\r\na2 OK [READ-ONLY] done\r\n"),
        expect("a3 UID SEARCH SINCE " + since +
               " OR HEADER \"In-Reply-To\" \"e1@example.test\" HEADER \"References\" \"e1@example.test\""),
        send("a3 BAD header search not supported\r\n"), expect("a4 UID SEARCH SINCE " + since)};
    std::string all = "* SEARCH";
    for (std::uint32_t uid = count; uid >= 1; --uid) all += " " + std::to_string(uid);  // any order
    s.push_back(send(all + "\r\na4 OK done\r\n"));
    int tag = 5;
    const std::string reply = "From: Anna Berg <anna@example.org>\r\nSubject: Re: Plans\r\n"
                              "References: <x@example.org> <e1@example.test>\r\n\r\n";
    if (count <= 5000) {
      for (std::uint32_t first = 1; first <= count; first += 500) {
        const std::uint32_t last = std::min(count, first + 499);
        const std::string t = "a" + std::to_string(tag++);
        s.push_back(expect(t + " UID FETCH " + std::to_string(first) + ":" + std::to_string(last) + kItems));
        std::string answer;
        for (std::uint32_t uid = first; uid <= last; ++uid) {
          answer += header_fetch(uid, uid == reply_uid ? reply
                                                       : "From: someone@example.org\r\nSubject: other " +
                                                             std::to_string(uid) + "\r\n\r\n");
        }
        s.push_back(send(answer + t + " OK done\r\n"));
      }
      const std::string t = "a" + std::to_string(tag++);
      s.push_back(expect(t + " UID FETCH " + std::to_string(reply_uid) + kItems));
      s.push_back(send(header_fetch(reply_uid, reply) + t + " OK done\r\n"));
    }
    const std::string t = "a" + std::to_string(tag);
    s.push_back(expect(t + " LOGOUT"));
    s.push_back(send("* BYE bye\r\n" + t + " OK done\r\n"));
    return s;
  }

  // An engine on an account reaching the scripted server, with a run after its email; the run's id.
  std::int64_t start_on(std::uint16_t imap_port) {
    auto opened = Store::open_in_memory();
    EXPECT_TRUE(opened) << opened.error().message();
    auto added = store::insert_account(*opened, me_, "Sam", "127.0.0.1", imap_port, Security::Plain, user_);
    EXPECT_TRUE(added) << added.error().message();
    account_ = added->id;
    EXPECT_TRUE(store::set_smtp(*opened, account_, "127.0.0.1", peer_->port("plain"), SmtpSecurity::Plain));
    testing::add_folder(*opened, account_, "INBOX", "inbox");
    const std::int64_t sent = testing::add_folder(*opened, account_, "Sent", "sent");
    const std::int64_t email = testing::add_message(
        *opened, {.folder_id = sent, .rfc_id = "e1@example.test", .from_addr = me_, .date = begun_ - 3600});
    auto secrets = std::make_shared<testing::MemorySecretStore>();
    EXPECT_TRUE(secrets->set(secrets::account_secret(account_), kPassword));
    engine_ = std::make_unique<Engine>(std::move(*opened), secrets, Host{}, sync::Limits{}, seams());
    auto run = call("sequence_start", Json{{"message_id", email}, {"steps", steps({Json{{"days", 1}, {"body", "b"}}})}});
    EXPECT_TRUE(run) << run.error().message();
    return run ? run->at("id").get<std::int64_t>() : 0;
  }
};

TEST_F(RefusedHeaderSearchTest, TooManyMessagesKeepTheRunWaiting) {
  testing::ScriptedServer imap(script(begun_ - 3600, 5001, 0));
  const std::int64_t id = start_on(imap.port());
  EXPECT_EQ(tick_at(due(id) + 3601), 0);
  EXPECT_TRUE(imap.done()) << imap.report();
  const Json waiting = run(id);
  EXPECT_EQ(waiting["state"], "running");
  EXPECT_EQ(waiting["problem"],
            "Waiting to send until the mail server can be checked for a reply: There's too much new mail to look "
            "through for a reply.");
  EXPECT_TRUE(sql_value<bool>(store(), "SELECT sending_at IS NULL FROM sequence_runs WHERE id = ?1", id));
  EXPECT_TRUE(peer_->delivered().empty());
}

TEST_F(RefusedHeaderSearchTest, AReplyAmongFewerIsFoundByItsReferences) {
  testing::ScriptedServer imap(script(begun_ - 3600, 4999, 4321));
  const std::int64_t id = start_on(imap.port());
  EXPECT_EQ(tick_at(due(id)), 0);
  EXPECT_TRUE(imap.done()) << imap.report();
  EXPECT_EQ(run(id)["state"], "replied");
  EXPECT_TRUE(peer_->delivered().empty());
}

}  // namespace
}  // namespace velmio
