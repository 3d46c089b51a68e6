// The on-device model's requests, against a scripted model handed to the engine as the host's
// (support/scripted_on_device.h), over an encrypted store file in a temporary data folder.
#include "on_device/on_device.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ai/errors.h"
#include "engine/engine.h"
#include "services/ai_service.h"
#include "services/included_ai.h"
#include "support/memory_secret_store.h"
#include "support/scripted_on_device.h"
#include "support/store_fixture.h"
#include "support/texts.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using namespace std::chrono_literals;
using on_device::chars;
using on_device::keep_ends;
using testing::kKeyA;
using testing::ScriptedOnDevice;
using testing::repeat;
using testing::sql_value;

// These texts are compared whole by expect_ai_error(), so a change of wording in the engine has to
// be made here too.
const std::string kTooMuchText =
    "That's too much for the on-device AI. Connect Claude or ChatGPT in Settings › AI for bigger jobs.";
const std::string kRefusedText =
    "The on-device AI's safety check stopped this one. Try other words, or connect Claude or ChatGPT in Settings › AI.";
const std::string kNotReadyText = "The on-device AI isn't ready on this computer yet.";
const std::string kFailedText =
    "The on-device AI couldn't do this one. Try again, or connect Claude or ChatGPT in Settings › AI.";

// Numbered characters, so that a cut shows which ones it kept.
std::string counting(std::size_t n) {
  std::string out;
  // The letters start again after "z": character 26 is "a" once more, and counting(21) ends in
  // "u".
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('a' + i % 26);
  return out;
}

// An included key that is there for the asking. Handing it to start() is enough to make the engine
// see another AI set up.
class FixedIncluded final : public IncludedAi {
 public:
  std::optional<std::string> key() override { return "included-key"; }
  // The permit gives back the smart flag it was asked with and ignores both amounts, so it never
  // fails.
  Result<bool> permit(bool smart, double, double) override { return smart; }
};

class OnDeviceTest : public ::testing::Test {
 protected:
  // Every test begins with an engine on the default scripted model. Tests that need another model
  // or an included key call start() again.
  void SetUp() override { start(model); }

  void start(std::shared_ptr<OnDeviceAi> with, std::shared_ptr<IncludedAi> included = nullptr) {
    // The old engine goes first, before a new store is opened. Each start uses a new file
    // (mail1.db, then mail2.db), so usage counts and settings never carry over from an earlier
    // start in the same test.
    engine.reset();
    auto opened = Store::open_with_key(dir / ("mail" + std::to_string(++stores) + ".db"), kKeyA);
    ASSERT_TRUE(opened) << opened.error().message();
    Host host;
    host.data_dir = dir.path();
    host.on_device = std::move(with);
    host.included_ai = std::move(included);
    // The secret store is shared with the engine, so a test can still change it through `secrets`
    // after the start.
    engine = std::make_unique<Engine>(std::move(*opened), secrets, std::move(host));
  }

  Result<std::string> ask(std::string_view prompt, std::string_view system = "Be brief.",
                          const Json& schema = Json{{"type", "object"}}) {
    // The request goes straight to the on-device function with the engine's services, not through
    // Engine::call, so a test sees the plain Result.
    return on_device::ask_on_device(engine->services(), system, prompt, schema);
  }
  std::int64_t calls_recorded() {
    // SQL's sum over no rows is NULL; coalesce turns that into 0 for a store where nothing was
    // recorded.
    return sql_value<std::int64_t>(engine->store(), "SELECT coalesce(sum(calls), 0) FROM ai_usage");
  }

  // Members are destroyed in reverse order, so the engine declared last closes its store before
  // this folder is removed.
  testing::TempDir dir{"velmio-on-device"};
  int stores = 0;
  std::shared_ptr<testing::MemorySecretStore> secrets = std::make_shared<testing::MemorySecretStore>();
  std::shared_ptr<ScriptedOnDevice> model = std::make_shared<ScriptedOnDevice>();
  std::unique_ptr<Engine> engine;
};

// A failed ASSERT only leaves this helper, and printing *r shows the answer that came where an
// error was due.
void expect_ai_error(const Result<std::string>& r, std::string_view code, std::string_view message) {
  ASSERT_FALSE(r) << *r;
  EXPECT_EQ(r.error().code(), code);
  EXPECT_EQ(r.error().message(), message);
}

// ---- the cut

TEST(KeepEnds, KeepsTheStartAndTheEndInCharactersNeverBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const std::string twenty = counting(20);  // "abcdefghijklmnopqrst"
  const std::vector<Case> cases = {
      {"exactly the limit", twenty, 20, twenty},
      {"shorter", "abc", 20, "abc"},
      // 21 characters at 20: head 8, tail 7, the result 18 characters long.
      {"one more", counting(21), 20, "abcdefgh\n…\nopqrstu"},
      // Four-byte characters count as one each and are never split.
      {"multi-byte", repeat("😀", 10) + repeat("é", 11), 20, repeat("😀", 8) + "\n…\n" + repeat("é", 7)},
      // The limit is characters: 20 two-byte characters fit in 20 although they are 40 bytes.
      {"multi-byte fits", repeat("é", 20), 20, repeat("é", 20)},
      // Too small for a tail: the head and the ellipsis line only.
      {"no room for a tail", counting(10), 4, "a\n…\n"},
  };
  for (const Case& c : cases) {
    const std::string cut = keep_ends(c.text, c.limit);
    EXPECT_EQ(cut, c.expected) << c.name;
    // A text that was cut comes out two under the limit: at 20 it is 8 + 3 + 7 = 18, the 3 being
    // the ellipsis and its two line breaks. The limit of 4 is left out because there the head of 1
    // plus those 3 already makes 4.
    if (c.text != c.expected && c.limit >= 5) {
      EXPECT_EQ(chars(cut), c.limit - 2) << c.name;
    }
  }
}

// ---- one request

TEST_F(OnDeviceTest, ThePromptIsCutToTheBudgetLeftBySystemAndSchema) {
  const Json schema = Json{{"type", "object"}};
  // The schema counts by its compact text, {"type":"object"}, which is 17 characters. The cases
  // subtract it so that system and schema together come to a round number.
  const std::size_t schema_chars = chars(schema.dump());
  struct Case {
    const char* name;
    std::size_t system_chars;  // of "ü", two bytes each, so that bytes would count double
    std::size_t prompt_chars;
    std::size_t budget;
  };
  // The expected budget is 9,000 characters less system and schema, but at least 1,000. With 983 +
  // 17 = 1,000 used, 8,000 are left; with 8,500 used only 500 would be, so the floor applies.
  // Counting bytes would make the 983 "ü" 1,966 and leave 7,017 instead.
  const std::vector<Case> cases = {
      {"system and schema of 8,500: 1,000, not 500", 8'500 - schema_chars, 5'000, 1'000},
      {"over 9,000: 1,000", 9'500, 5'000, 1'000},
      {"a short system leaves the rest", 1'000 - schema_chars, 9'000, 8'000},
      {"a prompt of exactly the budget stays whole", 1'000 - schema_chars, 8'000, 8'000},
  };
  for (const Case& c : cases) {
    const std::string prompt = counting(c.prompt_chars);
    ASSERT_TRUE(ask(prompt, repeat("ü", c.system_chars), schema)) << c.name;
    // One model serves all cases and keeps every request, so the last one belongs to the current
    // case.
    const auto received = model->requests().back();
    // The expectation is built with keep_ends() itself, whose own results are pinned by the
    // KeepEnds test above.
    EXPECT_EQ(received.prompt, keep_ends(prompt, c.budget)) << c.name;
    EXPECT_EQ(received.schema, R"({"type":"object"})") << c.name;
  }
}

TEST_F(OnDeviceTest, AnAnswerLosesItsCodeFenceAndIsCountedAndLogged) {
  testing::TempDir logs{"velmio-on-device-log"};
  const std::string log = (logs / "ai.log").string();
  ::setenv("ZIBBO_AI_LOG", log.c_str(), 1);
  model->answer_with({std::string("```json\n{\"reply\": \"Yes\"}\n```")});
  // The log variable is set around this one request only, so the log holds its line alone and
  // later tests write none there.
  auto answer = ask("Write it", "System");
  ::unsetenv("ZIBBO_AI_LOG");
  ASSERT_TRUE(answer) << answer.error().message();
  // Only the fence goes. The space after the colon shows that the JSON inside is handed back as
  // written, not parsed and dumped again.
  EXPECT_EQ(*answer, R"({"reply": "Yes"})");
  EXPECT_EQ(model->requests().at(0).system, "System");
  EXPECT_EQ(calls_recorded(), 1);
  // Usage is kept in two tables: calls_recorded() reads the sum in ai_usage, while this looks for
  // the request's single row in ai_requests.
  EXPECT_EQ(sql_value<std::int64_t>(engine->store(),
                                    "SELECT count(*) FROM ai_requests WHERE model = '' AND input = 0 AND output = 0 "
                                    "AND included = 0"),
            1);
  const std::string line = testing::file_bytes(log);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_NE(line.find(R"("what":"System")"), std::string::npos) << line;
}

// Too much and failed get one second attempt, refused and not ready get none. When both attempts
// fail, the last failure decides the message: failed, then too much, reports too much.
TEST_F(OnDeviceTest, TheRetriesFollowTheFailure) {
  using E = OnDeviceError;
  struct Case {
    const char* name;
    // The model gives these in order, one per attempt. In the cases without a retry the spare "{}"
    // would turn a wrong second attempt into a success, which the expected error would then show.
    std::vector<OnDeviceAnswer> answers;
    std::optional<std::string> error;  // none: the answer "{}"
    std::string code;
    std::size_t attempts;
  };
  const std::vector<Case> cases = {
      {"too much, then an answer", {E::TooMuch, std::string("{}")}, std::nullopt, "", 2},
      {"too much twice", {E::TooMuch, E::TooMuch}, kTooMuchText, "ai_failed", 2},
      {"failed, then an answer", {E::Failed, std::string("{}")}, std::nullopt, "", 2},
      {"failed twice", {E::Failed, E::Failed}, kFailedText, "ai_failed", 2},
      {"failed, then too much", {E::Failed, E::TooMuch}, kTooMuchText, "ai_failed", 2},
      {"refused: no retry", {E::Refused, std::string("{}")}, kRefusedText, "ai_failed", 1},
      {"not ready: no retry", {E::NotReady, std::string("{}")}, kNotReadyText, "ai_key", 1},
  };
  // An odd length shows that halving rounds down: 3,001 / 2 gives 1,500. It also fits the budget
  // whole, since "Be brief." and the schema take 9 + 17 = 26 of the 9,000 characters, so the first
  // request must carry the prompt uncut.
  const std::string prompt = counting(3'001);
  for (const Case& c : cases) {
    // A new model and a new store for each case, so the requests and the recorded calls below
    // count this case alone.
    start(model = std::make_shared<ScriptedOnDevice>());
    model->answer_with(c.answers);
    auto r = ask(prompt);
    if (c.error) {
      expect_ai_error(r, c.code, *c.error);
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, "{}") << c.name;
    }
    const auto requests = model->requests();
    ASSERT_EQ(requests.size(), c.attempts) << c.name;
    EXPECT_EQ(requests[0].prompt, prompt) << c.name;
    if (c.attempts == 2) {
      // Reading the first answer as an error is valid here because every case with two attempts
      // begins with one. Only too much shortens the second prompt; after a plain failure the same
      // prompt is sent again.
      const bool cut = std::get<E>(c.answers[0]) == E::TooMuch;
      // Cut to half its characters (1,500 of 3,001), two under that with the ellipsis line.
      EXPECT_EQ(requests[1].prompt, cut ? keep_ends(prompt, 1'500) : prompt) << c.name;
      if (cut) {
        EXPECT_EQ(chars(requests[1].prompt), 1'498u) << c.name;
      }
    }
    // Each attempt that the model answered counts as a call, failed and refused ones included.
    EXPECT_EQ(calls_recorded(), static_cast<std::int64_t>(c.attempts)) << c.name;
  }
}

TEST_F(OnDeviceTest, WithoutAModelNothingIsAsked) {
  start(nullptr);
  expect_ai_error(ask("Hi"), "ai_key", "There's no on-device AI on this computer.");
  // 255 is the state reported when the host has no model, apart from the states a model reports
  // itself.
  EXPECT_EQ(on_device::on_device_state(engine->services()), 255);
  EXPECT_EQ(calls_recorded(), 0);
}

// An exception out of the model differs from an answer of E::Failed: it isn't tried again, it
// isn't counted, and it has a message of its own.
TEST_F(OnDeviceTest, ACallThatDiesIsAFailureWithoutARecord) {
  model->set_script([](const ScriptedOnDevice::Request&) -> OnDeviceAnswer { throw std::runtime_error("gone"); });
  expect_ai_error(ask("Hi"), "ai_failed", "The AI couldn't work that one out.");
  EXPECT_EQ(model->requests().size(), 1u);
  EXPECT_EQ(calls_recorded(), 0);
}

// ---- the permit and the time limit

TEST_F(OnDeviceTest, TheTimeLimitIsTwoMinutes) {
  EXPECT_EQ(engine->services().ai.on_device_limit(), 120s);
}

TEST_F(OnDeviceTest, ATimedOutCallRunsOnWhileTheNextRequestIsAnswered) {
  // A short limit lets the held first request run into the time-out after half a second, not two
  // minutes.
  engine->services().ai.with_on_device_for_testing(500ms);
  model->hold_next();
  expect_ai_error(ask("first"), "ai_failed", "The AI took too long to answer.");
  EXPECT_EQ(calls_recorded(), 0);
  ASSERT_EQ(model->requests().size(), 1u);  // no second attempt

  // The permit is free again while the first call still waits at the latch.
  ASSERT_TRUE(ask("second"));
  // Two calls overlapped inside the model: the timed-out one, still held, and the second. The time
  // limit ends the waiting and frees the permit, but doesn't stop the call itself.
  EXPECT_EQ(model->most_at_once(), 2u);
  EXPECT_EQ(calls_recorded(), 1);

  model->release();
  // Both calls must have ended before the count is read again, otherwise the check could run
  // before the late answer arrives and prove nothing.
  model->wait_until_ended(2);
  EXPECT_EQ(calls_recorded(), 1);  // the late answer is dropped
}

TEST_F(OnDeviceTest, WithoutATimeOutRequestsNeverOverlap) {
  model->hold_next();
  auto first = std::async(std::launch::async, [this] { return ask("first"); });
  // The first request has to be inside the model, holding the permit, before the others are
  // launched; otherwise one of them might be the one that is held.
  model->wait_until_started(1);
  auto second = std::async(std::launch::async, [this] { return ask("second"); });
  auto third = std::async(std::launch::async, [this] { return ask("third"); });
  // Time for the other two threads to reach the permit. If they start late the count is still 1,
  // so a slow machine can't fail the check.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(model->requests().size(), 1u);  // the others wait for the permit
  model->release();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(third.get());
  EXPECT_EQ(model->requests().size(), 3u);
  // All three were answered, yet never two at once. Which of the waiting two went first is left
  // open.
  EXPECT_EQ(model->most_at_once(), 1u);
}

// ---- state and routing

TEST_F(OnDeviceTest, PlainRequestsGoToTheModelOnlyWhenNothingElseIsSetUp) {
  struct Case {
    const char* name;
    // The defaults describe a setup where nothing stands in the way, so each case names just what
    // differs from it. Only "all clear" expects true.
    bool has_model = true;
    std::uint8_t state = on_device::kReady;
    const char* setting = nullptr;  // "ai_on_device"
    const char* via = nullptr;      // "ai_via"
    bool key = false;
    bool included = false;
    bool expected = false;
  };
  const std::vector<Case> cases = {
      {.name = "all clear", .expected = true},
      {.name = "no model", .has_model = false},
      {.name = "not ready yet", .state = on_device::kNotReadyYet},
      {.name = "turned off here", .setting = "off"},
      {.name = "codex chosen", .via = "codex"},
      {.name = "an API key stored", .key = true},
      {.name = "an included key offered", .included = true},
  };
  for (const Case& c : cases) {
    // The secret store and model are replaced before start(), which hands them to the new engine.
    // Settings are written after it, because they belong to the store it opens.
    secrets = std::make_shared<testing::MemorySecretStore>();
    model = std::make_shared<ScriptedOnDevice>(c.state);
    start(c.has_model ? model : nullptr, c.included ? std::make_shared<FixedIncluded>() : nullptr);
    if (c.setting) testing::put_setting(engine->store(), "ai_on_device", c.setting);
    if (c.via) testing::put_setting(engine->store(), "ai_via", c.via);
    if (c.key) {
      ASSERT_TRUE(secrets->set("ai-key", "sk-test"));
    }
    auto in_use = on_device::on_device_in_use(engine->services());
    ASSERT_TRUE(in_use) << c.name << ": " << in_use.error().message();
    EXPECT_EQ(*in_use, c.expected) << c.name;
    // The state is the model's own and doesn't depend on routing: turned off, or with a key
    // stored, it still reads as ready. Only a missing model changes it to 255.
    EXPECT_EQ(on_device::on_device_state(engine->services()), c.has_model ? c.state : 255) << c.name;
  }
}

// A keyring that can't be read must not pass for one without a key, as requests would then be
// routed to the on-device model by mistake. The error itself is returned.
TEST_F(OnDeviceTest, AFailedSecretReadComesBack) {
  secrets->fail_reads = true;
  auto in_use = on_device::on_device_in_use(engine->services());
  ASSERT_FALSE(in_use);
  EXPECT_EQ(in_use.error().kind(), CoreError::Kind::Secret);
}

}  // namespace
}  // namespace velmio
