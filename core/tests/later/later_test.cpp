// The Later marks, their travelling copies, the due-work tick's bring-backs and the Later lists,
// through Engine::call over an in-memory store, with the engine clock moved through Seams and a
// hook that records the notices.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "classify/alerts.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "later/later.h"
#include "sending/scheduled.h"
#include "services/host.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/later.h"
#include "store/settings.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using testing::add_folder;
using testing::add_message;
using testing::sql;
using testing::sql_value;

constexpr std::int64_t kDay = 86'400;
// The engine's "now": well after the database clock's, so marks written "now" by the database
// lie in the engine's past only when a test moves the clock on.
constexpr std::int64_t kNow = 4'000'000'000;

class LaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    me = testing::add_account(*store, "Me@Example.com");
    inbox = add_folder(*store, me, "INBOX", "inbox");
    sent = add_folder(*store, me, "Sent", "sent");
    junk = add_folder(*store, me, "Junk", "junk");
    trash = add_folder(*store, me, "Trash", "trash");
    Host host;
    host.alert_sender = [this](const Alert& a) {
      std::lock_guard lock(alerts_mutex);
      alerts.push_back(a);
    };
    Seams seams;
    seams.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); };
    engine = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>(),
                                      std::move(host), sync::Limits{}, std::move(seams));
  }

  const Store& store() const { return engine->store(); }
  Result<Json> call(std::string_view name, Json args = Json::object()) { return engine->call(name, std::move(args)); }
  Json ok(std::string_view name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message();
    return r ? *r : Json{};
  }
  std::int64_t msg(std::int64_t folder, std::string thread, std::string from, std::int64_t date,
                   std::uint32_t uid = 0) {
    return add_message(store(), {.folder_id = folder, .uid = uid ? uid : ++next_uid, .thread_id = std::move(thread),
                                 .subject = "About it", .from_addr = std::move(from), .date = date});
  }
  std::int64_t marks(std::string_view thread) {
    return sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM thread_marks WHERE thread_id = ?1", thread);
  }
  template <class T = std::int64_t>
  T mark(std::string_view column, std::string_view thread) {
    return sql_value<T>(store(), "SELECT " + std::string(column) + " FROM thread_marks WHERE thread_id = ?1", thread);
  }
  Json tick(bool quiet = false) { return ok("due_tick", Json{{"quiet_now", quiet}}); }
  std::vector<std::string> titles() {
    std::lock_guard lock(alerts_mutex);
    std::vector<std::string> out;
    for (const Alert& a : alerts) out.push_back(a.title);
    alerts.clear();
    return out;
  }
  std::vector<std::string> listed(std::string_view kind) {
    std::vector<std::string> out;
    for (const Json& row : ok("list_later", Json{{"kind", kind}})) out.push_back(row["thread_id"]);
    return out;
  }

  std::atomic<std::int64_t> now{kNow};
  std::unique_ptr<Engine> engine;
  std::int64_t me = 0, inbox = 0, sent = 0, junk = 0, trash = 0;
  std::uint32_t next_uid = 0;
  std::mutex alerts_mutex;
  std::vector<Alert> alerts;
};

TEST_F(LaterTest, MarkCommandsAndTheirEdges) {
  msg(inbox, "t", "ann@example.com", kNow - kDay);
  const Json t{{"account_id", me}, {"thread_id", "t"}};
  auto at = [&](std::int64_t when) {
    Json a = t;
    a["at"] = when;
    return a;
  };
  // A time at the current second is refused before anything is resolved or written.
  for (const char* name : {"thread_snooze", "thread_follow_up"}) {
    auto refused = call(name, at(kNow));
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), CoreError::invalid("Pick a time that's still to come."));
    Json unknown = at(kNow);
    unknown["thread_id"] = "msg:999";
    EXPECT_EQ(call(name, unknown).error(), CoreError::invalid("Pick a time that's still to come.")) << name;
  }
  EXPECT_EQ(marks("t"), 0);
  EXPECT_EQ(ok("thread_snooze", at(kNow + 1)), (Json{{"snooze_until", kNow + 1}}));
  EXPECT_EQ(mark("snooze_until", "t"), kNow + 1);
  EXPECT_GT(mark("snoozed_at", "t"), 0) << "the database clock starts the snooze";
  EXPECT_EQ(ok("thread_snooze", t), (Json{{"snooze_until", nullptr}}));
  EXPECT_EQ(marks("t"), 0) << "un-snoozing the only mark deletes the row";

  // Unpinning the only mark deletes the row; a priority group keeps it.
  EXPECT_EQ(ok("thread_pin", Json{{"account_id", me}, {"thread_id", "t"}, {"on", true}}), (Json{{"pinned", true}}));
  EXPECT_EQ(ok("thread_pin", Json{{"account_id", me}, {"thread_id", "t"}, {"on", false}}), (Json{{"pinned", false}}));
  EXPECT_EQ(marks("t"), 0);
  sql(store(), "INSERT INTO thread_marks (account_id, thread_id, pinned, priority) VALUES (?1, 't', 1, 'needs_you')", me);
  ok("thread_pin", Json{{"account_id", me}, {"thread_id", "t"}, {"on", false}});
  EXPECT_EQ(marks("t"), 1);
  sql(store(), "DELETE FROM thread_marks");

  // Snoozing a returned conversation ends its return; a follow-up on a due one waits again.
  sql(store(), "INSERT INTO thread_marks (account_id, thread_id, returned_at, follow_due, follow_set_at) "
               "VALUES (?1, 't', 5, 1, 7)", me);
  ok("thread_snooze", at(kNow + kDay));
  EXPECT_TRUE(sql_value<bool>(store(), "SELECT returned_at IS NULL FROM thread_marks WHERE thread_id = 't'"));
  ok("thread_follow_up", at(kNow + kDay));
  EXPECT_EQ(mark("follow_due", "t"), 0);
  EXPECT_EQ(mark("follow_at", "t"), kNow + kDay);
  EXPECT_NE(mark("follow_set_at", "t"), 7);

  // Muting reaches the alert filter's question; an unknown Message-ID is not muted.
  sql(store(), "UPDATE messages SET rfc_id = '<a@x>' WHERE thread_id = 't'");
  EXPECT_EQ(ok("thread_mute", Json{{"account_id", me}, {"thread_id", "t"}, {"on", true}}), (Json{{"muted", true}}));
  EXPECT_TRUE(testing::ok(store::is_muted(store(), "<a@x>", me)));
  EXPECT_FALSE(testing::ok(store::is_muted(store(), "<b@x>", me)));
  EXPECT_FALSE(testing::ok(store::is_muted(store(), "<a@x>", me + 1)));
}

TEST_F(LaterTest, ConversationKeysAreResolvedUnderTheCommandsAccount) {
  const std::int64_t other = testing::add_account(store(), "other@example.com");
  const std::int64_t other_inbox = add_folder(store(), other, "INBOX", "inbox");
  const std::int64_t id = msg(inbox, "conv-42", "ann@example.com", kNow - kDay);
  const std::int64_t foreign = msg(other_inbox, "conv-x", "bob@example.com", kNow - kDay);
  auto pin = [&](std::int64_t account, std::string key) {
    return call("thread_pin", Json{{"account_id", account}, {"thread_id", key}, {"on", true}});
  };
  ASSERT_TRUE(pin(me, "msg:" + std::to_string(id)));
  EXPECT_EQ(marks("conv-42"), 1);
  for (const char* kept : {"msg:", "msg:ab"}) {
    ASSERT_TRUE(pin(me, kept));
    EXPECT_EQ(marks(kept), 1) << kept << " is used unchanged";
  }
  auto refused = pin(me, "msg:" + std::to_string(foreign));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::not_found("message"));
  EXPECT_EQ(marks("conv-x"), 0);
}

TEST_F(LaterTest, ArgumentRecords) {
  struct Case {
    const char* name;
    Json args;
    bool accepted;
  };
  msg(inbox, "t", "ann@example.com", kNow - kDay);
  const Case cases[] = {
      {"thread_snooze", Json::array({me, "t"}), true},
      {"thread_snooze", Json{{"account_id", me}, {"thread_id", "t"}, {"at", nullptr}}, true},
      {"thread_snooze", Json{{"account_id", me}, {"thread_id", "t"}, {"at", "soon"}}, false},
      {"thread_pin", Json{{"account_id", me}, {"thread_id", "t"}}, false},
      {"due_tick", Json::object(), true},
      {"due_tick", Json::array(), true},
      {"due_tick", Json{{"quiet_now", nullptr}}, false},
      {"due_tick", Json{{"quiet_now", false}, {"at", 5}}, true},
      {"list_later", Json::object(), false},
      {"later_counts", Json{{"anything", 1}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    auto r = call(c.name, c.args);
    EXPECT_EQ(bool(r), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(r.error(), CoreError::bad_request());
    }
  }
  // [1, "t"] carries no time: the snooze ends.
  EXPECT_EQ(ok("thread_snooze", Json::array({me, "t"})), (Json{{"snooze_until", nullptr}}));
}

TEST_F(LaterTest, CopiesFollowTheTravellingMarks) {
  const std::string sync_id = sql_value<std::string>(store(), "SELECT sync_id FROM accounts WHERE id = ?1", me);
  sql(store(),
      "INSERT INTO thread_marks (account_id, thread_id, pinned, returned_at, follow_due, priority) VALUES "
      "(?1, 'pinned', 1, NULL, 0, NULL), (?1, 'back', 0, 9, 0, NULL), (?1, 'due', 0, NULL, 1, NULL), "
      "(?1, 'chosen', 0, NULL, 0, 'needs_you')",
      me);
  testing::put_setting(store(), "mark:stale:gone", "{}");
  ASSERT_TRUE(later::marks_changed(engine->services()));
  auto rows = testing::ok(store::all_settings(store()));
  std::vector<std::string> keys;
  for (const auto& [key, value] : rows)
    if (key.starts_with("mark:")) keys.push_back(key);
  EXPECT_EQ(keys, std::vector<std::string>{"mark:" + sync_id + ":pinned"});
  EXPECT_EQ(rows["mark:" + sync_id + ":pinned"],
            "{\"inbox\":\"" + sync_id +
                "\",\"thread\":\"pinned\",\"pinned\":true,\"muted\":false,\"snooze_until\":null,"
                "\"snoozed_at\":null,\"follow_at\":null,\"follow_set_at\":null}");
  // The command publishes; removing the last mark removes the row at the next publication.
  msg(inbox, "pinned", "ann@example.com", kNow - kDay);
  ok("thread_pin", Json{{"account_id", me}, {"thread_id", "pinned"}, {"on", false}});
  EXPECT_FALSE(testing::get_setting(store(), "mark:" + sync_id + ":pinned"));
  EXPECT_TRUE(testing::get_setting(store(), "settings_changed_at"));
}

TEST_F(LaterTest, OwnAddressesAreEveryAccountsAddressThenAliasesLowerCased) {
  sql(store(), "UPDATE accounts SET prefs_json = ?1 WHERE id = ?2",
      std::string(R"({"aliases":[{"name":"","address":"Ég@Example.com"}]})"), me);
  testing::add_account(store(), "TWO@example.com");
  testing::add_account(store(), "two@Example.com", "imap.other.example");
  EXPECT_EQ(testing::ok(store::own_addresses(store())),
            (std::vector<std::string>{"me@example.com", "ég@example.com", "two@example.com", "two@example.com"}));
}

TEST_F(LaterTest, SnoozesComeBackAtTheirTimeOrWhenSomeoneElseWrites) {
  for (const char* t : {"past", "answered", "own", "junked", "binned"}) msg(inbox, t, "ann@example.com", 1000);
  for (const char* t : {"answered", "own", "junked", "binned"})
    sql(store(), "INSERT INTO thread_marks (account_id, thread_id, snooze_until, snoozed_at) VALUES (?1, ?2, ?3, ?4)",
        me, std::string(t), kNow + kDay, kNow - 100);
  sql(store(), "INSERT INTO thread_marks (account_id, thread_id, snooze_until, snoozed_at) VALUES (?1, 'past', ?2, 5)",
      me, kNow - 1);
  msg(inbox, "answered", "bob@example.com", kNow - 50);
  msg(sent, "own", "ME@example.com", kNow - 50);
  msg(junk, "junked", "bob@example.com", kNow - 50);
  msg(trash, "binned", "bob@example.com", kNow - 50);
  sql(store(), "UPDATE messages SET seen = 1 WHERE thread_id = 'past'");
  tick();  // the first tick sets the new-mail marker

  EXPECT_EQ(mark("returned_at", "past"), kNow);
  EXPECT_EQ(mark("returned_at", "answered"), kNow);
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT seen FROM messages WHERE thread_id = 'past'"), 0)
      << "a returned snooze shows as unread";
  for (const char* t : {"own", "junked", "binned"}) EXPECT_EQ(mark("snooze_until", t), kNow + kDay) << t;
  EXPECT_EQ(titles(), (std::vector<std::string>{"Back from snooze", "Back from snooze"}));

  // Without the details setting the body hides the subject; the notice opens the conversation.
  sql(store(), "UPDATE thread_marks SET snooze_until = ?1 WHERE thread_id = 'own'", kNow - 1);
  testing::put_setting(store(), "alert_details", "off");
  EXPECT_EQ(tick()["changed"], true);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].body, "Open Velmio to see it.");
  EXPECT_EQ(alerts[0].opens, (AlertTarget{me, "own"}));
  titles();
  // Quiet: the same change, no notice; alerts off: no notice either.
  sql(store(), "UPDATE thread_marks SET snooze_until = ?1 WHERE thread_id = 'junked'", kNow - 1);
  EXPECT_EQ(tick(true)["changed"], true);
  EXPECT_EQ(mark("returned_at", "junked"), kNow);
  testing::put_setting(store(), "alerts", "off");
  sql(store(), "UPDATE thread_marks SET snooze_until = ?1 WHERE thread_id = 'binned'", kNow - 1);
  tick();
  EXPECT_TRUE(titles().empty());
}

TEST_F(LaterTest, FollowUpsComeBackOnceOrGoQuietlyWhenAnswered) {
  // "late": nobody wrote; "mine": set after the user's own message, answered by the other side;
  // "theirs": set after the other side's message, answered by the user's reply in Sent;
  // "due": already due, then answered.
  msg(sent, "late", "me@example.com", kNow - 3 * kDay);
  msg(sent, "mine", "me@example.com", kNow - 3 * kDay);
  msg(inbox, "mine", "bob@example.com", kNow - 10);
  msg(inbox, "theirs", "bob@example.com", kNow - 3 * kDay);
  msg(sent, "theirs", "me@example.com", kNow - 10);
  msg(inbox, "due", "bob@example.com", kNow - 3 * kDay);
  for (const char* t : {"late", "mine", "theirs"})
    sql(store(), "INSERT INTO thread_marks (account_id, thread_id, follow_at, follow_set_at) VALUES (?1, ?2, ?3, ?4)",
        me, std::string(t), kNow - 1, kNow - 2 * kDay);
  sql(store(), "INSERT INTO thread_marks (account_id, thread_id, follow_due, follow_set_at) VALUES (?1, 'due', 1, ?2)",
      me, kNow - 2 * kDay);
  EXPECT_EQ(tick()["changed"], true);
  EXPECT_EQ(titles(), std::vector<std::string>{"No reply yet"});
  EXPECT_EQ(mark("follow_due", "late"), 1);
  EXPECT_TRUE(sql_value<bool>(store(), "SELECT follow_at IS NULL AND follow_set_at IS NOT NULL FROM thread_marks "
                                       "WHERE thread_id = 'late'"));
  EXPECT_EQ(marks("mine"), 0);
  EXPECT_EQ(marks("theirs"), 0);
  EXPECT_EQ(mark("follow_due", "due"), 1) << "nobody answered the due one yet";

  msg(sent, "due", "me@example.com", kNow - 5);
  now += 30;
  tick();
  EXPECT_TRUE(titles().empty()) << "a follow-up comes back once; an answered due one goes silently";
  EXPECT_EQ(marks("due"), 0);
  EXPECT_EQ(mark("follow_due", "late"), 1);
}

TEST_F(LaterTest, NewMailBetweenTicksIsAChangeExceptOnTheFirstTick) {
  msg(inbox, "t", "ann@example.com", kNow - kDay);
  EXPECT_EQ(tick(), (Json{{"changed", false}, {"sent", 0}, {"failed", Json::array()}}))
      << "the first tick after start never reports new mail";
  EXPECT_EQ(tick()["changed"], false);
  msg(inbox, "u", "ann@example.com", kNow);
  EXPECT_EQ(tick()["changed"], true);
  EXPECT_EQ(tick()["changed"], false);
}

TEST_F(LaterTest, ListsAndCounts) {
  EXPECT_EQ(ok("later_counts"), (Json{{"muted", 0}, {"reminders", 0}, {"screener", 0}, {"snoozed", 0}}));
  // Snoozed: earliest wake first, ties in stored order; a mark without a stored message is left out.
  for (const char* t : {"b", "a1", "a2", "c"}) msg(inbox, t, "ann@example.com", kNow - kDay);
  sql(store(),
      "INSERT INTO thread_marks (account_id, thread_id, snooze_until, muted, follow_at, follow_due) VALUES "
      "(?1, 'b', 300, 0, NULL, 0), (?1, 'a1', 100, 0, NULL, 0), (?1, 'a2', 100, 0, NULL, 0), "
      "(?1, 'gone', 50, 1, NULL, 0), (?1, 'c', NULL, 0, 900, 0), (?1, 'due', NULL, 0, NULL, 1)",
      me);
  EXPECT_EQ(listed("snoozed"), (std::vector<std::string>{"a1", "a2", "b"}));
  EXPECT_EQ(listed("reminders"), std::vector<std::string>{"c"});
  EXPECT_TRUE(listed("muted").empty());
  sql(store(), "UPDATE messages SET screened = 1 WHERE thread_id IN ('a1', 'a2')");
  sql(store(), "UPDATE messages SET from_addr = 'ANN@example.com' WHERE thread_id = 'a2'");
  EXPECT_EQ(ok("later_counts"), (Json{{"muted", 0}, {"reminders", 1}, {"screener", 1}, {"snoozed", 3}}));

  for (const char* bad : {"Muted", "later", ""}) {
    auto r = call("list_later", Json{{"kind", bad}});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), CoreError::bad_request());
  }
}

TEST_F(LaterTest, DeadlinesNoReplyAndPurchases) {
  const std::int64_t other = testing::add_account(store(), "other@example.com");
  const std::int64_t other_sent = add_folder(store(), other, "Sent", "sent");
  const std::int64_t archive = add_folder(store(), me, "Archive", "archive");
  // Deadlines: six days ago in, 31 days ahead out, outside the inbox out.
  const std::int64_t d1 = msg(inbox, "six-ago", "ann@example.com", kNow - 9 * kDay);
  const std::int64_t d2 = msg(inbox, "in-31", "ann@example.com", kNow - 9 * kDay);
  const std::int64_t d3 = msg(archive, "archived", "ann@example.com", kNow - 9 * kDay);
  const std::int64_t d4 = msg(inbox, "tomorrow", "ann@example.com", kNow - 9 * kDay);
  sql(store(), "UPDATE messages SET due_at = ?2 WHERE id = ?1", d1, kNow - 6 * kDay);
  sql(store(), "UPDATE messages SET due_at = ?2 WHERE id = ?1", d2, kNow + 31 * kDay);
  sql(store(), "UPDATE messages SET due_at = ?2 WHERE id = ?1", d3, kNow + kDay);
  sql(store(), "UPDATE messages SET due_at = ?2 WHERE id = ?1", d4, kNow + kDay);
  EXPECT_EQ(listed("deadlines"), (std::vector<std::string>{"six-ago", "tomorrow"}));

  // No reply: the user wrote last 10 days ago; not 2 days ago, nor muted, prioritised, nor
  // because of another account's sent mail.
  for (const char* t : {"waiting", "recent", "muted", "chosen", "shared"}) msg(inbox, t, "bob@example.com", kNow - 12 * kDay);
  for (const char* t : {"waiting", "muted", "chosen"}) msg(sent, t, "me@example.com", kNow - 10 * kDay);
  msg(sent, "recent", "me@example.com", kNow - 2 * kDay);
  // "shared": this account wrote a day ago; the other account's sent mail of the same id, ten
  // days old, must not make it wait (the other side answered there).
  msg(sent, "shared", "me@example.com", kNow - kDay);
  msg(other_sent, "shared", "other@example.com", kNow - 10 * kDay);
  msg(add_folder(store(), other, "INBOX", "inbox"), "shared", "bob@example.com", kNow - 9 * kDay);
  sql(store(), "INSERT INTO thread_marks (account_id, thread_id, muted, priority) VALUES (?1, 'muted', 1, NULL), "
               "(?1, 'chosen', 0, 'needs_you')", me);
  EXPECT_EQ(listed("no_reply"), std::vector<std::string>{"waiting"});

  // Purchases: newest first, only outside Sent, Drafts, Junk and Trash.
  const std::int64_t p1 = msg(inbox, "older-buy", "shop@example.com", kNow - 5 * kDay);
  const std::int64_t p2 = msg(inbox, "newer-buy", "shop@example.com", kNow - kDay);
  const std::int64_t p3 = msg(junk, "junk-buy", "shop@example.com", kNow);
  sql(store(), "UPDATE messages SET purchase = 1 WHERE id IN (?1, ?2, ?3)", p1, p2, p3);
  EXPECT_EQ(listed("purchases"), (std::vector<std::string>{"newer-buy", "older-buy"}));
}

// ---------------------------------------------------------------- send later

class SendLaterTest : public LaterTest {
 protected:
  // A draft of the test account with the given recipient field filled (none when empty).
  std::int64_t draft(std::string_view field = "to", std::string subject = "Plans") {
    const std::int64_t id = ok("draft_new", Json{{"account_id", me}, {"mode", "new"}})["id"];
    Json save{{"id", id}, {"account_id", me}, {"subject", std::move(subject)}};
    if (!field.empty()) save[std::string(field)] = Json::array({Json{{"name", "Ann"}, {"address", "ann@example.org"}}});
    ok("draft_save", save);
    return id;
  }
  template <class T = std::int64_t>
  T column(std::string_view name, std::int64_t id) {
    return sql_value<T>(store(), "SELECT " + std::string(name) + " FROM drafts WHERE id = ?1", id);
  }
  bool is_null(std::string_view name, std::int64_t id) {
    return sql_value<bool>(store(), "SELECT " + std::string(name) + " IS NULL FROM drafts WHERE id = ?1", id);
  }
};

TEST_F(SendLaterTest, ScheduleCommands) {
  const std::int64_t id = draft();
  EXPECT_EQ(ok("draft_remind", Json{{"id", id}, {"days", 3}})["remind_days"], 3);
  EXPECT_EQ(ok("schedule_draft", Json{{"id", id}, {"send_at", kNow + 60}}), (Json{{"send_at", kNow + 60}}));
  EXPECT_EQ(column("remind_days", id), 3) << "scheduling keeps the reminder";

  // A time at the current second or before is refused and the earlier schedule stays.
  for (const std::int64_t when : {kNow, kNow - 1}) {
    auto refused = call("schedule_draft", Json{{"id", id}, {"send_at", when}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CoreError::invalid("Pick a time that's still to come."));
    EXPECT_EQ(column("send_at", id), kNow + 60);
  }

  // Only a Bcc is enough; nobody at all is refused with its own code.
  EXPECT_TRUE(call("schedule_draft", Json{{"id", draft("bcc")}, {"send_at", kNow + 1}}));
  auto nobody = call("schedule_draft", Json{{"id", draft("")}, {"send_at", kNow + 1}});
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), CoreError::send("no_recipients", "Add at least one person to send this to."));

  // Each command clears a stored problem; taking a draft off the schedule keeps its reminder.
  sql(store(), "UPDATE drafts SET send_problem = 'refused' WHERE id = ?1", id);
  const Json off = ok("unschedule_draft", Json{{"id", id}});
  EXPECT_EQ(off["id"], id);
  EXPECT_TRUE(off["send_at"].is_null());
  EXPECT_EQ(off["remind_days"], 3);
  EXPECT_TRUE(is_null("send_problem", id));

  // Reminder days hold 1 to 365; anything else removes them and the send time stays.
  ok("schedule_draft", Json{{"id", id}, {"send_at", kNow + 90}});
  struct Case {
    Json days;
    std::optional<std::int64_t> kept;
  };
  const Case cases[] = {{365, 365}, {1, 1}, {366, std::nullopt}, {0, std::nullopt}, {-2, std::nullopt},
                        {nullptr, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days.dump());
    sql(store(), "UPDATE drafts SET send_problem = 'refused' WHERE id = ?1", id);
    const Json back = ok("draft_remind", Json{{"id", id}, {"days", c.days}});
    EXPECT_EQ(back["remind_days"].is_null() ? std::nullopt : std::optional<std::int64_t>(back["remind_days"]), c.kept);
    EXPECT_EQ(back["send_at"], kNow + 90);
    EXPECT_TRUE(is_null("send_problem", id));
  }
  EXPECT_EQ(ok("draft_remind", Json::array({id}))["remind_days"], nullptr) << "no days at all removes it";
  EXPECT_FALSE(call("draft_remind", Json{{"id", id}, {"days", 2.5}}));

  for (const char* name : {"schedule_draft", "unschedule_draft", "draft_remind"}) {
    auto unknown = call(name, Json{{"id", 999}, {"send_at", kNow + 60}});
    ASSERT_FALSE(unknown) << name;
    EXPECT_EQ(unknown.error(), CoreError::not_found("draft")) << name;
  }
}

TEST_F(SendLaterTest, DueDraftsAndTheFailureNotice) {
  const std::int64_t late = draft(), early = draft(), gone = draft(), future = draft();
  sql(store(), "UPDATE drafts SET send_at = ?2 WHERE id = ?1", late, kNow - 10);
  sql(store(), "UPDATE drafts SET send_at = ?2 WHERE id = ?1", early, kNow - 20);
  sql(store(), "UPDATE drafts SET send_at = ?2, sent_at = 5 WHERE id = ?1", gone, kNow - 30);
  sql(store(), "UPDATE drafts SET send_at = ?2 WHERE id = ?1", future, kNow + 1);
  EXPECT_EQ(testing::ok(store::drafts_due(store(), kNow)), (std::vector<std::int64_t>{early, late}))
      << "earliest first; a sent draft is never due";

  // A problem takes the draft off the schedule; an unknown id is no error.
  ASSERT_TRUE(store::set_send_problem(store(), late, "refused"));
  EXPECT_TRUE(is_null("send_at", late));
  EXPECT_EQ(column<std::string>("send_problem", late), "refused");
  EXPECT_TRUE(store::set_send_problem(store(), 999, "refused"));
  EXPECT_EQ(store::set_send_at(store(), 999, kNow, std::nullopt).error(), CoreError::not_found("draft"));

  sending::tell_send_failed(store(), engine->host(), late, "refused", false);
  sending::tell_send_failed(store(), engine->host(), 999, "refused", false);
  {
    std::lock_guard lock(alerts_mutex);
    ASSERT_EQ(alerts.size(), 2U);
    EXPECT_EQ(alerts[0], (Alert{"A scheduled message didn't send", "", "Plans: refused", std::nullopt, true}));
    EXPECT_EQ(alerts[1].body, ": refused") << "an unreadable draft leaves the subject empty";
    alerts.clear();
  }
  sending::tell_send_failed(store(), engine->host(), late, "refused", true);
  ok("set_setting", Json{{"key", "alerts"}, {"value", "off"}});
  sending::tell_send_failed(store(), engine->host(), late, "refused", false);
  EXPECT_TRUE(titles().empty()) << "quiet or with alerts off there is no notice";
}

}  // namespace
}  // namespace velmio
