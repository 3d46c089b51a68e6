// Sending through Engine::call against real peers: a throw-away Dovecot (its mail read back with
// doveadm) and the aiosmtpd server (every accepted envelope and message recorded; one listener
// files what it accepts into the user's Sent, as servers that keep sent mail do). The outgoing
// server's discovery, the Sent copy and the answered flag, the send's guards and failures, the
// follow-up, the team claim with recording doubles, and invitation replies.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "classify/alerts.h"
#include "drafts/drafts.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "mailsync/sync.h"
#include "newmail/pipeline.h"
#include "parse/parse.h"
#include "secrets/secrets.h"
#include "sending/send.h"
#include "services/held.h"
#include "services/host.h"
#include "services/outside.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/messages.h"
#include "store/settings.h"
#include "support/dovecot_fixture.h"
#include "support/fake_provider.h"
#include "support/gpg_home.h"
#include "support/memory_secret_store.h"
#include "support/peer_process.h"
#include "support/smtp_peer.h"
#include "support/store_fixture.h"
#include "support/tls_peer.h"
#include "sync/limits.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
using testing::Dovecot;
using testing::SmtpPeer;
using testing::ok;
using testing::sql;
using testing::sql_value;
using Strings = std::vector<std::string>;

// The same password is given to add_account for IMAP and taken from the SMTP peer, so one saved
// secret signs in to both servers.
constexpr const char* kPassword = testing::SmtpPeer::kPassword;

// The new-mail pipeline's real steps, keeping every NewMail record it is handed.
class NewMailRecorder : public NewMailPipeline {
 public:
  // Records first and then hands the same arguments to the real step, so a test sees what the
  // pipeline was given without changing what happens to the mail.
  Result<std::vector<NewMail>> keep_alertable(const newmail::Context& ctx, std::int64_t account_id,
                                              const std::vector<NewMail>& mail) override {
    {
      // The inner braces end the lock before the real step runs, so given() on another thread
      // never waits for the whole pipeline step.
      const std::lock_guard lock(mutex_);
      given_.insert(given_.end(), mail.begin(), mail.end());
    }
    return NewMailPipeline::keep_alertable(ctx, account_id, mail);
  }
  // Returns a copy made under the lock, so the caller can walk it while the engine goes on
  // recording.
  std::vector<NewMail> given() const {
    const std::lock_guard lock(mutex_);
    return given_;
  }

 private:
  // Mutable so that the const given() can still take the lock.
  mutable std::mutex mutex_;
  std::vector<NewMail> given_;
};

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closed_port() { return testing::free_port(); }

// The mail servers belong to the suite and outlive a single test, while the engine, store and data
// folder belong to one test. Tests are kept apart by each taking its own user, so server mailboxes
// start without another test's mail.
class SendTest : public testing::SmtpSuite<SendTest> {
 public:
  // SetUp takes a new user for every test, 29 in this file, so the number has to grow together
  // with the tests.
  static constexpr int kUsers = 30;
  // Six letters long, and the invitation reply test counts on that: it swaps the first six
  // characters of the address for "SENDER". Change both together.
  static constexpr const char* kUserPrefix = "sender";

 protected:
  // Only names are chosen here. The engine waits for start(), because tests differ in listener and
  // first sync, and some put mail on the server or set pipeline_ beforehand.
  void SetUp() override {
    user_ = next_user();
    me_ = user_ + "@example.test";
  }

  // Read once, when start() builds the engine. The candidate list and the clock shift are looked
  // up through this at each use, so a test may change them later; pipeline_ is copied here and
  // must be set before start().
  Seams seams() {
    Seams s;
    Seams::SmtpRoute route;
    // The peer's certificates come from its own throw-away authority, which the system does not
    // know, so it is added as an extra root for the SMTP connections.
    route.options.tls.extra_ca_pem = peer_->ca.cert_pem();
    // Hands out the list as it stands at the moment of the call, which is how the discovery test
    // swaps candidates between calls on one engine.
    route.candidates = [this](const Account&) { return candidates_; };
    // The loopback peer stands in for every provider's outgoing server.
    route.server_rule = [](const Account&, std::string_view) { return Result<void>(); };
    s.smtp = route;
    s.pipeline = pipeline_;
    // The shift is added to the real clock instead of replacing it, so time keeps running during a
    // test and can also jump forward without waiting.
    s.clock = [this] { return std::chrono::system_clock::now() + std::chrono::seconds(shift_.load()); };
    return s;
  }

  // A new engine on a fresh store with the user's account (IMAP through the recording relay),
  // its outgoing server the given listener (none: to be found), and its folders synced.
  void start(const char* listener = "plain", bool sync = true) {
    auto opened = Store::open_in_memory();
    // gtest's ASSERT macros return from the function they stand in, so start() has to return void,
    // and a failure here ends start() and not the calling test.
    ASSERT_TRUE(opened) << opened.error().message();
    Host host;
    host.data_dir = data_.path();
    host.alert_sender = [this](const Alert& a) {
      // Notices can come from more than one thread, as when two ticks overlap, so the list is
      // guarded.
      const std::lock_guard lock(alerts_mutex_);
      alerts_.push_back(a);
    };
    // The fixture keeps its own hold on the secret store, which lets a test remove or replace the
    // account's secret behind the engine's back.
    secrets_ = std::make_shared<testing::MemorySecretStore>();
    engine_ = std::make_unique<Engine>(std::move(*opened), secrets_, std::move(host), sync::Limits{}, seams());
    // Shortens the wait before the Sent copy so that the sending tests stay quick. The reply test
    // puts the real pause back and measures it, and the overlap test stretches it to a second.
    engine_->with_sent_copy_pause_for_testing(std::chrono::milliseconds(50));
    auto added = engine_->call("add_account", Json{{"email", me_}, {"display_name", "Sam Sender"},
                                                   {"imap_host", "127.0.0.1"},
                                                   {"imap_port", server_->recorded_account(user_).imap_port},
                                                   {"security", "plain"}, {"username", user_}, {"password", kPassword}});
    ASSERT_TRUE(added) << added.error().message();
    account_ = added->at("id");
    // With a null listener no outgoing server is stored, so the first send or check has to find
    // one among candidates_.
    if (listener) {
      ASSERT_TRUE(store::set_smtp(store(), account_, "127.0.0.1", peer_->port(listener), SmtpSecurity::Plain));
    }
    // The sync fills the local folders and messages. Tests that skip it have no local Sent folder,
    // so a copy is then filed on the server only and nothing is stored here.
    if (sync) {
      ASSERT_TRUE(mailsync::sync_account(engine_->services(), engine_->sync_state(), account_, true));
    }
  }
  const Store& store() { return engine_->store(); }
  Account account() { return ok(store::account(store(), account_)); }

  std::int64_t stored_message(std::string_view rfc_id) {
    return sql_value<std::int64_t>(store(), "SELECT id FROM messages WHERE rfc_id = ?1", std::string(rfc_id));
  }
  // A new draft (a reply or forward of the stored message when given) saved with these fields.
  std::int64_t draft(const Json& fields, std::string_view mode = "new", std::optional<std::int64_t> parent = {}) {
    // Works in two calls, as the engine's own commands do: draft_new makes the row, with its
    // parent if there is one, and draft_save then fills it in.
    Json args{{"account_id", account_}, {"mode", mode}};
    if (parent) args["message_id"] = *parent;
    auto made = engine_->call("draft_new", args);
    EXPECT_TRUE(made) << made.error().message();
    // This helper returns a value, so it cannot use ASSERT; it records the failure and leaves
    // before reading an id from an error.
    if (!made) return 0;
    const std::int64_t id = made->at("id");
    Json save{{"id", id}, {"account_id", account_}, {"subject", "Plans"}, {"text", "See you there."}};
    // The given fields are laid over the defaults key by key, so {"subject", "Later"} replaces
    // "Plans" while the default text stays.
    for (auto it = fields.begin(); it != fields.end(); ++it) save[it.key()] = it.value();
    auto saved = engine_->call("draft_save", save);
    EXPECT_TRUE(saved) << saved.error().message();
    return id;
  }
  static Json people(std::initializer_list<const char*> addresses) {
    Json list = Json::array();
    for (const char* a : addresses) list.push_back(Json{{"name", ""}, {"address", a}});
    return list;
  }
  // Takes the extra options by value and adds the id to its own copy, so a caller can pass
  // something like allow_plain without building the whole request.
  Result<Json> send(std::int64_t id, Json more = Json::object()) {
    more["id"] = id;
    return engine_->call("send_draft", more);
  }
  // Folds success into the word "ok", so one string comparison covers both outcomes and two racing
  // answers can be counted alike.
  static std::string error_code(const Result<Json>& r) { return r ? std::string("ok") : r.error().code(); }

  // The user's messages in a server folder as doveadm reads them: flags and header per message.
  std::vector<std::pair<std::string, std::string>> server_mail(const std::string& folder) {
    // Asks the mail server's own admin tool and not the engine, so the result shows what is really
    // in the mailbox whatever the local store believes.
    const std::string out = server_->doveadm("-f json fetch -u " + user_ + " 'flags hdr' mailbox '" + folder + "'");
    std::vector<std::pair<std::string, std::string>> all;
    // Parsing with exceptions off gives a discarded value for output that isn't JSON; that is no
    // array, so the list comes back empty instead of the test throwing.
    auto parsed = nlohmann::json::parse(out, nullptr, false);
    if (!parsed.is_array()) return all;
    for (const auto& m : parsed) all.emplace_back(m.value("flags", ""), m.value("hdr", ""));
    return all;
  }
  // Makes the account a Microsoft one signing in through the fake provider, with this refresh token
  // saved. Its SMTP peer turns the provider's token down (smtp_auth), so mail goes through Graph.
  void as_microsoft(const testing::FakeProvider& provider, const std::string& refresh_token) {
    // Call it after start(), since it changes an engine and an account that must already exist.
    // The client options let sign-in requests trust the fake provider's certificate.
    http::ClientOptions o;
    o.tls.extra_ca_pem = provider.ca_pem();
    o.time_limit = std::chrono::seconds(10);
    engine_->sign_in().with_plain_http_for_testing(o);
    engine_->with_mail_sign_in(provider.config());
    Account a = account();
    a.auth = "microsoft";
    ASSERT_TRUE(store::save_account(store(), a));
    // The refresh token goes into the slot that held the password: one secret per account, read
    // according to the account's auth value.
    ASSERT_TRUE(secrets_->set(secrets::account_secret(account_), refresh_token));
  }
  // A plain substring search over the recorded client lines. Callers put spaces round the command,
  // as in " APPEND ", so that it matches the word between the tag and the folder and not part of
  // another word.
  bool client_sent(std::string_view command) {
    const auto lines = server_->client_lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(command) != std::string::npos; });
  }
  // The id is given bare and wrapped in angle brackets here, so a test can use the same string for
  // the header and for stored_message().
  std::string parent_message(std::string_view id) {
    std::string m = "From: Ann Lee <ann@example.org>\r\nTo: " + me_ + "\r\nSubject: Plans\r\nMessage-ID: <" +
                    std::string(id) + ">\r\nDate: " + testing::rfc_date(1'765'000'000) +
                    "\r\nContent-Type: text/plain\r\n\r\nShall we meet?\r\n";
    return m;
  }

  // The notices raised since the last call.
  std::vector<Alert> alerts() {
    const std::lock_guard lock(alerts_mutex_);
    // Hands the list over and leaves an empty one in a single locked step, so a notice raised
    // meanwhile lands in the next call and none is lost or seen twice.
    return std::exchange(alerts_, {});
  }
  // The quiet flag is passed in by the test, so quiet hours do not depend on the time of day the
  // tests run.
  Json tick(bool quiet = false) {
    auto done = engine_->call("due_tick", Json{{"quiet_now", quiet}});
    EXPECT_TRUE(done) << done.error().message();
    return done ? *done : Json{};
  }
  // Schedules the draft a minute ahead, then moves the engine's clock past it.
  void schedule_and_pass(std::initializer_list<std::int64_t> ids) {
    // Each id falls due one second after the one before it, so the order of the list is the order
    // of sending. With the clock at 1000, two drafts are due at 1060 and 1061, and the shift below
    // takes the clock to 1120, past both.
    std::int64_t step = 60;
    for (const std::int64_t id : ids) {
      auto set = engine_->call("schedule_draft", Json{{"id", id}, {"send_at", engine_->unix_now() + step++}});
      ASSERT_TRUE(set) << set.error().message();
    }
    // Added, not assigned, so repeated calls in one test keep moving forward and the engine's
    // clock never steps back.
    shift_ += 120;
  }
  bool scheduled(std::int64_t id) {
    return sql_value<bool>(store(), "SELECT send_at IS NOT NULL FROM drafts WHERE id = ?1", id);
  }

  std::string user_;
  std::string me_;
  // The servers discovery may try, in this order; empty means that none can be found.
  std::vector<smtp::Server> candidates_;
  std::shared_ptr<NewMailPipeline> pipeline_;  // null: the real steps
  testing::TempDir data_{"velmio-send"};
  std::shared_ptr<testing::MemorySecretStore> secrets_;
  std::unique_ptr<Engine> engine_;
  // Zero until start() has added the account.
  std::int64_t account_ = 0;
  // Atomic because the engine's clock reads it from whichever thread asks for the time.
  std::atomic<std::int64_t> shift_{0};  // seconds the engine's clock runs ahead
  std::mutex alerts_mutex_;
  std::vector<Alert> alerts_;
};

// ---------------------------------------------------------------- the outgoing server

TEST_F(SendTest, AStoredServerIsUsedUntestedAndCheckSmtpReportsItsRealFailure) {
  start(nullptr, false);
  // A port without a listener is what proves the point: settings for it can be returned only if
  // nobody tries to connect.
  const std::uint16_t nowhere = closed_port();
  ASSERT_TRUE(store::set_smtp(store(), account_, "127.0.0.1", nowhere, SmtpSecurity::Plain));
  auto settings = sending::smtp_settings(engine_->services(), account(), credential_for(account(), kPassword));
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(*settings, (smtp::Server{"127.0.0.1", nowhere, SmtpSecurity::Plain}));

  // The check does connect, so the same stored server that was accepted above now gives the
  // connection error.
  auto checked = engine_->call("check_smtp", Json{{"account_id", account_}});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code(), "smtp_connect");
}

TEST_F(SendTest, DiscoveryStopsAtARefusedSignInAndStoresOnlyAWinner) {
  start(nullptr, false);
  // A listener that never answers, to see whether a candidate after the refusal is dialled.
  std::uint16_t watched = 0;
  // The system completes connections to a listening socket and queues them even if nobody accepts,
  // so a dialled third candidate would leave a trace to look for.
  const int watch_fd = testing::listen_on_loopback(watched);
  ASSERT_NE(watched, 0);
  auto wrong = account();
  // One candidate for each step: the first cannot be reached and discovery moves on, the second
  // answers but refuses the password and discovery stops, so the third must stay untouched. Going
  // on would offer a refused password to further servers.
  candidates_ = {{"127.0.0.1", closed_port(), SmtpSecurity::Plain},
                 {"127.0.0.1", peer_->port("plain"), SmtpSecurity::Plain},
                 {"127.0.0.1", watched, SmtpSecurity::Plain}};
  // The wrong password is passed in directly, so the saved one stays right for the later checks in
  // this test.
  auto refused = sending::smtp_settings(engine_->services(), wrong, credential_for(wrong, "wrong-password"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "smtp_auth");
  ::fcntl(watch_fd, F_SETFL, O_NONBLOCK);
  // In non-blocking mode accept fails at once when the queue is empty; left blocking, this line
  // would hang exactly when the behaviour is right.
  EXPECT_LT(::accept(watch_fd, nullptr, nullptr), 0) << "the third candidate was tried";
  ::close(watch_fd);
  // An empty host means nothing was stored, so the next attempt starts discovery again and is not
  // tied to a server that failed.
  EXPECT_EQ(account().smtp_host, "");

  candidates_ = {{"127.0.0.1", closed_port(), SmtpSecurity::Plain}, {"127.0.0.1", closed_port(), SmtpSecurity::Plain}};
  auto unreachable = engine_->call("check_smtp", Json{{"account_id", account_}});
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().code(), "smtp_connect");
  EXPECT_EQ(account().smtp_host, "");

  // No candidates at all shares its code with an unreachable server, so the message is what tells
  // the user to enter the server by hand.
  candidates_ = {};
  auto none = engine_->call("check_smtp", Json{{"account_id", account_}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code(), "smtp_connect");
  EXPECT_EQ(none.error().message(), "Could not find this inbox's outgoing mail server. Add it in the inbox settings.");

  // The dead candidate comes first, so success also shows that a failed connection does not end
  // the search.
  candidates_ = {{"127.0.0.1", closed_port(), SmtpSecurity::Plain},
                 {"127.0.0.1", peer_->port("plain"), SmtpSecurity::Plain}};
  auto found = engine_->call("check_smtp", Json{{"account_id", account_}});
  ASSERT_TRUE(found) << found.error().message();
  // Comparing the whole text also proves that no further field is in the answer. The keys stand in
  // alphabetical order because the JSON object sorts them.
  EXPECT_EQ(found->dump(), "{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(peer_->port("plain")) +
                               ",\"security\":\"plain\"}");
  EXPECT_EQ(account().smtp_host, "127.0.0.1");
  EXPECT_EQ(account().smtp_port, peer_->port("plain"));
  EXPECT_EQ(account().smtp_security, SmtpSecurity::Plain);
}

// ---------------------------------------------------------------- a reply, end to end

TEST_F(SendTest, AReplyGoesToEveryoneLeavesNoDraftFilesOneSeenCopyAndFlagsItsParent) {
  // Added before start(), so that its sync brings the parent into the store where stored_message()
  // can find it.
  server_->add_message(user_, "INBOX", parent_message("parent-1@example.org"));
  start();
  // Puts the real pause back after start() shortened it, because this test measures it.
  engine_->with_sent_copy_pause_for_testing(Outside::kSentCopyPause);
  const std::int64_t parent = stored_message("parent-1@example.org");
  const std::int64_t id = draft({{"to", people({"ann@example.org"})}, {"cc", people({"carol@example.org"})},
                                 {"bcc", people({"dave@example.org"})}},
                                "reply", parent);
  const auto begun = std::chrono::steady_clock::now();
  auto sent = send(id);
  const auto took = std::chrono::steady_clock::now() - begun;
  ASSERT_TRUE(sent) << sent.error().message();
  // The pause happens inside the call: the answer comes only after the wait and the Sent copy,
  // which is why its warnings can already speak about the copy.
  EXPECT_GE(took, Outside::kSentCopyPause);

  Strings keys;
  for (auto it = sent->begin(); it != sent->end(); ++it) keys.push_back(it.key());
  // Pins the exact set of keys, so a field added to the answer has to be added here on purpose.
  EXPECT_EQ(keys, (Strings{"rfc_id", "sent", "warnings"}));
  const std::string rfc_id = sent->at("rfc_id");
  EXPECT_TRUE(rfc_id.ends_with("@example.test")) << rfc_id;
  EXPECT_EQ(sent->at("warnings"), Json::array());

  const auto got = peer_->delivered();
  ASSERT_EQ(got.size(), 1u);
  // The envelope names all three recipients, the Bcc one included; only the header written into
  // the message leaves him out.
  EXPECT_EQ(got[0]["rcpt_tos"], nlohmann::json::array({"ann@example.org", "carol@example.org", "dave@example.org"}));
  const std::string data = got[0]["data"];
  EXPECT_EQ(data.find("\nBcc:"), std::string::npos);
  // Each search begins where the previous header was found, so the loop checks the order as well
  // as the presence. A header standing too early is not found from that point and fails the test.
  std::size_t at = 0;
  for (const char* header : {"From:", "Message-ID: <" , "Date:", "Subject:", "To:", "Cc:", "In-Reply-To:", "References:"}) {
    const auto next = data.find(header, at);
    ASSERT_NE(next, std::string::npos) << header << " missing or out of order";
    at = next;
  }
  EXPECT_NE(data.find("Message-ID: <" + rfc_id + ">"), std::string::npos);

  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM drafts"), 0);
  // The draft's folder of files has to go with its row; otherwise attachments would stay on disk
  // with no draft pointing to them.
  EXPECT_FALSE(fs::exists(data_.path() / "drafts" / std::to_string(id)));

  const auto copies = server_mail("Sent");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(copies[0].first.find("\\Seen"), std::string::npos);
  // The sender's own copy keeps the Bcc line that the delivered message lacks, as it is the only
  // record of who was copied in.
  EXPECT_NE(copies[0].second.find("Bcc: dave@example.org"), std::string::npos);
  const auto inbox = server_mail("INBOX");
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_NE(inbox[0].first.find("\\Answered"), std::string::npos);
  // The copy is in the local Sent folder at once.
  EXPECT_EQ(sql_value<std::string>(store(),
                                   "SELECT f.role FROM messages m JOIN folders f ON f.id = m.folder_id "
                                   "WHERE m.rfc_id = ?1",
                                   rfc_id),
            "sent");
}

TEST_F(SendTest, AForwardLeavesItsParentUnflaggedAndStillReturned) {
  server_->add_message(user_, "INBOX", parent_message("parent-2@example.org"));
  start();
  const std::int64_t parent = stored_message("parent-2@example.org");
  const std::string thread = ok(store::message_thread(store(), parent)).value();
  // Forward has to run first. The answered flag stays on the server's message once set, so after
  // the reply a forward could no longer show that it sets none.
  for (const char* mode : {"forward", "reply"}) {
    SCOPED_TRACE(mode);
    // Marks the conversation as returned before each round. It is an upsert because the first
    // round has no row yet and the second finds the one left by the first.
    sql(store(),
        "INSERT INTO thread_marks (account_id, thread_id, returned_at) VALUES (?1, ?2, 100) "
        "ON CONFLICT (account_id, thread_id) DO UPDATE SET returned_at = 100",
        account_, thread);
    auto sent = send(draft({{"to", people({"ann@example.org"})}}, mode, parent));
    ASSERT_TRUE(sent) << sent.error().message();
    // A count of one means the mark is still there. A reply deals with the conversation and clears
    // it; a forward goes to someone else and leaves the conversation waiting.
    const bool returned = sql_value<std::int64_t>(store(),
                                                  "SELECT COUNT(*) FROM thread_marks WHERE thread_id = ?1 "
                                                  "AND returned_at IS NOT NULL",
                                                  thread) == 1;
    const bool answered = server_mail("INBOX")[0].first.find("\\Answered") != std::string::npos;
    EXPECT_EQ(returned, std::string_view(mode) == "forward");
    EXPECT_EQ(answered, std::string_view(mode) == "reply");
  }
}

// ---------------------------------------------------------------- the Sent copy

TEST_F(SendTest, AServerThatFilesSentMailGetsNoAppendAndTheCopyIsStoredAsSentMail) {
  // This listener puts what it accepts into the user's Sent itself, so a copy is already there
  // when the engine looks after its pause.
  start("filing");
  // Drops what the first sync sent, so the search below sees only the commands of this send.
  server_->clear_client_lines();
  auto sent = send(draft({{"to", people({"ann@example.org"})}}));
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(sent->at("warnings"), Json::array());
  EXPECT_FALSE(client_sent(" APPEND "));
  // One and not two: the engine recognised the server's copy and did not add its own beside it.
  EXPECT_EQ(server_mail("Sent").size(), 1u);
  const std::string rfc_id = sent->at("rfc_id");
  EXPECT_EQ(sql_value<std::string>(store(),
                                   "SELECT f.role FROM messages m JOIN folders f ON f.id = m.folder_id "
                                   "WHERE m.rfc_id = ?1",
                                   rfc_id),
            "sent");
  // The copy found must be stored under Sent only. The inbox was empty at the start, so any row
  // here would be the user's own message shown as incoming.
  EXPECT_EQ(sql_value<std::int64_t>(store(),
                                    "SELECT COUNT(*) FROM messages m JOIN folders f ON f.id = m.folder_id "
                                    "WHERE f.role = 'inbox'"),
            0);
}

// The copy brought in at once is the user's own mail: the pipeline is never handed it as news,
// and it is not held back for the rules the way new inbox mail is.
TEST_F(SendTest, TheSentCopyIsNeitherNewMailNorHeldForTheRules) {
  auto recorder = std::make_shared<NewMailRecorder>();
  // Set before start(), because the engine receives its pipeline when it is built.
  pipeline_ = recorder;
  start();
  auto sent = send(draft({{"to", people({"ann@example.org"})}}));
  ASSERT_TRUE(sent) << sent.error().message();
  ASSERT_EQ(sent->at("warnings"), Json::array());
  const std::string rfc_id = sent->at("rfc_id");
  // The condition on held_until is part of the count, so a copy that was stored but held back
  // would give 0 and fail.
  EXPECT_EQ(sql_value<std::int64_t>(store(),
                                    "SELECT COUNT(*) FROM messages m JOIN folders f ON f.id = m.folder_id "
                                    "WHERE m.rfc_id = ?1 AND f.role = 'sent' AND m.held_until IS NULL",
                                    rfc_id),
            1);
  EXPECT_TRUE(recorder->given().empty());

  // Nor on the next sync, which does hand on a message that really is new.
  server_->add_message(user_, "INBOX",
                       "From: Ann Lee <ann@example.org>\r\nTo: " + me_ +
                           "\r\nSubject: Fresh\r\nMessage-ID: <fresh@example.org>\r\nDate: " +
                           testing::rfc_date(std::time(nullptr)) + "\r\nContent-Type: text/plain\r\n\r\nHi\r\n");
  auto synced = engine_->call("sync_account", Json{{"account_id", account_}});
  ASSERT_TRUE(synced) << synced.error().message();
  const auto given = recorder->given();
  // Exactly one record, the fresh message. It also shows that the recorder does receive news,
  // which gives meaning to the empty list checked above.
  ASSERT_EQ(given.size(), 1u);
  EXPECT_EQ(given[0].message_id, "fresh@example.org");
}

// The two sides are checked apart: the copy reaches the server's Sent, while the local store,
// which has no such folder yet, takes in no message. A first sync can bring it in later.
TEST_F(SendTest, WithSentNeverSyncedTheCopyIsFiledButNothingStored) {
  start("plain", false);
  auto sent = send(draft({{"to", people({"ann@example.org"})}}));
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(sent->at("warnings"), Json::array());
  EXPECT_EQ(server_mail("Sent").size(), 1u);
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM messages"), 0);
}

// Sent ends up as one old message, one recent one and 19 fillers, 21 in all. The newest twenty are
// the recent one and the fillers, so the old message lies just outside the search.
TEST_F(SendTest, OnlyTheNewestTwentyOfSentAreSearched) {
  start("plain", false);
  const std::string old = parent_message("old-copy@example.test");
  const std::string recent = parent_message("recent-copy@example.test");
  server_->add_message(user_, "Sent", old);
  server_->add_message(user_, "Sent", recent);
  for (int i = 0; i < 19; ++i) server_->add_message(user_, "Sent", parent_message("filler" + std::to_string(i) + "@x"));
  ASSERT_EQ(server_mail("Sent").size(), 21u);
  const std::string secret = kPassword;
  ASSERT_TRUE(sending::save_sent_copy(engine_->services(), account(), secret, recent, "recent-copy@example.test"));
  // The copy is number 20 counted from the newest, the last one searched; it is found, so nothing
  // is added.
  EXPECT_EQ(server_mail("Sent").size(), 21u);
  ASSERT_TRUE(sending::save_sent_copy(engine_->services(), account(), secret, old, "old-copy@example.test"));
  // The same message does exist, but as number 21 it is out of reach, so it is filed again and the
  // count rises to 22. The limit keeps the search short in a large folder at this price.
  EXPECT_EQ(server_mail("Sent").size(), 22u);
}

TEST_F(SendTest, WithoutASentFolderOneIsMadeOrALowerCaseOneReused) {
  // A server of its own, since the suite's Dovecot has a Sent folder and this case needs a mailbox
  // without one.
  Dovecot bare(testing::without_sent_folder());
  ASSERT_TRUE(bare.ok()) << bare.error();
  bare.add_user("nosent", kPassword);
  bare.add_user("lower", kPassword);
  // Only this user has a folder, spelled in lower case, so the two users cover making a folder and
  // reusing one.
  bare.add_folder("lower", "sent");
  start(nullptr, false);
  const std::string copy = parent_message("copy@example.test");
  for (const char* user : {"nosent", "lower"}) {
    SCOPED_TRACE(user);
    Account a = bare.account(user, false);
    a.id = account_ + 100;  // an account the local store does not have: nothing to fetch into
    ASSERT_TRUE(sending::save_sent_copy(engine_->services(), a, kPassword, copy, "copy@example.test"));
    const std::string folders = bare.doveadm(std::string("mailbox list -u ") + user);
    const std::string sent = std::string_view(user) == "lower" ? "sent" : "Sent";
    EXPECT_EQ(bare.doveadm(std::string("search -u ") + user + " mailbox '" + sent + "' all").empty(), false);
    // Looks for the spelling that must not be there. The search minds letter case, so "Sent" next
    // to an existing "sent" would be caught as a second folder.
    EXPECT_EQ(folders.find(std::string_view(user) == "lower" ? "Sent" : "sent"), std::string::npos) << folders;
  }
}

TEST_F(SendTest, AFailedCopyIsAWarningAndTheSendStillSucceeds) {
  start("plain", false);
  Account a = account();
  // Breaks only the IMAP side, after the account was added with a working port. The outgoing
  // server still works, so the message leaves and just the copy fails.
  a.imap_port = closed_port();
  ASSERT_TRUE(store::save_account(store(), a));
  auto sent = send(draft({{"to", people({"ann@example.org"})}}));
  ASSERT_TRUE(sent) << sent.error().message();
  // Once the message is accepted, a later failure must not turn the answer into an error, because
  // the user would then send it a second time.
  ASSERT_EQ(sent->at("warnings").size(), 1u);
  EXPECT_TRUE(sent->at("warnings")[0].get<std::string>().starts_with(
      "Your message was sent, but a copy couldn't be saved to Sent: "));
  EXPECT_EQ(peer_->delivered().size(), 1u);
}

TEST_F(SendTest, AParentWhoseFolderWasRenumberedGetsNoFlag) {
  server_->add_message(user_, "INBOX", parent_message("parent-3@example.org"));
  start();
  const std::int64_t parent = stored_message("parent-3@example.org");
  // Makes the stored number differ from the server's, as after a rebuilt folder. UIDs hold only
  // under one UIDVALIDITY, so the stored UID may now name another message, and flagging it could
  // mark the wrong mail.
  sql(store(), "UPDATE folders SET uid_validity = uid_validity + 1 WHERE role = 'inbox'");
  auto sent = send(draft({{"to", people({"ann@example.org"})}}, "reply", parent));
  ASSERT_TRUE(sent) << sent.error().message();
  // Leaving the flag out is a choice and not a failure, so the user is told nothing.
  EXPECT_EQ(sent->at("warnings"), Json::array());
  EXPECT_EQ(server_mail("INBOX")[0].first.find("\\Answered"), std::string::npos);
}

// ---------------------------------------------------------------- guards

TEST_F(SendTest, OneDraftIsSentOnceWhateverHappensAround) {
  start("plain", false);
  const std::int64_t id = draft({{"to", people({"ann@example.org"})}});
  // A result needs a value before the threads run. An error serves as the start, so a send that
  // never stored its answer could not be counted as "ok".
  Result<Json> first = fail(CoreError::invalid("not run"));
  Result<Json> second = fail(CoreError::invalid("not run"));
  std::thread a([&] { first = send(id); });
  std::thread b([&] { second = send(id); });
  a.join();
  b.join();
  const Strings codes{error_code(first), error_code(second)};
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "ok"), 1) << codes[0] << " " << codes[1];
  // The other send meets the draft while it goes, once it is marked sent, or once it is cleared
  // away, depending on when its thread runs: each answer says it was not sent again.
  const std::string& other = codes[0] == "ok" ? codes[1] : codes[0];
  EXPECT_TRUE(other == "already_sending" || other == "already_sent" || other == "not_found") << other;
  EXPECT_EQ(peer_->delivered().size(), 1u);

  // A sent draft that could not be cleared away stays blocked: by the set while this engine
  // keeps it, by its sent mark once the set is empty again (as after a restart).
  const std::int64_t stuck = draft({{"to", people({"ann@example.org"})}});
  // Makes each delete from drafts fail, so the message goes out but its row cannot be cleared
  // away.
  sql(store(), "CREATE TRIGGER keep_drafts BEFORE DELETE ON drafts BEGIN SELECT RAISE(FAIL, 'kept'); END");
  // The send still counts as done, since the message has left; the failed clean-up must not invite
  // another try.
  ASSERT_TRUE(send(stuck));
  EXPECT_EQ(error_code(send(stuck)), "already_sending");
  // Empties the in-memory guard by hand, which leaves only the sent mark in the store to stop the
  // next send.
  engine_->sending_drafts().release(stuck);
  EXPECT_EQ(error_code(send(stuck)), "already_sent");
  // One delivery from the race and one from the stuck draft; the two blocked tries added none.
  EXPECT_EQ(peer_->delivered().size(), 2u);
}

TEST_F(SendTest, AReplyQuotingEncryptedMailWaitsForAllowPlainWhichStays) {
  start("plain", false);
  // The refused recipient keeps the draft alive: the send passes the guard and then fails at the
  // server, so the row is still there to be read.
  const std::int64_t id = draft({{"to", people({"refuse550@example.org"})}});
  // Sets the state directly: the draft quotes encrypted mail but is itself to go out unencrypted.
  sql(store(), "UPDATE drafts SET from_encrypted = 1, pgp_encrypt = 0 WHERE id = ?1", id);
  EXPECT_EQ(error_code(send(id)), "plain_reply_to_encrypted");
  // Reaching the server's refusal proves that the guard let the draft through this time.
  EXPECT_EQ(error_code(send(id, Json{{"allow_plain", true}})), "smtp_refused");
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT plain_ok FROM drafts WHERE id = ?1", id), 1);
  ASSERT_TRUE(engine_->call("draft_save", Json{{"id", id}, {"account_id", account_}, {"to", people({"ann@example.org"})}}));
  // No allow_plain here. The consent was saved with the draft and outlives both the failed send
  // and the draft_save, so the user is not asked twice.
  auto sent = send(id);
  EXPECT_TRUE(sent) << sent.error().message();
}

TEST_F(SendTest, RecipientsAndAddresses) {
  start("plain", false);
  auto bcc_only = send(draft({{"bcc", people({"dave@example.org"})}}));
  ASSERT_TRUE(bcc_only) << bcc_only.error().message();
  EXPECT_EQ(peer_->delivered().at(0)["rcpt_tos"], nlohmann::json::array({"dave@example.org"}));
  peer_->clear();

  // A draft with no to, cc or bcc is turned away before any connection.
  EXPECT_EQ(error_code(send(draft({}))), "no_recipients");
  // An ESMTP parameter smuggled into an address never reaches the wire.
  EXPECT_EQ(error_code(send(draft({{"to", people({"bob@example.org NOTIFY=NEVER"})}}))), "bad_address");
  EXPECT_TRUE(peer_->delivered().empty());
}

TEST_F(SendTest, AnAccountAddressWithoutAtSendsOnlyFromAValidAlias) {
  start("plain", false);
  Account a = account();
  a.prefs.aliases = {{"Help", "help@example.test"}};
  ASSERT_TRUE(store::save_account(store(), a));
  // Written straight into the table, so the account has an address with no @ whatever the commands
  // would accept.
  sql(store(), "UPDATE accounts SET email = 'postmaster' WHERE id = ?1", account_);
  // Without a from_address the draft goes out from the account's own address, which here is not a
  // valid one.
  EXPECT_EQ(error_code(send(draft({{"to", people({"ann@example.org"})}}))), "bad_address");
  EXPECT_TRUE(peer_->delivered().empty());
  auto sent = send(draft({{"to", people({"ann@example.org"})}, {"from_address", "help@example.test"}}));
  ASSERT_TRUE(sent) << sent.error().message();
  // The Message-ID takes its domain from the account's address and not from the alias. With no @
  // in it the whole word is used, hence "@postmaster" although the mail comes from example.test.
  EXPECT_TRUE(sent->at("rfc_id").get<std::string>().ends_with("@postmaster"));
}

// ---------------------------------------------------------------- failures

TEST_F(SendTest, ARefusedSendLeavesTheDraftToSendAgain) {
  start("plain", false);
  const std::int64_t id = draft({{"to", people({"refuse550@example.org"})}});
  auto refused = send(id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "smtp_refused");
  // The row must outlive the refusal: it is the user's only copy of the text.
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM drafts WHERE id = ?1", id), 1);
  EXPECT_TRUE(server_mail("Sent").empty());
  ASSERT_TRUE(engine_->call("draft_save", Json{{"id", id}, {"account_id", account_}, {"to", people({"ann@example.org"})}}));
  // Also shows that the failed send let go of the draft; were it still held, this would answer
  // "already_sending".
  EXPECT_TRUE(send(id));
}

// A draft's copy in the server's Drafts folder goes with the send that finally gets through: a
// failed send first (the outgoing server down) leaves the copy, the send after it removes it there
// and its stored message here at once, not on a later tick.
TEST_F(SendTest, ASentDraftTakesItsServerCopyAlongAfterAFailedSend) {
  start("plain");
  ASSERT_TRUE(engine_->call("set_setting", Json{{"key", "drafts_on_server"}, {"value", "on"}}));
  // Points to a port where nothing listens, so the first send fails after the draft's server copy
  // is in place.
  ASSERT_TRUE(store::set_smtp(store(), account_, "127.0.0.1", closed_port(), SmtpSecurity::Plain));
  const std::int64_t id = draft({{"to", people({"ann@example.org"})}, {"subject", "Kept on the server"}});
  // A draft is copied to the server once it has been left alone for a while; moving the clock by
  // 30 seconds stands for that wait.
  shift_ += 30;
  tick(true);
  const auto rfc = ok(store::draft_server_rfc(store(), id));
  ASSERT_TRUE(rfc) << "the settled draft was not copied to Drafts";
  // Brings the server's Drafts into the store, so that there is a local row whose removal can be
  // checked later.
  ASSERT_TRUE(mailsync::sync_account(engine_->services(), engine_->sync_state(), account_, true));
  ASSERT_EQ(server_mail("Drafts").size(), 1u);
  // A lambda, so the same count can be taken again after the send.
  const auto stored = [&] { return sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM messages WHERE rfc_id = ?1", *rfc); };
  ASSERT_EQ(stored(), 1) << "the copy is not among the stored mail";

  EXPECT_EQ(error_code(send(id)), "smtp_connect");
  EXPECT_EQ(server_mail("Drafts").size(), 1u) << "a failed send keeps the draft and its copy";

  ASSERT_TRUE(store::set_smtp(store(), account_, "127.0.0.1", peer_->port("plain"), SmtpSecurity::Plain));
  ASSERT_TRUE(send(id));
  EXPECT_TRUE(server_mail("Drafts").empty()) << "the sent draft's copy is still in the server's Drafts";
  EXPECT_EQ(stored(), 0) << "the Drafts list would still show the sent draft";
  // Leftovers are server copies still to be removed. An empty table means the removal was done
  // within the send and nothing waits for a later tick.
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM draft_leftovers"), 0);
}

TEST_F(SendTest, AFailureBeforeSubmissionReleasesTheDraft) {
  start("plain", false);
  const std::int64_t id = draft({{"to", people({"ann@example.org"})}});
  const std::string key = secrets::account_secret(account_);
  auto kept = secrets_->get(key);
  // Two checks in one: the lookup itself must succeed, and it must have found a value.
  ASSERT_TRUE(kept && *kept) << "the password is not where the test expects it";
  ASSERT_TRUE(secrets_->remove(key));
  // Fails for want of a password, before anything is submitted, so the draft must be free again at
  // once.
  EXPECT_FALSE(send(id));
  ASSERT_TRUE(secrets_->set(key, **kept));
  EXPECT_TRUE(send(id));

  // Encryption to someone without a key: refused before any connection, and sent once it is off.
  testing::GpgHome gpg;
  // The sender gets a key of their own, so the recipient's missing key is the only reason left for
  // the refusal below.
  const std::string own = gpg.make("<" + me_ + ">", "future-default", "default");
  ASSERT_TRUE(engine_->call("pgp_import_secret", Json{{"account_id", account_}, {"armored", gpg.secret_armor(own)}}));
  const std::int64_t sealed = draft({{"to", people({"ann@example.org"})}, {"encrypt", true}});
  EXPECT_EQ(error_code(send(sealed)), "pgp_missing_keys");
  ASSERT_TRUE(engine_->call("draft_save", Json{{"id", sealed}, {"account_id", account_},
                                               {"to", people({"ann@example.org"})}, {"encrypt", false}}));
  EXPECT_TRUE(send(sealed));
  // One delivery for each draft: neither failed try reached the server.
  EXPECT_EQ(peer_->delivered().size(), 2u);
}

// A renewal the provider refuses stops the send before submission; once the user has signed in
// again (a new refresh token saved) the same draft goes out.
TEST_F(SendTest, ASignInNeededBeforeSubmissionReleasesTheDraft) {
  testing::FakeProvider provider;
  start("plain", false);
  provider.on_refresh = [&](const testing::Form& form) {
    // Only the revoked token is refused; any other one gets a fresh access token, so changing the
    // saved secret is enough to repair the sign-in.
    if (auto token = form.find("refresh_token"); token != form.end() && token->second == "rt-revoked")
      return testing::FakeProvider::Answer{400, R"({"error":"invalid_grant"})"};
    return testing::FakeProvider::Answer{200, provider.token_body(me_, R"("expires_in":3600)")};
  };
  as_microsoft(provider, "rt-revoked");
  const std::int64_t id = draft({{"to", people({"ann@example.org"})}});
  EXPECT_EQ(error_code(send(id)), "needs_signin");
  // Neither way out was used: the failed renewal ended the send before SMTP and did not fall
  // through to Graph.
  EXPECT_TRUE(provider.api_requests().empty());
  EXPECT_TRUE(peer_->delivered().empty());

  ASSERT_TRUE(secrets_->set(secrets::account_secret(account_), "rt-2"));
  auto sent = send(id);
  ASSERT_TRUE(sent) << sent.error().message();
  // With the new token the send goes on, is turned down by the SMTP peer and leaves by Graph, in
  // one request.
  EXPECT_EQ(provider.api_requests().size(), 1u);
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM drafts WHERE id = ?1", id), 0);
}

// ---------------------------------------------------------------- follow-up

TEST_F(SendTest, ARemindedNewMessageWaitsOnItsOwnThread) {
  start("plain", false);
  const std::int64_t reminded = draft({{"to", people({"ann@example.org"})}});
  // The reminder is written straight to the row here; the scheduled test sets it with the
  // draft_remind command.
  sql(store(), "UPDATE drafts SET remind_days = 3 WHERE id = ?1", reminded);
  const std::int64_t before = engine_->unix_now();
  auto sent = send(reminded);
  ASSERT_TRUE(sent) << sent.error().message();
  // A new message starts its own conversation, so the thread id to look up is the message's own
  // id.
  const std::int64_t at = sql_value<std::int64_t>(store(), "SELECT follow_at FROM thread_marks WHERE thread_id = ?1",
                                                  sent->at("rfc_id").get<std::string>());
  // Three days are 3 x 86,400 = 259,200 seconds. The moment of sending lies somewhere between the
  // two clock readings, so the check is a range and not one exact value.
  EXPECT_GE(at, before + 259'200);
  EXPECT_LE(at, engine_->unix_now() + 259'200);

  for (const char* days : {"0", "NULL"}) {
    const std::int64_t id = draft({{"to", people({"ann@example.org"})}});
    // The value is joined into the statement as text, so the same loop can write the number 0 and
    // a real NULL. Both mean no reminder.
    sql(store(), std::string("UPDATE drafts SET remind_days = ") + days + " WHERE id = ?1", id);
    ASSERT_TRUE(send(id));
  }
  // Still the one mark of the first message; the two later sends added none.
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM thread_marks WHERE follow_at IS NOT NULL"), 1);
}

// ---------------------------------------------------------------- scheduled sending

TEST_F(SendTest, DueDraftsGoOutInTheirOrderWithTheirReminder) {
  start("plain", false);
  // Written in one order and due in the other: the send times decide.
  const std::int64_t later = draft({{"to", people({"ann@example.org"})}, {"subject", "Later"}});
  const std::int64_t sooner = draft({{"to", people({"bob@example.org"})}, {"subject", "Sooner"}});
  ASSERT_TRUE(engine_->call("draft_remind", Json{{"id", sooner}, {"days", 3}}));
  schedule_and_pass({sooner, later});
  const std::int64_t before = engine_->unix_now();
  const Json done = tick();
  EXPECT_EQ(done["sent"], 2);
  EXPECT_EQ(done["changed"], true);
  EXPECT_EQ(done["failed"], Json::array());
  const auto delivered = peer_->delivered();
  ASSERT_EQ(delivered.size(), 2U);
  EXPECT_EQ(delivered[0]["rcpt_tos"], Json::array({"bob@example.org"}));
  EXPECT_EQ(delivered[1]["rcpt_tos"], Json::array({"ann@example.org"}));
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM drafts"), 0) << "both sent and cleared away";

  // The reminder: the new conversation waits three days from the send, and travels as a mark.
  const std::int64_t at = sql_value<std::int64_t>(store(), "SELECT follow_at FROM thread_marks");
  EXPECT_GE(at, before + 259'200);
  EXPECT_LE(at, engine_->unix_now() + 259'200);
  const std::string thread = sql_value<std::string>(store(), "SELECT thread_id FROM thread_marks");
  // The sooner draft went out first, so its Message-ID, in the first delivery, has to be the id of
  // the marked thread.
  EXPECT_NE(delivered[0]["data"].get<std::string>().find("Message-ID: <" + thread + ">"), std::string::npos)
      << "the sent message starts the conversation";
  const std::string inbox = sql_value<std::string>(store(), "SELECT sync_id FROM accounts WHERE id = ?1", account_);
  // The same mark is kept among the settings as "mark:", the inbox's sync_id and the thread. The
  // sync_id is used there and not the local account number.
  EXPECT_TRUE(ok(store::all_settings(store())).contains("mark:" + inbox + ":" + thread));
  EXPECT_EQ(tick()["sent"], 0) << "nothing goes twice";
}

TEST_F(SendTest, AStoppedServerKeepsTheScheduleUntilItIsBack) {
  start("plain", false);
  const std::int64_t id = draft({{"to", people({"ann@example.org"})}});
  schedule_and_pass({id});
  // The suite's peer stops; a new one starts for the rest of the suite, on ports of its own.
  delete peer_;
  // Cleared so that the pointer does not go on naming a deleted server while the tick runs.
  peer_ = nullptr;
  const Json waiting = tick();
  // Started again before any result is checked, so a failed expectation about the stopped server
  // does not leave the later tests without a peer.
  peer_ = new SmtpPeer(server_->dir() / "dovecot.conf");
  ASSERT_TRUE(peer_->ports.is_object()) << "the SMTP server did not start again";
  // An unreachable server is no verdict on the message, so the draft counts neither as sent nor as
  // failed, keeps its time and raises no notice.
  EXPECT_EQ(waiting["sent"], 0);
  EXPECT_EQ(waiting["failed"], Json::array());
  EXPECT_TRUE(scheduled(id));
  EXPECT_TRUE(alerts().empty());

  // The new peer listens on other ports, so the stored server has to follow.
  ASSERT_TRUE(store::set_smtp(store(), account_, "127.0.0.1", peer_->port("plain"), SmtpSecurity::Plain));
  EXPECT_EQ(tick()["sent"], 1);
  EXPECT_EQ(peer_->delivered().size(), 1U);
}

TEST_F(SendTest, AFailedScheduledSendGoesBackWithItsProblem) {
  start("plain", false);
  struct Case {
    const char* to;
    bool quiet;
    bool alerts_on;
    bool notice;
    bool check_sent;  // a temporary failure may have left the message on its way
  };
  // The first three rows differ only in quiet hours and the alerts setting, which decide about the
  // notice and nothing else. The last two change the kind of failure, which decides whether the
  // text tells the user to check Sent.
  const Case cases[] = {
      {"refuse550@example.org", false, true, true, false},
      {"refuse550@example.org", true, true, false, false},
      {"refuse550@example.org", false, false, false, false},
      {"busy451@example.org", false, true, true, true},
      {"cut@example.org", false, true, true, true},  // the connection drops once the message is in
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.to) + (c.quiet ? " quiet" : "") + (c.alerts_on ? "" : " alerts off"));
    ASSERT_TRUE(engine_->call("set_setting", Json{{"key", "alerts"}, {"value", c.alerts_on ? "on" : "off"}}));
    const std::int64_t id = draft({{"to", people({c.to})}, {"subject", "Lunch"}});
    schedule_and_pass({id});
    const Json done = tick(c.quiet);
    ASSERT_EQ(done["failed"].size(), 1U);
    const std::string problem = done["failed"][0]["problem"];
    EXPECT_EQ(done["failed"][0]["id"], id);
    // Unlike an unreachable server, a refusal takes the draft off the schedule; otherwise each
    // tick would try the same message again.
    EXPECT_FALSE(scheduled(id));
    // The problem is kept on the draft too, so it can still be read when no notice was raised.
    EXPECT_EQ(sql_value<std::string>(store(), "SELECT send_problem FROM drafts WHERE id = ?1", id), problem);
    // The advice must appear in the uncertain cases and be absent after a clear refusal, so the
    // comparison tests both directions.
    EXPECT_EQ(problem.ends_with(" It may or may not have gone, so check Sent before sending it again."),
              c.check_sent);
    const auto raised = alerts();
    ASSERT_EQ(raised.size(), c.notice ? 1U : 0U);
    if (c.notice) {
      EXPECT_EQ(raised[0].title, "A scheduled message didn't send");
      EXPECT_EQ(raised[0].body, "Lunch: " + problem);
    }
    EXPECT_EQ(tick()["failed"], Json::array()) << "reported once";
  }
}

TEST_F(SendTest, OverlappingTicksSendADraftOnce) {
  start("plain", false);
  const std::int64_t id = draft({{"to", people({"ann@example.org"})}});
  schedule_and_pass({id});
  // The first send holds the draft for a second before its Sent copy, so the other tick's send
  // comes while it is still going and is turned away as "already_sending".
  engine_->with_sent_copy_pause_for_testing(std::chrono::seconds(1));
  Json a, b;
  std::thread other([&] { a = tick(); });
  b = tick();
  other.join();
  // Either tick may win, so only the sum is fixed.
  EXPECT_EQ(a["sent"].get<int>() + b["sent"].get<int>(), 1);
  // Being turned away as already sending is not a failure of the draft, so neither tick may report
  // one or take the draft back.
  EXPECT_EQ(a["failed"], Json::array());
  EXPECT_EQ(b["failed"], Json::array());
  EXPECT_EQ(peer_->delivered().size(), 1U);
}

// ---------------------------------------------------------------- the team claim

// Team calls that record what sending asks and answer as the test says.
struct TeamDouble {
  // Accepts the claim unless the test says otherwise.
  std::function<Result<Json>()> claim = [] { return Result<Json>(Json::object()); };
  std::vector<std::string> asked;      // "POST <path> <body>"
  std::vector<std::string> after;      // "<key> <sent>"
  // Held through a shared pointer that the claim takes a copy of: a claim given up on at its limit
  // goes on running in its own thread and may outlast the call that started it.
  std::shared_ptr<std::vector<std::string>> claims = std::make_shared<std::vector<std::string>>();

  team::TeamCalls calls() {
    // Both are copied when calls() runs, so a test has to set claim before it; a later change
    // would not reach calls already handed out.
    auto made = claims;
    auto answer = claim;
    return team::TeamCalls{
        .shared_key = [](const Account&) { return Result<team::TeamKey>(team::TeamKey{7, SecretText("team-key"), 0}); },
        .thread_key_for = [](const team::TeamKey&, const Account&,
                             std::string_view thread) { return Result<std::string>("tk-" + std::string(thread)); },
        .cloud_send_for_team = [made, answer](std::string_view method, std::string_view path, const Json& body,
                                              std::int64_t) {
          // Recorded before the answer is given, so a claim that is refused or slow is still on
          // the list.
          made->push_back(std::string(method) + " " + std::string(path) + " " + body.dump());
          return answer();
        },
        .team_poll_one = [](std::int64_t) { return Result<void>(); },
        .who = [](std::int64_t, std::int64_t user) { return user == 42 ? std::string("ann@team.example") : "A teammate"; },
        .team_after_send = [this](std::int64_t, std::string_view key, bool sent) {
          after.push_back(std::string(key) + (sent ? " sent" : " not sent"));
        },
    };
  }
};

TEST_F(SendTest, ATeamReplyClaimsItsConversation) {
  server_->add_message(user_, "INBOX", parent_message("parent-4@example.org"));
  start();
  Account a = account();
  // The claim is for inboxes shared with a team, so the account is switched to shared first.
  a.prefs.team_shared = true;
  ASSERT_TRUE(store::save_account(store(), a));
  const std::int64_t parent = stored_message("parent-4@example.org");
  // Built the way the double's thread_key_for does it, so the row below is the one sending looks
  // up.
  const std::string key = "tk-" + ok(store::message_thread(store(), parent)).value();
  // The row gives the values that come back below: sent_count 2 becomes seen_count 2 in the claim,
  // user 42 is named as the one who replied, and user 43, whom the double cannot name, as the one
  // sending.
  sql(store(),
      "INSERT INTO team_threads (thread_key, status, status_at, sent_count, last_sent_by, last_sent_at, "
      "sending_by, seq, team_id) VALUES (?1, 'open', 0, 2, 42, 0, 43, 1, 7)",
      key);

  // The stand-ins of a device in no team: no claim at all.
  auto plain = sending::team_before_send(engine_->services(), team::team_calls(engine_->services()), ok(store::draft(store(), draft({}, "reply", parent))),
                                        account(), false);
  ASSERT_TRUE(plain);
  // False means that no claim is held, so there is nobody to tell afterwards how the send went.
  EXPECT_FALSE(*plain);

  struct Case {
    const char* code;
    const char* text;
  };
  for (const Case& c : {Case{"teammate_replied", "ann@team.example replied while you were writing."},
                        Case{"teammate_sending", "A teammate is sending a reply to this right now."}}) {
    TeamDouble team;
    const std::string code = c.code;
    team.claim = [code] { return Result<Json>(fail(CoreError::cloud(code, "taken"))); };
    const Draft d = ok(store::draft(store(), draft({{"to", people({"ann@example.org"})}}, "reply", parent)));
    // The last argument is the user's choice to send anyway; it travels as "force":true in the
    // recorded body. The claim can still be refused, as both cases show.
    auto claimed = sending::team_before_send(engine_->services(), team.calls(), d, account(), true);
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().code(), c.code);
    EXPECT_EQ(claimed.error().message(), c.text);
    // The key goes into the path through the one segment helper, whatever it holds.
    EXPECT_EQ(*team.claims, (Strings{"POST /team/threads/tk-parent-4%40example.org/sending {\"force\":true,\"seen_count\":2}"}));
  }

  // A claim slower than its limit is ignored and the reply goes out.
  TeamDouble slow;
  // Six seconds is longer than the claim's limit, so the wait is certain to be cut off.
  slow.claim = [] {
    std::this_thread::sleep_for(std::chrono::seconds(6));
    return Result<Json>(Json::object());
  };
  const auto begun = std::chrono::steady_clock::now();
  auto late = sending::team_before_send(engine_->services(), slow.calls(),
                                       ok(store::draft(store(), draft({}, "reply", parent))), account(), false);
  const auto took = std::chrono::steady_clock::now() - begun;
  ASSERT_TRUE(late);
  EXPECT_FALSE(*late);
  // At least the limit, so the claim was really waited for, and less than six seconds, so it was
  // given up before it answered.
  EXPECT_GE(took, sending::kTeamClaimLimit);
  EXPECT_LT(took, std::chrono::seconds(6));

  // An accepted claim is told how the send went.
  TeamDouble accepted;
  // The first draft is refused by the server and the second goes through, so both outcomes are
  // reported for an accepted claim.
  const std::int64_t refused = draft({{"to", people({"refuse550@example.org"})}}, "reply", parent);
  EXPECT_FALSE(sending::send_draft(engine_->services(), accepted.calls(), refused, false));
  const std::int64_t fine = draft({{"to", people({"ann@example.org"})}}, "reply", parent);
  EXPECT_TRUE(sending::send_draft(engine_->services(), accepted.calls(), fine, false));
  EXPECT_EQ(accepted.after, (Strings{key + " not sent", key + " sent"}));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the slow claim's thread ends
}

// ---------------------------------------------------------------- invitation replies

TEST_F(SendTest, AnInvitationReplyIsTextAndACalendarReplyAndNothingElse) {
  start("plain", false);
  std::string summary;
  // In UTF-8 this letter takes two bytes, so the summary is 150 x 2 + 50 = 350 bytes long. The
  // expected 120 characters take 240 bytes; cutting at 120 bytes instead would leave only 60
  // letters.
  for (int i = 0; i < 150; ++i) summary += "\u00e9";
  summary += std::string(50, 'x');  // 200 characters, the first 150 two bytes long
  std::string first120;
  for (int i = 0; i < 120; ++i) first120 += "\u00e9";
  const std::string ics = "BEGIN:VCALENDAR\r\nMETHOD:REPLY\r\nEND:VCALENDAR\r\n";
  Account a = account();
  a.display_name = "SENDER" + me_.substr(6);  // the address in other letter case
  ASSERT_TRUE(store::save_account(store(), a));
  auto sent = sending::send_invite_reply(engine_->services(), account(),
                                        {me_, "org@example.org", "Accepted", summary, ics});
  ASSERT_TRUE(sent) << sent.error().message();
  const auto got = peer_->delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["rcpt_tos"], nlohmann::json::array({"org@example.org"}));
  const std::string data = got[0]["data"];
  // A display name that is just the address in other letter case says nothing new, so the header
  // holds the bare address.
  EXPECT_NE(data.find("From: " + me_ + "\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("text/plain; charset=utf-8"), std::string::npos);
  EXPECT_NE(data.find("text/calendar; charset=utf-8; method=REPLY"), std::string::npos);
  EXPECT_EQ(data.find("Bcc:"), std::string::npos);
  EXPECT_EQ(data.find("In-Reply-To:"), std::string::npos);
  // The subject holds the word, ": " and the first 120 characters, never half a character.
  EXPECT_EQ(parse::parse_headers(data).subject, "Accepted: " + first120);
  EXPECT_NE(data.find("METHOD:REPLY"), std::string::npos);
  // An invitation reply leaves no trace in the mailbox: no copy in Sent, no stored message and no
  // draft.
  EXPECT_TRUE(server_mail("Sent").empty());
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM drafts"), 0);
}

TEST_F(SendTest, InvitationReplySubjectsAndAddresses) {
  start("plain", false);
  auto broken = sending::send_invite_reply(engine_->services(), account(),
                                          {me_, "org@example.org", "Declined", "Lunch\r\nBcc: eve@example.org", "X"});
  ASSERT_TRUE(broken) << broken.error().message();
  const std::string data = peer_->delivered().at(0)["data"];
  // The carriage return and the line feed each become a space, hence the two spaces after "Lunch".
  // The smuggled header ends up as harmless words in the subject.
  EXPECT_EQ(parse::parse_headers(data).subject, "Declined: Lunch  Bcc: eve@example.org");
  EXPECT_EQ(data.find("\r\nBcc:"), std::string::npos) << data;
  // The second address stays out of the envelope as well, not only out of the headers.
  EXPECT_EQ(peer_->delivered().at(0)["rcpt_tos"], nlohmann::json::array({"org@example.org"}));

  struct Case {
    const char* from;
    const char* organiser;
    const char* message;
  };
  // The sender's address is wrong in the first case and the organiser's in the second, where the
  // domain after the @ is empty. They share one code, so the message has to tell them apart.
  for (const Case& c : {Case{"not an address", "org@example.org", "This inbox's address isn't valid."},
                        Case{"me@example.test", "org@", "The organiser's address isn't valid."}}) {
    auto r = sending::send_invite_reply(engine_->services(), account(), {c.from, c.organiser, "Maybe", "Lunch", "X"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "bad_message");
    EXPECT_EQ(r.error().message(), c.message);
  }

  auto refused = sending::send_invite_reply(engine_->services(), account(), {me_, "refuse550@example.org", "Maybe", "Lunch", "X"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "smtp_refused");
}

// ---------------------------------------------------------------- Microsoft Graph

TEST_F(SendTest, AMicrosoftAccountsRefusedSubmissionGoesThroughGraph) {
  testing::FakeProvider provider;
  start("plain", false);
  // The provider's answers have to be for this inbox's own address.
  provider.refresh_user = me_;
  as_microsoft(provider, "rt-1");

  // The peer turns the provider's token down (smtp_auth): Graph takes the message, Bcc and all.
  auto sent = send(draft({{"to", people({"ann@example.org"})}, {"bcc", people({"dave@example.org"})}}));
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_TRUE(peer_->delivered().empty());
  auto requests = provider.api_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1.0/me/sendMail");
  EXPECT_EQ(requests[0].content_type, "text/plain");
  // Graph takes a whole message as base64 text, which is why the content type is text/plain and
  // the body is decoded before looking inside.
  const std::string bytes = base64::decode(requests[0].body).value_or("");
  // Graph is given no separate list of recipients and reads them from the headers, so here the Bcc
  // line has to stay in the message.
  EXPECT_NE(bytes.find("Bcc: dave@example.org"), std::string::npos);
  EXPECT_NE(bytes.find(sent->at("rfc_id").get<std::string>()), std::string::npos);

  // Graph refusing too: a draft keeps the SMTP error, an invitation reply gets Graph's.
  provider.on_api = [](const testing::FakeProvider::ApiRequest&) {
    // From here on Graph refuses everything, so both ways out fail.
    return std::optional(testing::FakeProvider::Answer{403, "{}"});
  };
  const std::int64_t id = draft({{"to", people({"ann@example.org"})}});
  // The first failure is the one reported for a draft, since it concerns the outgoing server the
  // user can set.
  EXPECT_EQ(error_code(send(id)), "smtp_auth");
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM drafts WHERE id = ?1", id), 1);
  auto invite = sending::send_invite_reply(engine_->services(), account(), {me_, "org@example.org", "Accepted", "Lunch", "X"});
  ASSERT_FALSE(invite);
  EXPECT_EQ(invite.error(), CoreError::invalid("Microsoft didn't accept that (error 403)."));
}

// ---------------------------------------------------------------- the wire

// Line ends made CR LF and dot lines stuffed on the way must leave the signed bytes as they were
// signed: a signature the user's text could break would fail at every recipient.
TEST_F(SendTest, ASignedMessageWithStrayLineEndsAndADotLineStillVerifies) {
  testing::GpgHome gpg;
  start("plain", false);
  const std::string key = gpg.make("<" + me_ + ">", "future-default", "default");
  ASSERT_TRUE(engine_->call("pgp_import_secret", Json{{"account_id", account_}, {"armored", gpg.secret_armor(key)}}));
  // The text mixes a bare CR, a bare LF, a proper line end, a line with one dot and a line with
  // two, the forms that line-end repair and dot stuffing act on.
  const std::int64_t id =
      draft({{"to", people({"ann@example.org"})}, {"text", "one\rtwo\nthree\r\n.\r\n..\r\nfour"}, {"sign", true}});
  auto sent = send(id);
  ASSERT_TRUE(sent) << sent.error().message();
  const std::string data = peer_->delivered().at(0)["data"];

  // The ten characters skipped below are boundary=" itself, so the name runs from there to the
  // closing quote.
  const auto b_at = data.find("boundary=\"");
  ASSERT_NE(b_at, std::string::npos) << data;
  const std::string boundary = data.substr(b_at + 10, data.find('"', b_at + 10) - (b_at + 10));
  const std::string open = "--" + boundary + "\r\n";
  const auto start_at = data.find(open) + open.size();
  // The line end before the next boundary belongs to the boundary and not to the part, so it is
  // left out; with it the bytes would differ from the signed ones.
  const auto stop_at = data.find("\r\n--" + boundary, start_at);
  ASSERT_NE(stop_at, std::string::npos);
  const std::string signed_part = data.substr(start_at, stop_at - start_at);
  const auto sig_at = data.find("-----BEGIN PGP SIGNATURE-----", stop_at);
  const auto sig_end = data.find("-----END PGP SIGNATURE-----", sig_at);
  ASSERT_NE(sig_end, std::string::npos);
  // The end line is 27 characters long, so the cut takes it in whole; the line feed closes the
  // armored block.
  const std::string signature = data.substr(sig_at, sig_end + 27 - sig_at) + "\n";

  // Verifies the bytes as they arrived at the peer, cut out as text and not parsed and built
  // again, since rebuilding could hide a change. The status lines go to descriptor 2 so that they
  // are read from run.err.
  const auto run = gpg.gpg({"--status-fd", "2", "--verify", gpg.file("sig.asc", signature), gpg.file("signed", signed_part)});
  EXPECT_EQ(run.status, 0) << run.err << signed_part;
  EXPECT_EQ(testing::GpgHome::status(run.err, "GOODSIG").size(), 1u) << run.err;
}

}  // namespace
}  // namespace velmio
