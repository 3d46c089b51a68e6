// "Needs you" and new-mail alerts on a real server: an account synced from a throw-away Dovecot
// by the real engine, its inbox seeded from small .eml fixtures (core/tests/data/engine/needs_you),
// the written-to set filled by the sync's own contact step, the engine clock moved through Seams,
// and a recording alert hook given in Host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "classify/alerts.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "mailsync/sync.h"
#include "newmail/alerts.h"
#include "services/host.h"
#include "services/services.h"
#include "support/dovecot_fixture.h"
#include "support/golden.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using testing::Dovecot;
using testing::sql;
using testing::sql_value;

constexpr std::int64_t kDay = 86'400;

std::int64_t real_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// gmtime_r yields UTC, which the fixed "+0000" relies on; local time here would shift each message
// by the zone's offset. The value 0 gives "Thu, 01 Jan 1970 00:00:00 +0000".
std::string mail_date(std::int64_t at) {
  char buf[64];
  const std::time_t t = at;
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

// A fixture message with its "{date}" put in.
std::string fixture(const std::string& name, std::int64_t at) {
  // Binary mode keeps the line endings exactly as they are stored in the fixture.
  std::ifstream in(golden::data_path("engine/needs_you/" + name), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string text = bytes.str();
  // A file that can't be opened also ends up as an empty text, so this line reports a wrong
  // fixture name.
  EXPECT_FALSE(text.empty()) << name;
  const auto at_date = text.find("{date}");
  // Replaces the first "{date}", which is 6 characters long; a fixture without one goes through
  // unchanged.
  if (at_date != std::string::npos) text.replace(at_date, 6, mail_date(at));
  return text;
}

// A small message of its own for the alert rounds.
std::string note(const std::string& id, const std::string& from, const std::string& subject, std::int64_t at,
                 const std::string& first_headers = "") {
  return first_headers + "From: " + from + "\r\nTo: me@example.test\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
         "@example.test>\r\nDate: " + mail_date(at) + "\r\n\r\nHello.\r\n";
}

// Fixture that follows mail from server to result. A test puts messages in a mailbox, calls sync
// to have the engine fetch and sort them, and then reads the groups from the store or the alerts
// caught by the hook. Nothing added to the server reaches the engine before a sync.
class NeedsYouOnTheServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << server.error();
    server.add_user("me", "pw");
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    Host host;
    host.alert_sender = [this](const Alert& a) {
      // The lock covers the list in case the hook runs on another thread than the test; taken uses
      // the same one.
      std::lock_guard lock(alerts_mutex);
      alerts.push_back(a);
    };
    Seams seams;
    // Reads `now` each time the engine asks, so assigning to it moves the engine's time by days
    // without waiting.
    seams.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); };
    engine = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>(),
                                      std::move(host), sync::Limits{}, std::move(seams));
    auto added = engine->call("add_account", Json{{"email", "me@example.test"},
                                                  {"imap_host", "127.0.0.1"},
                                                  {"imap_port", server.imap_port()},
                                                  {"security", "plain"},
                                                  {"username", "me"},
                                                  {"password", "pw"}});
    ASSERT_TRUE(added) << added.error().message();
    account = added->at("id").get<std::int64_t>();
    // json() makes SQLite store the aliases as a real array; without it json_set would save the
    // text as one string. The address has mixed case, so matching it must not depend on capitals.
    sql(store_(), "UPDATE accounts SET prefs_json = json_set(prefs_json, '$.aliases', "
                  "json('[{\"name\":\"Me\",\"address\":\"Alias@Example.test\"}]')) WHERE id = ?1", account);
  }

  const Store& store_() const { return engine->store(); }
  // quiet_now stands for quiet hours: mail is stored and sorted as usual, but new mail isn't
  // announced. On an error the returned stats are empty, so a caller's check fails without reading
  // a missing value.
  SyncStats sync(bool quiet_now = false) {
    auto synced = mailsync::sync_account(engine->services(), engine->sync_state(), account, quiet_now);
    EXPECT_TRUE(synced) << synced.error().message();
    if (!synced) return {};
    EXPECT_TRUE(synced->errors.empty()) << synced->errors.front();
    return *synced;
  }
  std::string group_of(const std::string& rfc_id) {
    // In SQL, joining NULL to a string gives NULL, so missing values become "-" first. The result
    // reads group, reason, unsure flag, as in "needs_you|Asks you something|1".
    return sql_value<std::string>(store_(), "SELECT COALESCE(priority, '-') || '|' || COALESCE(priority_why, '-') || "
                                            "'|' || priority_unsure FROM messages WHERE rfc_id = ?1", rfc_id);
  }
  std::int64_t needs_you() {
    auto counts = engine->call("tab_counts", Json::object());
    EXPECT_TRUE(counts) << counts.error().message();
    // -1 can't be a real count, so a failed call also fails the caller's comparison.
    return counts ? counts->at("needs_you").get<std::int64_t>() : -1;
  }
  std::vector<Alert> taken() {
    std::lock_guard lock(alerts_mutex);
    // Hands over the list and leaves it empty, so a check sees just the alerts since the previous
    // one.
    return std::exchange(alerts, {});
  }
  static std::vector<std::string> titles(const std::vector<Alert>& got) {
    std::vector<std::string> out;
    for (const Alert& a : got) out.push_back(a.title + " / " + a.subtitle);
    return out;
  }

  Dovecot server;
  // Starts at real time, and tests then set it forward. It is atomic because engine threads may
  // read the clock while a test changes it.
  std::atomic<std::int64_t> now{real_now()};
  std::unique_ptr<Engine> engine;
  std::int64_t account = 0;
  std::mutex alerts_mutex;
  std::vector<Alert> alerts;  // guarded by alerts_mutex
};

TEST_F(NeedsYouOnTheServer, SyncedMailGetsItsGroupAndReasonAndTheClockRetiresOldDecisions) {
  const std::int64_t t = now.load();
  // The user's own message goes in before the first sync, so that the thank-you can be recognised
  // as part of a conversation the user takes part in.
  server.add_message("me", "Sent", fixture("sent_plans.eml", t - 3 * 3600));
  server.add_message("me", "INBOX", fixture("stranger_question.eml", t - 2 * 3600));
  server.add_message("me", "INBOX", fixture("thanks.eml", t - 110 * 60));
  server.add_message("me", "INBOX", fixture("payment_failed.eml", t - 100 * 60));
  server.add_message("me", "INBOX", fixture("newsletter.eml", t - 90 * 60));
  server.add_message("me", "INBOX", fixture("noreply.eml", t - 80 * 60));
  server.add_message("me", "INBOX", fixture("order.eml", t - 70 * 60));
  server.add_message("me", "INBOX", fixture("from_alias.eml", t - 60 * 60));
  sync(true);

  EXPECT_EQ(group_of("question@stranger.test"), "needs_you|Asks you something|1");
  EXPECT_EQ(group_of("thanks@friend.test"), "good_to_know|-|0") << "a thank-you in the user's conversation";
  EXPECT_EQ(group_of("payment@bank.test"), "needs_you|May need action|0") << "the sender passed the check";
  EXPECT_EQ(group_of("weekly@news.test"), "rest|-|0") << "a list is in another tab";
  // A no-reply sender without list headers stays in the general tab: only good to know.
  EXPECT_EQ(group_of("miss@shop.test"), "good_to_know|-|0") << "a no-reply sender never needs you";
  EXPECT_EQ(group_of("order@shop.test"), "good_to_know|-|0");
  EXPECT_EQ(sql_value<std::int64_t>(store_(), "SELECT purchase FROM messages WHERE rfc_id = 'order@shop.test'"), 1);
  EXPECT_EQ(group_of("note@example.test"), "good_to_know|-|0") << "the user's own alias";
  // The stranger's question and the failed payment; the other messages fell into lower groups.
  EXPECT_EQ(needs_you(), 2);

  // The stranger writes again before the user answered: both are only good to know.
  server.add_message("me", "INBOX", fixture("stranger_again.eml", t - 30 * 60));
  sync(true);
  EXPECT_EQ(group_of("again@stranger.test"), "good_to_know|-|0");
  EXPECT_EQ(group_of("question@stranger.test"), "good_to_know|-|0");
  // The payment notice is what remains: the second message took the stranger's first one out of
  // the count as well.
  EXPECT_EQ(needs_you(), 1);

  // Past three days the notice retires, and that counts as a change of the pass.
  now = t + 3 * kDay + 3600;
  // No mail was added since the last pass, so the single change comes from the clock alone: the
  // payment notice, dated 100 minutes before t, is now over three days old.
  EXPECT_EQ(sync(true).filtered, 1u);
  EXPECT_EQ(group_of("payment@bank.test"), "good_to_know|-|0");

  // Mail that arrives already older than 60 days (by the engine's clock) is done without a group.
  now = t + 61 * kDay;
  // Dated t while the engine's clock stands at t plus 61 days, so the message is past the 60 day
  // line on arrival.
  server.add_message("me", "INBOX", note("late", "Ann <ann@friend.test>", "Are you there?", t));
  sync(true);
  EXPECT_EQ(sql_value<std::string>(store_(), "SELECT COALESCE(priority, '-') || '|' || priority_done "
                                             "FROM messages WHERE rfc_id = 'late@example.test'"),
            "-|1");
}

// The steps build on one another: a setting or account choice stays in force until a later step
// changes it, so moving a step can change what the following ones expect.
TEST_F(NeedsYouOnTheServer, AlertsFollowTheSettingsTheAccountAndQuietHours) {
  const std::int64_t t = now.load() - 600;
  auto deliver = [&](std::vector<std::string> messages) {
    for (const std::string& m : messages) server.add_message("me", "INBOX", m);
  };
  auto set = [&](const std::string& key, const std::string& value) {
    // Goes through the engine's own call, as a user's change would. A failed assertion leaves this
    // lambda and not the test.
    ASSERT_TRUE(engine->call("set_setting", Json{{"key", key}, {"value", value}}));
  };
  // The account's choice takes precedence over the alert_which setting; "default" hands the
  // decision back to that setting.
  auto account_alerts = [&](const std::string& choice) {
    sql(store_(), "UPDATE accounts SET prefs_json = json_set(prefs_json, '$.alerts', ?2) WHERE id = ?1", account, choice);
  };

  sync(true);  // the first look at an account stores what is there without announcing it
  deliver({note("a1", "Ann <ann@friend.test>", "One", t), note("a2", "Bo <bo@friend.test>", "Two", t),
           note("a3", "Cy <cy@friend.test>", "Three", t), note("a4", "Di <di@friend.test>", "Four", t)});
  sync();
  // Four messages in one sync become a single summary that names the account and opens no
  // conversation, whereas the three in the next round are announced one by one.
  EXPECT_EQ(taken(), (std::vector<Alert>{{"4 new emails", "", "me@example.test", std::nullopt, true}}));

  deliver({note("b1", "Ann <ann@friend.test>", "One", t), note("b2", "Bo <bo@friend.test>", "Two", t),
           note("b3", "Cy <cy@friend.test>", "Three", t)});
  sync();
  const auto three = taken();
  EXPECT_EQ(titles(three), (std::vector<std::string>{"Ann / One", "Bo / Two", "Cy / Three"}));
  ASSERT_EQ(three.size(), 3u);
  ASSERT_TRUE(three[0].opens);
  EXPECT_EQ(three[0].opens->account_id, account);

  deliver({note("c1", "Ann <ann@friend.test>", "Quiet", t)});
  sync(true);
  EXPECT_TRUE(taken().empty()) << "quiet hours";
  // Goes straight to the sender without a sync, so the quiet flag of the last pass has no bearing
  // on it.
  ASSERT_TRUE(newmail::send_team_alert(store_(), engine->host().alert_sender, "Bo assigned you", "Invoice"));
  EXPECT_EQ(titles(taken()), (std::vector<std::string>{"Bo assigned you / "})) << "team alerts ignore quiet hours";

  set("alert_which", "people");
  account_alerts("all");
  deliver({fixture("newsletter.eml", t)});
  sync();
  // The setting says "people", yet the newsletter is announced because the account says "all".
  // Ann's message from quiet hours is missing from the list: it isn't announced afterwards.
  EXPECT_EQ(titles(taken()), (std::vector<std::string>{"Weekly / This week in gardening"})) << "the account's all";
  account_alerts("none");
  deliver({note("d1", "Ann <ann@friend.test>", "Nothing", t)});
  sync();
  EXPECT_TRUE(taken().empty());

  account_alerts("default");
  // The extra header is passed as first_headers, which makes it the very first line of the
  // message. The setting is back to "people", so the alert shows that the sender still counts as a
  // person.
  deliver({note("e1", "List <list@friend.test>", "First line list", t, "List-Id: <x.friend.test>\r\n")});
  sync();
  EXPECT_EQ(titles(taken()), (std::vector<std::string>{"List / First line list"}))
      << "a List-Id on the first header line is no list header";

  set("alert_which", "important");
  // A code with digits and the word "otp" count as important. "Promo code SAVE20" does not,
  // despite the word "code", and neither does "Hotpot", which has the letters "otp" inside a
  // longer word.
  deliver({note("f1", "Ann <ann@friend.test>", "Your code 123456", t),
           note("f2", "Bo <bo@friend.test>", "Promo code SAVE20 for you", t),
           note("f3", "Cy <cy@friend.test>", "Sign in with this otp", t),
           note("f4", "Di <di@friend.test>", "Hotpot tonight", t)});
  sync();
  EXPECT_EQ(titles(taken()), (std::vector<std::string>{"Ann / Your code 123456", "Cy / Sign in with this otp"}));

  set("alert_which", "all");
  // Even with "all" in force, mail from one of the user's own addresses isn't announced as new.
  deliver({fixture("from_alias.eml", t)});
  sync();
  EXPECT_TRUE(taken().empty()) << "mail sent from the user's alias";

  set("alert_details", "off");
  sql(store_(), "UPDATE accounts SET prefs_json = json_set(prefs_json, '$.label', 'Work') WHERE id = ?1", account);
  deliver({note("g1", "Ann <ann@friend.test>", "Details", t)});
  sync();
  const auto plain = taken();
  ASSERT_EQ(plain.size(), 1u);
  // With details off, neither the sender nor the subject shows in the alert; the account's label
  // is what tells the user where the mail arrived.
  EXPECT_EQ(plain[0].title, "New email");
  EXPECT_EQ(plain[0].subtitle, "");
  EXPECT_EQ(plain[0].body, "Work");
  EXPECT_TRUE(plain[0].opens) << "it still opens the conversation";
}

}  // namespace
}  // namespace velmio
