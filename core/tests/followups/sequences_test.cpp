// The follow-up sequence commands through Engine::call over an in-memory store, with the engine
// clock fixed through Seams: saving, starting after the user's own email, one running run per
// conversation, stopping, deleting and listing runs.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/seams.h"
#include "followups/sequences.h"
#include "services/host.h"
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
constexpr std::int64_t kNow = 4'000'000'000;

class SequencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    me = testing::add_account(*store, "Me@Example.com");
    sql(*store, "UPDATE accounts SET prefs_json = ?1 WHERE id = ?2",
        std::string(R"({"aliases":[{"name":"","address":"Alias@Example.com"}]})"), me);
    inbox = add_folder(*store, me, "INBOX", "inbox");
    sent = add_folder(*store, me, "Sent", "sent");
    Seams seams;
    seams.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); };
    engine = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>(), Host{},
                                      sync::Limits{}, std::move(seams));
  }

  const Store& store() const { return engine->store(); }
  Result<Json> call(std::string_view name, Json args = Json::object()) { return engine->call(name, std::move(args)); }
  Json ok(std::string_view name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message();
    return r ? *r : Json{};
  }
  std::string refused(std::string_view name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r) << name << " answered " << (r ? r->dump() : "");
    return r ? std::string() : r.error().message();
  }
  std::int64_t msg(std::int64_t folder, std::string thread, std::string from, std::int64_t date) {
    return add_message(store(), {.folder_id = folder, .uid = ++next_uid, .thread_id = std::move(thread),
                                 .subject = "Plans", .from_addr = std::move(from), .date = date});
  }
  std::int64_t saved(std::string name, Json steps) {
    return ok("sequence_save", Json{{"sequence", Json{{"name", std::move(name)}, {"steps", std::move(steps)}}}})["id"];
  }

  std::atomic<std::int64_t> now{kNow};
  std::unique_ptr<Engine> engine;
  std::int64_t me = 0, inbox = 0, sent = 0;
  std::uint32_t next_uid = 0;
};

const Json kTwoSteps = Json::array({Json{{"days", 2}, {"body", "Hi {first_name}"}}, Json{{"days", 3}, {"body", "x"}}});

TEST_F(SequencesTest, SaveListAndDelete) {
  const Json stored = ok("sequence_save", Json{{"sequence", Json{{"id", 0}, {"name", " Nudge "}, {"steps", kTwoSteps}}}});
  EXPECT_EQ(stored["name"], "Nudge");
  EXPECT_EQ(stored["steps"][0], (Json{{"days", 2}, {"body", "Hi {first_name}"}, {"ai", false}}));
  const std::int64_t id = stored["id"];
  saved("another", kTwoSteps);
  const Json list = ok("sequences_list", nullptr);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "another");

  EXPECT_EQ(refused("sequence_save", Json{{"sequence", Json{{"id", id + 50}, {"name", "x"}, {"steps", kTwoSteps}}}}),
            CoreError::not_found("Those follow-ups are gone.").message());
  EXPECT_EQ(refused("sequence_save", Json{{"sequence", Json{{"name", "  "}, {"steps", kTwoSteps}}}}),
            "Give the follow-ups a name.");
  EXPECT_EQ(refused("sequence_save", Json{{"sequence", Json{{"name", "x"}}}}), CoreError::bad_request().message());

  EXPECT_EQ(ok("sequence_delete", Json{{"id", id}}), (Json{{"deleted", true}}));
  EXPECT_EQ(ok("sequence_delete", Json{{"id", id + 50}}), (Json{{"deleted", true}})) << "an unknown id too";
  EXPECT_EQ(ok("sequences_list").size(), 1u);
}

TEST_F(SequencesTest, StartTakesGivenStepsOverASavedOne) {
  const std::int64_t id = saved("Nudge", kTwoSteps);
  const std::int64_t email = msg(sent, "t1", "me@example.com", kNow - kDay);
  const Json run = ok("sequence_start", Json{{"message_id", email},
                                             {"sequence_id", id},
                                             {"steps", Json::array({Json{{"days", 1}, {"body", "b"}}})}});
  EXPECT_TRUE(run["sequence_id"].is_null());
  EXPECT_EQ(run["sequence_name"], "Follow-ups");
  EXPECT_EQ(run["steps"], 1);
  EXPECT_EQ(run["next_at"], kNow + kDay);
  EXPECT_EQ(run["state"], "running");
  EXPECT_EQ(run["thread_id"], "t1");
  EXPECT_EQ(run["subject"], "Plans");
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT reply_after FROM sequence_runs"), kNow - kDay);
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT seen_upto FROM sequence_runs"), email);

  const std::int64_t other = msg(sent, "t2", "me@example.com", kNow - kDay);
  const Json follows = ok("sequence_start", Json{{"message_id", other}, {"sequence_id", id}});
  EXPECT_EQ(follows["sequence_id"], id);
  EXPECT_EQ(follows["sequence_name"], "Nudge");
  EXPECT_EQ(follows["steps"], 2);
  EXPECT_TRUE(sql_value<bool>(store(), "SELECT steps_json IS NULL FROM sequence_runs WHERE id = ?1",
                              follows["id"].get<std::int64_t>()));

  // The positional form: one to three elements.
  const std::int64_t third = msg(sent, "t3", "me@example.com", kNow - kDay);
  EXPECT_EQ(refused("sequence_start", Json::array({third})), "Choose the follow-ups to send.");
  EXPECT_EQ(ok("sequence_start", Json::array({third, id}))["sequence_id"], id);
  const std::int64_t fourth = msg(sent, "t4", "me@example.com", kNow - kDay);
  EXPECT_EQ(ok("sequence_start", Json::array({fourth, nullptr, kTwoSteps}))["steps"], 2);
  EXPECT_EQ(refused("sequence_start", Json::array({fourth, nullptr, kTwoSteps, 1})), CoreError::bad_request().message());
}

TEST_F(SequencesTest, StartRefusals) {
  const std::int64_t received = msg(inbox, "t1", "anna@example.org", kNow - kDay);
  const std::int64_t from_alias = msg(sent, "t2", "alias@example.com", kNow - kDay);
  const std::int64_t future = msg(sent, "t3", "me@example.com", kNow + 5 * kDay);

  struct Case {
    const char* why;
    Json args;
    std::string want;
  };
  const Json one = Json::array({Json{{"days", 1}, {"body", "b"}}});
  Json long_plan = Json::array();
  for (int i = 0; i < 10; ++i) long_plan.push_back(Json{{"days", 40}, {"body", "b"}});
  const Case cases[] = {
      {"neither steps nor sequence", Json{{"message_id", from_alias}}, "Choose the follow-ups to send."},
      {"a received message", Json{{"message_id", received}, {"steps", one}}, "Follow-ups go after an email you sent."},
      {"an unknown message", Json{{"message_id", 999999}, {"steps", one}}, CoreError::not_found("message").message()},
      {"an unknown sequence", Json{{"message_id", from_alias}, {"sequence_id", 999}},
       CoreError::not_found("Those follow-ups are gone.").message()},
      {"bad steps", Json{{"message_id", from_alias}, {"steps", Json::array()}}, "Use between 1 and 10 follow-ups."},
      {"a plan past a year", Json{{"message_id", from_alias}, {"steps", long_plan}},
       "Follow-up 10 needs a time after the one before it, within a year."},
      {"a first fixed time not after the start", Json{{"message_id", from_alias}, {"steps", Json::array({Json{{"days", 0}, {"body", "b"}, {"at", kNow}}})}},
       "Follow-up 1 needs a time after the one before it, within a year."},
  };
  for (const Case& c : cases) EXPECT_EQ(refused("sequence_start", c.args), c.want) << c.why;
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM sequence_runs"), 0) << "nothing left behind";

  // Ten steps of 40 days save, but never start.
  const std::int64_t long_id = saved("Long", long_plan);
  EXPECT_EQ(refused("sequence_start", Json{{"message_id", from_alias}, {"sequence_id", long_id}}),
            "Follow-up 10 needs a time after the one before it, within a year.");
  // A saved list that no longer reads starts nothing, without a crash.
  sql(store(), "UPDATE sequences SET steps_json = 'broken' WHERE id = ?1", long_id);
  EXPECT_EQ(refused("sequence_start", Json{{"message_id", from_alias}, {"sequence_id", long_id}}),
            "Use between 1 and 10 follow-ups.");

  EXPECT_EQ(ok("sequence_start", Json{{"message_id", from_alias}, {"steps", one}})["state"], "running")
      << "an alias is the user's own address";
  ok("sequence_start", Json{{"message_id", future}, {"steps", one}});
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT reply_after FROM sequence_runs WHERE thread_id = 't3'"), kNow)
      << "an email dated in the future counts replies from the start";
}

TEST_F(SequencesTest, OneRunningRunPerConversation) {
  const std::int64_t email = msg(sent, "t1", "me@example.com", kNow - kDay);
  const Json args{{"message_id", email}, {"steps", kTwoSteps}};
  const std::int64_t first = ok("sequence_start", args)["id"];
  EXPECT_EQ(refused("sequence_start", args), "This conversation already has follow-ups on the way.");

  const Json stopped = ok("sequence_stop", Json{{"id", first}});
  EXPECT_EQ(stopped["state"], "stopped");
  EXPECT_TRUE(stopped["next_at"].is_null());
  EXPECT_EQ(ok("sequence_stop", Json{{"id", first}}), stopped) << "an ended run comes back unchanged";
  EXPECT_EQ(refused("sequence_stop", Json{{"id", first + 50}}), CoreError::not_found("Those follow-ups are gone.").message());

  // Once the first run ended, starts racing on the conversation leave exactly one running run.
  std::vector<std::future<Result<Json>>> starts;
  for (int i = 0; i < 4; ++i) starts.push_back(std::async(std::launch::async, [&] { return call("sequence_start", args); }));
  int started = 0;
  for (auto& s : starts) {
    auto r = s.get();
    if (r) ++started;
    else EXPECT_EQ(r.error().message(), "This conversation already has follow-ups on the way.");
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM sequence_runs WHERE state = 'running'"), 1);
}

TEST_F(SequencesTest, RunsListsEveryAccountRunningFirst) {
  const std::int64_t other = testing::add_account(store(), "other@example.com");
  const std::int64_t other_sent = add_folder(store(), other, "Sent", "sent");
  const std::int64_t id = saved("Nudge", kTwoSteps);
  const std::int64_t a = ok("sequence_start", Json{{"message_id", msg(sent, "t1", "me@example.com", kNow)}, {"sequence_id", id}})["id"];
  const std::int64_t b_msg = msg(other_sent, "t2", "other@example.com", kNow);
  const std::int64_t b = ok("sequence_start", Json{{"message_id", b_msg}, {"sequence_id", id}})["id"];
  sql(store(), "UPDATE sequence_runs SET sent = 1 WHERE id = ?1", a);
  ok("sequence_stop", Json{{"id", b}});

  std::vector<std::int64_t> ids;
  for (const Json& r : ok("sequence_runs")) ids.push_back(r["id"]);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{a, b})) << "running first, across accounts";

  ok("sequence_delete", Json{{"id", id}});
  const Json runs = ok("sequence_runs", Json{{"account_id", me}});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["sequence_name"], "Deleted follow-ups");
  EXPECT_EQ(runs[0]["state"], "stopped");
  EXPECT_EQ(runs[0]["steps"], 1) << "the steps sent";

  const Json by_message = ok("sequence_runs", Json{{"thread_id", "msg:" + std::to_string(b_msg)}});
  ASSERT_EQ(by_message.size(), 1u);
  EXPECT_EQ(by_message[0]["id"], b);
  EXPECT_EQ(refused("sequence_runs", Json{{"thread_id", "msg:999999"}}), CoreError::not_found("message").message());
}

// The runner's local paths: no server is reached before these decide.
class RunnerTest : public SequencesTest {
 protected:
  std::int64_t start(std::string thread, Json args) {
    args["message_id"] = msg(sent, std::move(thread), "me@example.com", kNow - kDay);
    return ok("sequence_start", std::move(args))["id"];
  }
  Json run(std::int64_t id) {
    for (const Json& r : ok("sequence_runs")) if (r["id"] == id) return r;
    return Json{};
  }
  std::int64_t tick() {
    auto sent_count = followups::sequences_tick(engine->services(), now.load());
    EXPECT_TRUE(sent_count) << sent_count.error().message();
    return sent_count ? *sent_count : -1;
  }
  void synced(std::int64_t at) { sql(store(), "UPDATE folders SET last_synced_at = ?1, last_error = NULL", at); }
};

TEST_F(RunnerTest, ALocalReplyEndsARunWeeksBeforeItsNextStep) {
  const std::int64_t id = start("t1", Json{{"steps", Json::array({Json{{"days", 30}, {"body", "b"}}})}});
  const std::int64_t quiet = start("t2", Json{{"steps", Json::array({Json{{"days", 30}, {"body", "b"}}})}});
  msg(sent, "t1", "alias@example.com", kNow);   // the user's own mail is no reply
  msg(inbox, "t1", "anna@example.org", kNow - 2 * kDay);  // before the email: no reply
  EXPECT_EQ(tick(), 0);
  EXPECT_EQ(run(id)["state"], "running");
  msg(inbox, "t1", "Anna@Example.org", kNow + 60);
  EXPECT_EQ(ok("due_tick")["sent"], 0) << "the due-work tick runs the runner";
  EXPECT_EQ(run(id)["state"], "replied");
  EXPECT_TRUE(run(id)["next_at"].is_null());
  EXPECT_EQ(run(quiet)["state"], "running");
}

TEST_F(RunnerTest, RunsWithoutStepsLeftEndAtTheirDueTime) {
  const std::int64_t seq = saved("Nudge", kTwoSteps);
  const std::int64_t shortened = start("t1", Json{{"sequence_id", seq}});
  const std::int64_t orphan = start("t2", Json{{"sequence_id", seq}});
  sql(store(), "UPDATE sequence_runs SET sent = 2 WHERE id = ?1", shortened);
  sql(store(), "UPDATE sequences SET steps_json = ?1 WHERE id = ?2",
      std::string(R"([{"days":1,"body":"x","ai":false}])"), seq);
  sql(store(), "UPDATE sequence_runs SET sequence_id = NULL WHERE id = ?1", orphan);

  now = kNow + 2 * kDay - 1;
  EXPECT_EQ(tick(), 0);
  EXPECT_EQ(run(shortened)["state"], "running") << "not due yet";
  now = kNow + 2 * kDay;
  EXPECT_EQ(tick(), 0);
  EXPECT_EQ(run(shortened)["state"], "finished");
  EXPECT_EQ(run(orphan)["state"], "stopped") << "neither own steps nor a saved sequence";
}

TEST_F(RunnerTest, StaleMailWaitsAndSaysSoOnlyOnceAnHourLate) {
  const std::int64_t id = start("t1", Json{{"steps", kTwoSteps}});
  const std::int64_t due = kNow + 2 * kDay;
  now = due + 3600;
  synced(now - 601);
  EXPECT_EQ(tick(), 0);
  EXPECT_EQ(run(id)["state"], "running");
  EXPECT_TRUE(run(id)["problem"].is_null()) << "3,600 s late: no note yet";
  now = due + 3601;
  EXPECT_EQ(tick(), 0);
  EXPECT_EQ(run(id)["problem"], "Waiting to send until the inbox has refreshed, so a reply isn't missed.");
  synced(now.load());
  sql(store(), "UPDATE folders SET last_error = 'Server said no' WHERE id = ?1", inbox);
  EXPECT_EQ(tick(), 0);
  EXPECT_EQ(run(id)["problem"],
            "Waiting to send until the inbox refreshes without a problem (INBOX: Server said no), so a reply isn't missed.");
  EXPECT_EQ(run(id)["sent"], 0);
  EXPECT_TRUE(sql_value<bool>(store(), "SELECT sending_at IS NULL FROM sequence_runs WHERE id = ?1", id));
}

TEST_F(RunnerTest, AClaimCutOffByACrashFailsAfterAnHour) {
  const std::int64_t id = start("t1", Json{{"steps", kTwoSteps}});
  sql(store(), "UPDATE sequence_runs SET sending_at = ?1 WHERE id = ?2", kNow, id);
  now = kNow + 3600;
  EXPECT_EQ(tick(), 0);
  EXPECT_EQ(run(id)["state"], "running") << "left alone for an hour";
  now = kNow + 3601;
  EXPECT_EQ(tick(), 0);
  EXPECT_EQ(run(id)["state"], "failed");
  EXPECT_EQ(run(id)["problem"], "Velmio stopped while a follow-up was going, so it may or may not have gone. Check Sent.");
}

}  // namespace
}  // namespace velmio
