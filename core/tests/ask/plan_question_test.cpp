// Search plans from the fast model, through the engine's scripted model over an in-memory store
// with saved people, "now" pinned to Sunday 15 March 2026 23:30 UTC in Europe/Berlin (already
// Monday there): the system text, user texts and schema against golden files, a fenced answer
// read with its names resolved and an unresolved name made a topic beyond the limit, every
// fallback giving the plan of the words alone, and the errors passed on.
#include "ask/plan_question.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/civil.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "services/host.h"
#include "services/scripted_model.h"
#include "support/golden.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using Strings = std::vector<std::string>;
using Groups = std::vector<Strings>;

// 23:30 UTC is 00:30 on the 16th in Berlin, which is still on winter time. Code that took the date
// in UTC would be a day behind and show up in the texts below.
constexpr std::int64_t kNow = civil::days_from_civil(2026, 3, 15) * 86'400 + 23 * 3'600 + 1'800;

// Gives the instant a Berlin day starts, which in winter is 23:00 UTC on the day before; date
// limits in a plan are compared with this.
std::int64_t berlin_midnight(std::int64_t y, std::int64_t m, std::int64_t d) {
  return question::Zone::named("Europe/Berlin")->start_of_day(civil::days_from_civil(y, m, d));
}

ScriptedModel::Answer says(std::string text) { return ScriptedModel::Answer{std::move(text), {}, std::nullopt, {}}; }
// The code in the third member is what makes this a failure; says leaves it empty. The message is
// fixed because a later test expects it to be passed on unchanged.
ScriptedModel::Answer fails(std::string code) {
  return ScriptedModel::Answer{{}, {}, std::move(code), "The AI couldn't work that one out."};
}

// Holds just enough to be accepted as a plan, for tests that look at the request and not at the
// answer.
constexpr const char* kPlain = R"({"answer": "list", "names": [], "topics": [{"words": ["refund"]}]})";

// The test and the engine share one scripted model: a test queues answers on model_, runs plan,
// then reads from model_ what was asked.
class Planning : public ::testing::Test {
 protected:
  Planning() {
    // A constructor can't use the fatal ASSERT macros, so a store that fails to open throws before
    // it is dereferenced.
    auto store = Store::open_in_memory();
    if (!store) throw std::runtime_error(store.error().message());
    testing::add_account(*store, "me@example.com");
    Seams seams;
    // With the clock and the zone both fixed, "today" and "last month" mean the same dates on
    // every run and every machine.
    seams.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
    seams.local_zone = "Europe/Berlin";
    seams.scripted_ai = model_;
    engine_ = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>(), Host{},
                                       sync::Limits{}, std::move(seams));
    // Saved through the engine's own call, so that the name "Anna" in a model's answer can be
    // resolved to this address.
    auto saved = engine_->call("person_save", Json{{"name", "Anna Berg"}, {"emails", {"anna@acme.test"}}});
    EXPECT_TRUE(saved) << saved.error().message();
  }

  Result<Plan> plan(std::string_view question, const Strings& earlier = {},
                    const std::optional<Json>& previous = std::nullopt) {
    return ask::plan_question(engine_->services(), question, earlier, previous);
  }

  std::shared_ptr<ScriptedModel> model_ = std::make_shared<ScriptedModel>(std::string("api-key"));
  std::unique_ptr<Engine> engine_;
};

TEST_F(Planning, TheRequestsAreTheGoldenOnes) {
  // One answer for each of the five plans below, since each plan asks the model once.
  model_->script({says(kPlain), says(kPlain), says(kPlain), says(kPlain), says(kPlain)});
  const Json previous = Json::parse(R"({"answer": "list", "names": ["Acme"],
      "topics": [{"words": ["invoice", "bill", "receipt"]}], "when": "last week", "after": "2026-03-02",
      "before": "2026-03-09", "waiting_on_me": false, "upcoming": false, "latest": false, "about_itself": false})");
  // 120 times 14 characters makes a single word of 1,680, enough to take the previous plan past
  // 1,000 when written out.
  std::string long_words;
  for (int i = 0; i < 120; ++i) long_words += "reimbursement ";
  const Json too_long{{"topics", {{{"words", {long_words}}}}}};
  // 295 two-byte letters and 15 plain ones are 310 characters but 605 bytes, so limits counted in
  // characters and in bytes would end at different places. The varied tail shows where a cut
  // falls.
  std::string long_question;
  for (int i = 0; i < 295; ++i) long_question += "\u00E4";
  long_question += "1234567890ABCDE";

  ASSERT_TRUE(plan("how many customers asked for their money back last month?"));
  // A previous plan without earlier questions is not shown.
  ASSERT_TRUE(plan("how many customers asked for their money back last month?", {" ", ""}, previous));
  ASSERT_TRUE(plan("and the week before?", {"invoices from Acme last week", "  "}, previous));
  // Eight earlier questions, one of them empty and one overlong, together with an overlong
  // previous plan, so the golden file fixes how all of these are shortened in one request.
  ASSERT_TRUE(plan("and in May?", {"q1", "q2", "", " q3 with a leading space", long_question, "q5", "q6", "q7"},
                   too_long));
  // Both keys of this previous plan are among those that a carried plan leaves out, as the next
  // test shows.
  ASSERT_TRUE(plan("and Globex?", {"invoices from Acme"}, Json::parse(R"({"after": "2026-03-02", "about_itself": true})")));

  const auto requests = model_->requests();
  // Fatal, because the loop uses the request's index to read users, which has just five entries.
  ASSERT_EQ(requests.size(), 5u);
  const char* users[] = {"ask/plan_user_alone.txt", "ask/plan_user_alone.txt", "ask/plan_user_follow_up.txt",
                         "ask/plan_user_long_plan.txt", "ask/plan_user_no_carried_keys.txt"};
  // Compared as parsed JSON, so the layout of the golden file doesn't matter.
  const Json schema = Json::parse(golden::data_text("question/plan_schema.json"));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // Today is the Berlin date, a day after the UTC one.
    EXPECT_EQ(requests[i].system, golden::data_text("question/plan_system.txt")) << i;
    EXPECT_EQ(requests[i].user, golden::data_text(users[i])) << i;
    EXPECT_EQ(requests[i].schema, schema) << i;
    EXPECT_EQ(requests[i].credential, "api-key");
    EXPECT_FALSE(requests[i].smart);
  }
  // Checks the test's own input: if this plan got shorter, the golden text for it would no longer
  // cover the long case.
  EXPECT_GT(too_long.dump().size(), 1'000u);
}

TEST_F(Planning, AFencedAnswerIsCheckedAndItsNamesResolved) {
  // The JSON has to be found between a line of prose and the closing fence. Its after and before
  // are empty, so the dates can only come from "last month".
  model_->script({says(R"(Here it is:
```json
{"answer": "count", "names": ["Anna", "Zed Quill"],
 "topics": [{"words": ["refund", "money back"]}, {"words": ["t2"]}, {"words": ["t3"]}, {"words": ["t4"]},
            {"words": ["t5"]}, {"words": ["t6"]}, {"words": ["t7"]}],
 "when": "last month", "after": "", "before": "", "waiting_on_me": false, "upcoming": false, "latest": true,
 "about_itself": false}
```)")});
  auto p = plan("how many refunds did Anna and Zed Quill ask for last month?");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->names, (Strings{"Anna", "Zed Quill"}));
  // people runs parallel to names. The unresolved second name keeps its place with no addresses or
  // domains, so the positions still agree.
  ASSERT_EQ(p->people.size(), 2u);
  EXPECT_EQ(p->people[0].addresses, (Strings{"anna@acme.test"}));
  EXPECT_TRUE(p->people[1].addresses.empty() && p->people[1].domains.empty());
  // Six topics from the model, then the unresolved name's words beyond that limit.
  EXPECT_EQ(p->topics, (Groups{{"refund", "money back"}, {"t2"}, {"t3"}, {"t4"}, {"t5"}, {"t6"}, {"zed", "quill"}}));
  // One word for each topic, its first: "refund" without "money back", "zed" without "quill".
  EXPECT_EQ(p->words, (Strings{"refund", "t2", "t3", "t4", "t5", "t6", "zed"}));
  // It is already 16 March in Berlin, so last month runs from the start of 1 February to the start
  // of 1 March, both at Berlin midnight.
  EXPECT_EQ(p->after, std::optional<std::int64_t>(berlin_midnight(2026, 2, 1)));
  EXPECT_EQ(p->before, std::optional<std::int64_t>(berlin_midnight(2026, 3, 1)));
  EXPECT_TRUE(p->dated && p->sure && p->count && p->latest);
  EXPECT_FALSE(p->about_itself || p->upcoming || p->waiting_on_me);
  // An answer of "count" sets the count flag; the kind is List all the same.
  EXPECT_EQ(p->kind, question::Kind::List);
  ASSERT_TRUE(p->carried);
  // The answer had ten keys and seven are carried on to a follow-up question. The computed or
  // one-off ones, such as after, are left out.
  EXPECT_EQ(p->carried->size(), 7u);
  EXPECT_EQ((*p->carried)["answer"], "count");
  EXPECT_FALSE(p->carried->contains("after") || p->carried->contains("about_itself"));
}

TEST_F(Planning, EveryFallbackIsThePlanOfTheWordsAlone) {
  constexpr std::string_view kQuestion = "What did Anna say about the lease?";
  // The question's words in lower case and without the question mark, each also a topic of its
  // own. Everything else in the plan stays at its default, so even the name Anna is only a word
  // here.
  Plan expected;
  expected.words = {"what", "did", "anna", "say", "about", "the", "lease"};
  for (const std::string& w : expected.words) expected.topics.push_back({w});
  expected.kind = question::Kind::List;

  struct Row {
    const char* name;
    std::optional<ScriptedModel::Answer> answer;  // none: no AI set up
  };
  // The answers with a missing key show that a partial plan is dropped as a whole: its names and
  // topics are not mixed into the fallback. The last row is valid JSON that merely contains the
  // key names as strings.
  const Row rows[] = {
      {"no AI set up", std::nullopt},
      {"ai_failed", fails("ai_failed")},
      {"no JSON", says("I can't plan that.")},
      {"no topics", says(R"({"answer": "list", "names": ["Anna"]})")},
      {"no answer", says(R"({"names": ["Anna"], "topics": [{"words": ["lease"]}]})")},
      {"not an object", says("[\"answer\", \"topics\"]")},
  };
  for (const Row& row : rows) {
    // The model keeps its requests across rows, so each row is measured against the count before
    // it.
    const std::size_t asked = model_->requests().size();
    // Set again in each row, because the first row takes the credential away.
    model_->set_credential(row.answer ? std::optional<std::string>("api-key") : std::nullopt);
    if (row.answer) model_->script({*row.answer});
    auto p = plan(kQuestion);
    ASSERT_TRUE(p) << row.name << ": " << p.error().message();
    EXPECT_EQ(*p, expected) << row.name;
    // One request at most: an unusable answer is not asked for a second time, and without a
    // credential nothing is sent.
    EXPECT_EQ(model_->requests().size(), asked + (row.answer ? 1 : 0)) << row.name;
  }
}

TEST_F(Planning, OtherFailuresAreTheAnswer) {
  // Unlike ai_failed, which falls back to the words, a network failure reaches the caller with its
  // code and message.
  model_->script({fails("ai_network")});
  auto network = plan("invoices from Anna");
  ASSERT_FALSE(network);
  EXPECT_EQ(network.error(), CoreError::ai("ai_network", "The AI couldn't work that one out."));

  // Without the table, looking up "Anna" fails after the model has answered, and that store error
  // is returned instead of a plan with an unresolved name.
  testing::sql(engine_->store(), "DROP TABLE people");
  model_->script({says(R"({"answer": "list", "names": ["Anna"], "topics": []})")});
  auto store = plan("invoices from Anna");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().code(), "db");

  // A blank question is refused before the model is asked, which is why no answer is queued for
  // it.
  const std::size_t asked = model_->requests().size();
  auto blank = plan(" \t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), CoreError::bad_request());
  EXPECT_EQ(model_->requests().size(), asked);
}

// These functions build text from their arguments alone, so no engine or model is needed. A JSON
// null as the previous plan counts the same as none.
TEST(PlanRequest, TheShapesOfTheUserText) {
  const Json previous{{"when", "last week"}};
  // Only blank earlier questions: the previous plan is not used.
  EXPECT_EQ(ask::plan_request("and May?", Strings{"", " \n "}, previous), "Plan the search for: and May?");
  EXPECT_EQ(ask::plan_request("and May?", Strings{"April?"}, std::nullopt),
            "Asked before in this chat:\n- April?\n\nPlan the search for: and May?");
  EXPECT_EQ(ask::plan_request("and May?", Strings{"April?"}, Json()),
            "Asked before in this chat:\n- April?\n\nPlan the search for: and May?");
  EXPECT_EQ(ask::plan_request("and May?", Strings{"April?"}, previous),
            "Asked before in this chat:\n- April?\nThe plan for the last one: {\"when\":\"last week\"}\n\n"
            "Plan the search for: and May?");

  // The same instant gives Monday in Berlin and Sunday with a default Zone, which reads as UTC.
  const question::Zone berlin = *question::Zone::named("Europe/Berlin");
  EXPECT_EQ(ask::today_text(kNow, berlin), "Monday 2026-03-16");
  EXPECT_EQ(ask::today_text(kNow, question::Zone{}), "Sunday 2026-03-15");
  EXPECT_EQ(ask::today_text(0, question::Zone{}), "Thursday 1970-01-01");
}

}  // namespace
}  // namespace velmio
