// Follow-up records: the JSON forms the front end and the store rely on, the step rules with
// their exact texts and step numbers, the send times and the name filled into a text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/sequences.h"

namespace velmio {
namespace {

Step wait(std::int64_t days, std::string body = "Any news?") { return Step{days, std::move(body), false, std::nullopt}; }

std::string error_of(const Result<void>& r) { return r ? std::string("ok") : r.error().text(); }

TEST(StepJson, ReadsDefaultsAndWritesCompactFormWithoutEmptyTime) {
  auto bare = rd::from_text<Step>(R"({"days": 3, "body": "Hi {first_name}", "extra": [1]})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->ai);
  EXPECT_FALSE(bare->at);
  EXPECT_EQ(sequences::steps_json({*bare}), R"([{"days":3,"body":"Hi {first_name}","ai":false}])");

  auto dated = rd::from_text<Step>(R"({"days": 0, "body": "", "ai": true, "at": 1700000000})");
  ASSERT_TRUE(dated);
  EXPECT_EQ(sequences::steps_json({*dated}), R"([{"days":0,"body":"","ai":true,"at":1700000000}])");
  EXPECT_EQ(sequences::read_steps(sequences::steps_json({*bare, *dated})), (std::vector<Step>{*bare, *dated}));

  auto null_at = rd::from_text<Step>(R"({"days": 1, "body": "x", "at": null})");
  ASSERT_TRUE(null_at);
  EXPECT_FALSE(null_at->at);

  EXPECT_FALSE(rd::from_text<Step>(R"({"body": "x"})")) << "days is required";
  EXPECT_FALSE(rd::from_text<Step>(R"({"days": 1})")) << "body is required";
  EXPECT_FALSE(sequences::read_steps("not json"));
  EXPECT_FALSE(sequences::read_steps(R"({"days": 1, "body": "x"})")) << "a step is not a list";
}

TEST(SequenceJson, IdDefaultsToNewAndRunWritesEveryKey) {
  auto fresh = rd::from_text<Sequence>(R"({"name": "Nudge", "steps": [{"days": 2, "body": "b"}]})");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->id, 0);
  EXPECT_EQ(fresh->steps, std::vector<Step>{wait(2, "b")});
  EXPECT_FALSE(rd::from_text<Sequence>(R"({"id": 4, "steps": []})")) << "name is required";

  const Json run = to_json(velmio::Run{.id = 7, .sequence_name = "Follow-ups", .account_id = 1, .thread_id = "t", .state = "running"});
  for (const char* key : {"id", "sequence_id", "sequence_name", "account_id", "thread_id", "message_id", "sent", "steps",
                          "next_at", "state", "problem", "subject"}) {
    EXPECT_TRUE(run.contains(key)) << key;
  }
  EXPECT_TRUE(run["sequence_id"].is_null());
  EXPECT_TRUE(run["subject"].is_null());
}

TEST(CheckSteps, FirstBrokenRuleDecidesWithItsStepNumber) {
  const std::string body5000(5000, 'a');
  struct Case {
    const char* why;
    std::vector<Step> steps;
    std::string want;
  };
  const Case cases[] = {
      {"one step", {wait(1)}, "ok"},
      {"ten steps of 90 days", std::vector<Step>(10, wait(90)), "ok"},
      {"none", {}, "Use between 1 and 10 follow-ups."},
      {"eleven", std::vector<Step>(11, wait(1)), "Use between 1 and 10 follow-ups."},
      {"days 0", {wait(1), wait(0)}, "Follow-up 2 needs a wait of 1 to 90 days."},
      {"days 91", {wait(91)}, "Follow-up 1 needs a wait of 1 to 90 days."},
      {"a dated step needs no wait", {Step{0, "x", false, 1700000000}}, "ok"},
      {"blank body without ai", {wait(1), wait(1), wait(1, " \n\t")}, "Write what follow-up 3 says."},
      {"blank body with ai", {Step{1, "  ", true, std::nullopt}}, "ok"},
      {"5,000 bytes", {wait(1, body5000)}, "ok"},
      {"5,001 bytes", {wait(1, body5000 + "a")}, "Write what follow-up 1 says."},
      {"5,001 bytes even with ai", {Step{1, body5000 + "a", true, std::nullopt}}, "Write what follow-up 1 says."},
      {"the wait is checked before the body", {wait(0, "")}, "Follow-up 1 needs a wait of 1 to 90 days."},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(sequences::check_steps(c.steps)), c.want) << c.why;
}

TEST(CheckSequence, NeedsNameAndUndatedSteps) {
  struct Case {
    const char* why;
    Sequence sequence;
    std::string want;
  };
  const Case cases[] = {
      {"named", {0, "Nudge", {wait(3)}}, "ok"},
      {"blank name", {0, " \t ", {wait(3)}}, "Give the follow-ups a name."},
      {"a dated step", {0, "Nudge", {wait(3), Step{0, "x", false, 1700000000}}}, "Saved follow-ups wait a number of days, not until a date."},
      {"then the step rules", {0, "Nudge", {}}, "Use between 1 and 10 follow-ups."},
      {"ten steps of 40 days save", {0, "Long", std::vector<Step>(10, wait(40))}, "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(sequences::check(c.sequence)), c.want) << c.why;
  EXPECT_EQ(sequences::check({0, "x", {}}).error().kind(), CoreError::Kind::Invalid);
}

TEST(Schedule, TimesFollowEachOtherWithinAYear) {
  constexpr std::int64_t now = 1'700'000'000;
  constexpr std::int64_t day = 86'400;
  auto plan = sequences::schedule({wait(2), Step{0, "x", false, now + 10 * day}, wait(1)}, now);
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, (std::vector<std::int64_t>{now + 2 * day, now + 10 * day, now + 11 * day}));

  struct Case {
    const char* why;
    std::vector<Step> steps;
    std::string want;
  };
  const Case cases[] = {
      {"ten steps of 40 days break at step 10", std::vector<Step>(10, wait(40)), "10"},
      {"a first fixed time not after now", {Step{0, "x", false, now}}, "1"},
      {"a fixed time before the wait before it", {wait(5), Step{0, "x", false, now + 4 * day}}, "2"},
      {"a fixed time past a year", {Step{0, "x", false, now + 365 * day + 1}}, "1"},
      {"a fixed time far in the future", {Step{0, "x", false, INT64_MAX}}, "1"},
  };
  for (const Case& c : cases) {
    auto r = sequences::schedule(c.steps, now);
    ASSERT_FALSE(r) << c.why;
    EXPECT_EQ(r.error().text(), "Follow-up " + c.want + " needs a time after the one before it, within a year.") << c.why;
  }
  EXPECT_TRUE(sequences::schedule({Step{0, "x", false, now + 365 * day}}, now)) << "exactly a year is allowed";
}

TEST(Fill, FirstWordOfTheNameOrThere) {
  struct Case {
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"Anna Berg", "Hi Anna, Anna"},
      {"  Anna\tBerg ", "Hi Anna, Anna"},
      {"", "Hi there, there"},
      {" ", "Hi there, there"},
      {"anna@example.org", "Hi there, there"},
      {"Anna anna@example.org", "Hi Anna, Anna"},
  };
  for (const Case& c : cases) EXPECT_EQ(sequences::fill("Hi {first_name}, {first_name}", c.name), c.want) << c.name;
  EXPECT_EQ(sequences::fill("{first_name", "Anna"), "{first_name") << "no whole placeholder";
  EXPECT_EQ(sequences::fill("{first_name}", "{first_name}"), "{first_name}") << "the name is not filled again";
}

}  // namespace
}  // namespace velmio
