// Mail written by outside AI apps, on a throw-away Dovecot with the aiosmtpd peer: the draft an
// AI app writes (its HTML, a reply's recipients and subject, each refusal leaving no draft), the
// emails that wait for the user's answer through the two commands (sent once, declined, a failed
// send still waiting, a draft the user deleted, at most five waiting also when calls overlap, the
// long poll's wait and its kept wake-up), sending straight away, and the drafts AI apps may list.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "classify/alerts.h"
#include "compose/reply.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "mailsync/sync.h"
#include "mcp/calls.h"
#include "mcp/sends.h"
#include "mcp/tool_calls.h"
#include "model/derived.h"
#include "services/host.h"
#include "store/accounts.h"
#include "store/bodies.h"
#include "store/drafts.h"
#include "support/memory_secret_store.h"
#include "support/smtp_peer.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;
using testing::ok;
using testing::sql;
using testing::sql_value;

// Joins a real engine, with its store in memory, to a mail server and an SMTP peer on the local
// machine. Tests speak as the AI app through agent_ and as the user through engine commands; both
// work on the same store and the same list of waiting sends, so what one side does can be checked
// from the other. SetUp takes a new user for each test, and the tests here stay within the number
// in kUsers.
class Writing : public testing::SmtpSuite<Writing> {
 public:
  static constexpr int kUsers = 8;
  static constexpr const char* kUserPrefix = "writer";

 protected:
  void SetUp() override {
    user_ = next_user();
    me_ = user_ + "@example.test";
    auto opened = Store::open_in_memory();
    ASSERT_TRUE(opened) << opened.error().message();
    Host host;
    host.data_dir = data_.path();
    // Keeps each alert as "title: body" for the tests to compare. The lock is needed because sends
    // can be asked for from several threads at once, as the overlapping calls below do.
    host.alert_sender = [this](const Alert& a) {
      const std::lock_guard lock(alerts_mutex_);
      alerts_.push_back(a.title + ": " + a.body);
    };
    Seams seams;
    Seams::SmtpRoute route;
    // Lets the engine accept the certificate of the peer, which is signed by an authority made for
    // the test.
    route.options.tls.extra_ca_pem = peer_->ca.cert_pem();
    // Accepts any server name, so the loopback address can be used for sending.
    route.server_rule = [](const Account&, std::string_view) { return Result<void>(); };
    seams.smtp = route;
    // Store, host and seams are moved into the engine, so from here on the tests reach the store
    // only through store().
    engine_ = std::make_unique<Engine>(std::move(*opened), std::make_shared<testing::MemorySecretStore>(), std::move(host),
                                       sync::Limits{}, std::move(seams));
    engine_->with_sent_copy_pause_for_testing(milliseconds(10));
    auto added = engine_->call("add_account", Json{{"email", me_}, {"display_name", "Sam"}, {"imap_host", "127.0.0.1"},
                                                   {"imap_port", server_->account(user_, false).imap_port},
                                                   {"security", "plain"}, {"username", user_}, {"password", kPassword}});
    ASSERT_TRUE(added) << added.error().message();
    account_ = added->at("id");
    // The account was added with its IMAP server only, so the outgoing server is written to the
    // store afterwards. Without it no approved email could reach the peer.
    ASSERT_TRUE(store::set_smtp(store(), account_, "127.0.0.1", peer_->port("plain"), SmtpSecurity::Plain));
    Account a = ok(store::account(store(), account_));
    // Gives the drafts a signature to carry. The tests see it again after the text in a draft's
    // HTML, and as the "quoted" part of an email offered for approval.
    a.signature = "Sam\nWriter";
    ASSERT_TRUE(store::save_account(store(), a));
    server_->add_message(user_, "INBOX",
                         "From: Ann Lee <ann@example.org>\r\nTo: " + me_ + "\r\nCc: Bo <bo@example.org>\r\n"
                         "Subject: Plans\r\nMessage-ID: <plans@x>\r\nDate: " + testing::rfc_date(1'765'000'000) +
                         "\r\nContent-Type: text/plain\r\n\r\nShall we meet?\r\n");
    // Brings the message just added into the store. parent() would find no row without it, so the
    // order of these steps matters.
    ASSERT_TRUE(mailsync::sync_account(engine_->services(), engine_->sync_state(), account_, true));
    for (const char* key : {"mcp_on", "mcp_drafts", "mcp_send"}) set(key, "on");
    Engine* e = engine_.get();
    // Built from the engine's own services and sends, so an email the agent queues is the one that
    // mcp_send_next offers. The callback given last always succeeds.
    agent_ = std::make_unique<mcp::Agent>(mcp::Agent{e->services(), e->mcp_sends(), [] { return Result<void>{}; }});
  }

  const Store& store() { return engine_->store(); }
  mcp::Sends& sends() { return engine_->mcp_sends(); }
  void set(std::string_view key, std::string_view value) { testing::put_setting(store(), key, value); }
  Json call(std::string_view tool, const Json& args) { return testing::ToolCalls{*agent_}.call(tool, args); }
  Json answer(std::string_view tool, const Json& args) { return testing::ToolCalls{*agent_}.answer(tool, args); }
  std::string refusal(std::string_view tool, const Json& args) { return testing::ToolCalls{*agent_}.refusal(tool, args); }
  // The braces around the address make it a JSON list with one entry, as the tool expects. With no
  // arguments it is a complete, acceptable email.
  Json to_ann(std::string subject = "Lunch", std::string to = "ann@example.org") {
    return Json{{"account_id", account_}, {"to", {to}}, {"subject", subject}, {"text", "Noon?"}};
  }
  std::int64_t drafts() { return sql_value<std::int64_t>(store(), "SELECT count(*) FROM drafts"); }
  // The header said <plans@x>, but the stored rfc_id has no angle brackets.
  std::int64_t parent() { return sql_value<std::int64_t>(store(), "SELECT id FROM messages WHERE rfc_id = 'plans@x'"); }
  // Takes the highest id, so it means the draft made last among those still there. Call it before
  // anything else writes a draft.
  Draft newest_draft() { return ok(store::draft(store(), sql_value<std::int64_t>(store(), "SELECT max(id) FROM drafts"))); }
  // Blocks for up to the longest wait when no email is waiting, so tests that expect nothing
  // shorten that wait first.
  Result<Json> next() { return engine_->call("mcp_send_next", Json::object()); }
  Result<Json> decide(const std::string& id, bool send) {
    return engine_->call("mcp_send_decide", Json{{"id", id}, {"send", send}});
  }
  std::string status(const std::string& id) { return answer("send_status", Json{{"send_id", id}})["status"]; }
  // Hands over the alerts and empties the list in one locked step, so each call shows only those
  // since the call before.
  std::vector<std::string> alerts() {
    const std::lock_guard lock(alerts_mutex_);
    return std::exchange(alerts_, {});
  }

  std::string user_;
  std::string me_;
  // Declared before the engine and so destroyed after it: the folder is still there while the
  // engine shuts down.
  testing::TempDir data_{"velmio-mcp-writing"};
  std::unique_ptr<Engine> engine_;
  // Declared after engine_ and so destroyed first, as it was built from parts of the engine.
  std::unique_ptr<mcp::Agent> agent_;
  std::int64_t account_ = 0;
  std::mutex alerts_mutex_;
  std::vector<std::string> alerts_;
};

TEST_F(Writing, ADraftIsTheEscapedTextThenTheSignatureAndMarkedAsWrittenByAi) {
  // Holds an ampersand, angle brackets, quotes and a line break, the characters that must change
  // on the way into HTML.
  const std::string text = "Fish & <chips>\n\"now\"";
  // The spaces round the address are meant: the draft must hold it trimmed.
  EXPECT_EQ(answer("save_draft", Json{{"account_id", account_}, {"to", {" ann@example.org "}}, {"text", text}}),
            Json::parse(R"({"note":"Saved as a draft for the person to check and send.","saved":true})"));
  const Draft d = newest_draft();
  const Account a = ok(store::account(store(), account_));
  EXPECT_EQ(d.html, "<p>Fish &amp; &lt;chips&gt;<br>&quot;now&quot;</p>" + compose::starting_signature(a, "new"));
  // Keeps the comparison above honest, since an empty signature would let it pass with nothing
  // appended.
  EXPECT_NE(compose::starting_signature(a, "new"), "");
  // The plain text stays exactly as given; only the HTML is escaped.
  EXPECT_EQ(d.text, text);
  EXPECT_EQ(d.subject, "");
  EXPECT_EQ(d.from_address, "");
  EXPECT_EQ(d.to, (std::vector<Addr>{{"", "ann@example.org"}}));
  EXPECT_TRUE(d.made_by_ai);

  // A reply goes to whom a plain reply goes, with the reply subject; a subject given wins.
  ASSERT_FALSE(answer("save_draft", Json{{"account_id", account_}, {"reply_to_message_id", parent()}, {"text", "Yes."}}).is_null());
  Draft reply = newest_draft();
  // The name comes from the From header of the message answered. Addresses given by the app, as in
  // the cases before and after, have an empty name.
  EXPECT_EQ(reply.to, (std::vector<Addr>{{"Ann Lee", "ann@example.org"}}));
  // Bo was in the Cc of the message but is not carried over, as this is not a reply to all.
  EXPECT_TRUE(reply.cc.empty());
  EXPECT_EQ(reply.subject, "Re: Plans");
  EXPECT_EQ(reply.parent_message_id, parent());
  ASSERT_FALSE(answer("save_draft", Json{{"account_id", account_}, {"reply_to_message_id", parent()},
                                         {"subject", "Monday"}, {"cc", {"cy@example.org"}}, {"text", "Yes."}})
                   .is_null());
  reply = newest_draft();
  EXPECT_EQ(reply.subject, "Monday");
  EXPECT_EQ(reply.cc, (std::vector<Addr>{{"", "cy@example.org"}}));
}

TEST_F(Writing, EachRefusalLeavesNoDraft) {
  // A second inbox with a message of its own, and an encrypted message in this one.
  const auto other = testing::add_account(store(), "other@example.com");
  testing::MessageRow row;
  row.folder_id = testing::add_folder(store(), other, "INBOX", "inbox");
  row.uid = 1;
  row.thread_id = "o1";
  row.rfc_id = "<o1@x>";
  const auto elsewhere = testing::add_message(store(), row);
  // Still an ordinary message while the table runs; it is made encrypted only after the loop.
  const auto sealed_id = parent();
  const Json base{{"account_id", account_}, {"text", "Hi"}};
  struct Case {
    const char* name;
    Json args;
    std::string refusal;
  };
  // Several rows also lack a text, yet the refusal expected is about the address, the inbox or the
  // message.
  const std::vector<Case> cases = {
      {"no one to send to", base, "Say who it goes to."},
      {"no one, an empty list", Json{{"account_id", account_}, {"to", Json::array()}, {"text", "Hi"}}, "Say who it goes to."},
      {"an address that isn't one", Json{{"account_id", account_}, {"to", {"ann@example.org", "Ann <a@b>"}}},
       "\"Ann <a@b>\" isn't an email address."},
      {"an unknown inbox", Json{{"account_id", 999}, {"to", {"ann@example.org"}}}, "Not found: account"},
      {"a message of another inbox", Json{{"account_id", account_}, {"reply_to_message_id", elsewhere}},
       "That email is in another inbox."},
      {"an unknown message", Json{{"account_id", account_}, {"reply_to_message_id", 9999}}, "Not found: message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal("save_draft", c.args), c.refusal);
    // Counted after each row, so a draft left behind is blamed on the case that made it.
    EXPECT_EQ(drafts(), 0);
  }

  // Encrypted mail: the reply draft made is deleted again.
  ASSERT_TRUE(store::save_body(store(), sealed_id, Body{"ciphertext", std::nullopt, {}, PgpInfo{.encrypted = true}},
                               BodyDerived{}));
  EXPECT_EQ(refusal("save_draft", Json{{"account_id", account_}, {"reply_to_message_id", sealed_id}}),
            "An encrypted email can't be answered by an AI app.");
  EXPECT_EQ(drafts(), 0);

  // An inbox with AI off, and a team's shared inbox, write nothing.
  Account a = ok(store::account(store(), account_));
  a.prefs.ai_allowed = false;
  ASSERT_TRUE(store::save_account(store(), a));
  EXPECT_EQ(refusal("save_draft", to_ann()), "Writing from this inbox isn't allowed.");
  // AI is allowed again first, so that team_shared alone explains the next refusal.
  a.prefs.ai_allowed = true;
  a.prefs.team_shared = true;
  ASSERT_TRUE(store::save_account(store(), a));
  EXPECT_EQ(refusal("send_email", to_ann()), "Writing from this inbox isn't allowed.");
  EXPECT_EQ(drafts(), 0);
  // The refused send must not be left in the waiting list either.
  EXPECT_TRUE(sends().waiting().empty());
}

TEST_F(Writing, AnEmailWaitsForTheUsersAnswerAndGoesOutOnce) {
  const Json asked = answer("send_email", to_ann());
  ASSERT_EQ(asked["status"], "waiting_for_approval");
  EXPECT_EQ(asked["note"], "Not sent yet. The person has to approve it in the mail app.");
  const std::string id = asked["send_id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}")));
  EXPECT_EQ(alerts(), std::vector<std::string>{"An AI app wants to send an email: Lunch"});
  // Asking alone sends nothing; the peer hears of the email only after decide().
  EXPECT_TRUE(peer_->delivered().empty());
  EXPECT_EQ(status(id), "waiting_for_approval");

  EXPECT_EQ(ok(next()), Json::parse(R"({"cc":[],"from":")" + me_ + R"(","id":")" + id +
                                    R"(","quoted":"Sam\nWriter","subject":"Lunch","text":"Noon?",)"
                                    R"("to":["ann@example.org"]})"));
  EXPECT_EQ(ok(decide(id, true)), Json::parse(R"({"ok":true})"));
  ASSERT_EQ(peer_->delivered().size(), 1u);
  EXPECT_EQ(peer_->delivered()[0]["rcpt_tos"], Json::array({"ann@example.org"}));
  EXPECT_EQ(status(id), "sent");
  // An answer holds once: a second yes or a late no is refused, and the delivered count below
  // stays at one.
  EXPECT_EQ(decide(id, true).error(), CoreError::not_found("That email was already answered."));
  EXPECT_EQ(decide(id, false).error().message(), "Not found: That email was already answered.");
  EXPECT_EQ(peer_->delivered().size(), 1u);

  // Declined: the draft goes.
  const std::string declined = answer("send_email", to_ann("Dinner"))["send_id"];
  // Read before the answer, because declining deletes the draft and the id could not be looked up
  // afterwards.
  const std::int64_t declined_draft = newest_draft().id;
  ASSERT_TRUE(decide(declined, false));
  EXPECT_FALSE(store::draft(store(), declined_draft));
  EXPECT_EQ(status(declined), "declined");

  // A send that fails leaves it waiting, offered again, with its draft.
  const std::string refused = answer("send_email", to_ann("Refused", "refuse550@example.org"))["send_id"];
  // The peer turns this recipient down, so the yes comes back as an error and the email is not
  // used up.
  EXPECT_FALSE(decide(refused, true));
  EXPECT_EQ(status(refused), "waiting_for_approval");
  EXPECT_EQ(ok(next())["id"], refused);
  // The user deletes its draft: the next look declines it silently and finds nothing.
  sends().set_longest_wait_for_testing(milliseconds(50));
  ASSERT_TRUE(engine_->call("draft_discard", Json{{"id", newest_draft().id}}));
  EXPECT_EQ(ok(next()), Json(nullptr));
  EXPECT_EQ(status(refused), "declined");
  // An id that was never given out has a status of its own and is not an error.
  EXPECT_EQ(status("0123456789abcdef"), "not_sent");
  EXPECT_EQ(peer_->delivered().size(), 1u);
  EXPECT_FALSE(engine_->call("mcp_send_decide", Json{{"id", refused}, {"send", 1}}));  // send must be a bool
}

TEST_F(Writing, AtMostFiveWaitEvenWhenCallsOverlap) {
  // Takes four of the five places, leaving one for the two threads to compete for.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(answer("send_email", to_ann())["status"], "waiting_for_approval");
  // Two at once for the last place: one waits, the other is refused without a draft.
  std::vector<Json> results(2);
  std::vector<std::thread> callers;
  // Uses call(), which hands back the raw result, because one of the two is expected to be an
  // error and either may be it.
  for (auto& r : results) callers.emplace_back([&] { r = call("send_email", to_ann()); });
  for (auto& t : callers) t.join();
  // The two bools add up to 1 only if exactly one call was refused; 0 would mean six were waiting,
  // 2 that the last place was lost.
  EXPECT_EQ(results[0].contains("isError") + results[1].contains("isError"), 1) << results[0] << results[1];
  const std::string full = "Several emails are already waiting for the person to answer.";
  EXPECT_EQ(refusal("send_email", to_ann()), full);
  // Four from the loop and one from the threads; the refused calls left none behind.
  EXPECT_EQ(drafts(), 5);
  EXPECT_EQ(sends().waiting().size(), 5u);
  // Once the user answers one, the next is taken.
  ASSERT_TRUE(decide(sends().waiting().front().first, false));
  EXPECT_EQ(answer("send_email", to_ann())["status"], "waiting_for_approval");
}

TEST_F(Writing, TheLongPollWaitsForAnEmailOrItsTimeAndKeepsOneWakeUp) {
  sends().set_longest_wait_for_testing(milliseconds(300));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ok(next()), Json(nullptr));
  // Only the lower bound is checked, as a busy machine may take longer than 300 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(300));

  // An email asked for while the poll waits is answered as it comes.
  sends().set_longest_wait_for_testing(milliseconds(60'000));
  Result<Json> polled = Json();
  std::thread poll([&] { polled = next(); });
  // Gives the poll time to start waiting. If the thread is slower, the email is already waiting
  // when it looks, and the result is the same.
  std::this_thread::sleep_for(milliseconds(100));
  const std::string id = answer("send_email", to_ann())["send_id"];
  poll.join();
  ASSERT_TRUE(polled);
  EXPECT_EQ((*polled)["id"], id);

  // Its wake-up was taken; the next one is kept while nobody waits: the poll after the user
  // answered ends at once, with nothing.
  const std::string second = answer("send_email", to_ann())["send_id"];
  ASSERT_TRUE(decide(id, false));
  ASSERT_TRUE(decide(second, false));
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(ok(next()), Json(nullptr));
  // Half of the 60-second wait: a poll that missed the kept wake-up would run past it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(30'000));
}

TEST_F(Writing, SendingStraightAwayWhenTheUserAllowedIt) {
  set("mcp_send", "off");
  EXPECT_EQ(refusal("send_email", to_ann()), "This isn't allowed. The person can change that in Settings › MCP.");
  set("mcp_send_unasked", "on");
  // mcp_send is still off here, so this switch is enough on its own. The answer has no send_id, as
  // nothing is left to ask about.
  EXPECT_EQ(answer("send_email", to_ann("Now")), Json::parse(R"({"status":"sent"})"));
  ASSERT_EQ(peer_->delivered().size(), 1u);
  EXPECT_EQ(alerts(), std::vector<std::string>{"An AI app sent an email: Now"});
  EXPECT_TRUE(sends().waiting().empty());
  // A refused send is the call's error; the draft stays for the user.
  EXPECT_NE(refusal("send_email", to_ann("No", "refuse550@example.org")), "");
  EXPECT_EQ(newest_draft().subject, "No");
}

TEST_F(Writing, TheDraftsAiAppsMayListLeaveOutEncryptedOnesAndClosedInboxes) {
  set("mcp_drafts_shared", "on");
  ASSERT_FALSE(answer("save_draft", to_ann("Kept")).is_null());
  ASSERT_FALSE(answer("save_draft", to_ann("Sealed")).is_null());
  // Changed in the stored row, as to_ann() makes drafts without encryption.
  sql(store(), "UPDATE drafts SET pgp_encrypt = 1 WHERE subject = 'Sealed'");
  const auto other = testing::add_account(store(), "other@example.com");
  sql(store(), "UPDATE accounts SET prefs_json = '{\"ai_allowed\":false}' WHERE id = ?1", other);
  // Written by SQL because save_draft refuses an inbox with AI off. Of the three drafts now
  // stored, only "Kept" may be listed.
  sql(store(), "INSERT INTO drafts (account_id, mode, subject) VALUES (?1, 'new', 'Closed')", other);
  EXPECT_EQ(answer("list_drafts", Json()),
            Json::parse(R"([{"account_id":)" + std::to_string(account_) +
                        R"(,"subject":"Kept","text":"Noon?","to":["ann@example.org"]}])"));
}

}  // namespace
}  // namespace velmio
