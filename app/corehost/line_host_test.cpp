/*
 * Drives the line host in-process with JSON request lines and checks the lines it writes back. A
 * test starts an engine host through the fixture, hands it to a `LineHost` together with the
 * shared `out`, feeds request lines to `handle`, and reads the collected replies from `lines`.
 * Answers and engine events go through the same `out`, so they land in one list in order of
 * arrival. Command answers come from worker threads, so a test either calls `wait_idle` between
 * requests to pin the order or looks replies up by id. Some tests swap the engine's commands for a
 * lambda in `run`; the others use the real engine on a fresh data folder.
 */
#include "line_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "on_device/on_device.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "store/settings.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio::corehost {
namespace {

using namespace std::chrono_literals;
using velmio::testing::MemorySecretStore;
using velmio::testing::TempDir;

// The host's output lines as they come, parsed.
class Lines {
 public:
  // The assertions return from the lambda when they fail, so a malformed write is reported and not
  // stored; a later `wait_for` then comes up one line short.
  LineOut::Sink sink() {
    return [this](const std::string& line) {
      ASSERT_FALSE(line.empty());
      ASSERT_EQ(line.back(), '\n');
      ASSERT_EQ(line.find('\n'), line.size() - 1) << "one line per write: " << line;
      // Writes can come from several workers, while the test thread reads the same vector.
      std::lock_guard lock(mutex_);
      lines_.push_back(Json::parse(line));
      grew_.notify_all();
    };
  }
  // Waits until `n` lines have come (at most 10 s) and answers all of them.
  std::vector<Json> wait_for(std::size_t n) {
    // Running out of time is not an error here: the lines so far are returned, perhaps fewer than
    // `n`, and perhaps more if others arrived. Callers therefore check the size before indexing.
    // The result is a copy made under the lock, so later writes don't disturb it.
    std::unique_lock lock(mutex_);
    grew_.wait_for(lock, 10s, [&] { return lines_.size() >= n; });
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable grew_;
  std::vector<Json> lines_;
};

// Holds what must outlive a test's own host: the data folder, the collected lines and the
// replaceable command function. Hosts are locals of the test body, so they are gone before these
// members are destroyed.
class LineHostTest : public ::testing::Test {
 protected:
  TempDir data{"velmio-corehost"};
  Lines lines;
  // The sink keeps a pointer to `lines`, so `lines` has to be declared before `out` and be
  // destroyed after it.
  LineOut out{lines.sink()};
  std::function<Result<Json>(Engine&, std::string_view, const Json&)> run;

  // Starts a host on the fixture's folder, with secrets held in memory and logging dropped. With
  // `fake_commands`, commands go to `run`, which must be set before the first one is sent, since
  // calling an empty `std::function` throws.
  std::unique_ptr<host::EngineHost> start(bool fake_commands = true) {
    host::HostOptions o;
    o.data_dir = data.path();
    o.saved_files_dir = data / "saved";
    o.secrets = std::make_shared<MemorySecretStore>();
    o.log = [](std::string_view) {};
    o.events = out.event_sink();
    if (fake_commands) {
      // Captures the fixture, not `run` itself, so `run` is looked up at each call.
      o.run_for_testing = [this](Engine& e, std::string_view cmd, const Json& args) { return run(e, cmd, args); };
    }
    auto host = host::EngineHost::start(std::move(o));
    // An ASSERT can't be used in a function that returns a value, so a failed start is recorded
    // here and null returned; the caller's ASSERT_TRUE then ends the test. The message after `<<`
    // is evaluated only on failure, when there is an error to read.
    EXPECT_TRUE(host) << host.error().message();
    return host ? std::move(*host) : nullptr;
  }
};

TEST_F(LineHostTest, ABadLineIsAnsweredWithAnErrorAndTheHostGoesOn) {
  run = [](Engine&, std::string_view, const Json& args) -> Result<Json> { return args; };
  auto host = start();
  ASSERT_TRUE(host);
  // Declared after `host`, so it is destroyed first, while the host it was given still exists.
  LineHost line_host(*host, out);
  for (const char* line : {"not json", "[1, 2]", R"({"id": 3})", R"({"id": "x", "cmd": 7})",
                           R"({"id": 4, "cmd": "echo", "args": {"n": 1}})", R"({"id": 5, "cmd": "echo"})"}) {
    line_host.handle(line);
  }
  line_host.wait_idle();
  auto got = lines.wait_for(6);
  ASSERT_EQ(got.size(), 6u);
  const Json bad_json = {{"code", "invalid"}, {"message", "Bad request line: not a JSON object."}};
  const Json no_cmd = {{"code", "invalid"}, {"message", "Bad request line: no command name."}};
  // The refusals are compared by position: they must come in the order sent, ahead of the two
  // commands that follow them. Unreadable lines have no id to echo and get null; a readable object
  // keeps its own, be it the number 3 or the string "x".
  EXPECT_EQ(got[0], (Json{{"id", nullptr}, {"err", bad_json}}));
  EXPECT_EQ(got[1], (Json{{"id", nullptr}, {"err", bad_json}}));
  EXPECT_EQ(got[2], (Json{{"id", 3}, {"err", no_cmd}}));
  EXPECT_EQ(got[3], (Json{{"id", "x"}, {"err", no_cmd}}));
  // Answers of commands come from workers, so their order is not fixed.
  std::vector<Json> answers(got.begin() + 4, got.end());
  // The echo returns its arguments, so id 4 gives back {"n": 1}; id 5 sent none and must see an
  // empty object, not null. Counting exactly one also catches a doubled answer.
  EXPECT_TRUE(std::count(answers.begin(), answers.end(), Json{{"id", 4}, {"ok", {{"n", 1}}}}) == 1) << Json(answers);
  EXPECT_TRUE(std::count(answers.begin(), answers.end(), Json{{"id", 5}, {"ok", Json::object()}}) == 1) << Json(answers);
}

TEST_F(LineHostTest, AFastCallIsAnsweredWhileAnEarlierOneIsStillRunning) {
  std::promise<void> release;
  // A shared future can be copied, which `std::function` requires of the lambda that captures it;
  // a plain future can only be moved.
  auto released = release.get_future().share();
  run = [released](Engine&, std::string_view cmd, const Json&) -> Result<Json> {
    if (cmd == "hold") {
      // The limit turns a missing release into an error answer instead of a test that hangs.
      if (released.wait_for(10s) != std::future_status::ready) return fail(CoreError::invalid("never released"));
      return Json("held");
    }
    if (cmd == "fail") return fail(CoreError::not_found("draft 3"));
    return Json("quick");
  };
  auto host = start();
  ASSERT_TRUE(host);
  LineHost line_host(*host, out);
  line_host.handle(R"({"id": 1, "cmd": "hold"})");
  line_host.handle(R"({"id": 2, "cmd": "quick"})");
  line_host.handle(R"({"id": 3, "cmd": "fail"})");
  // Only ids 2 and 3 can answer before the release. A host running calls in turn would have too
  // few lines by now, or show id 1 among them.
  auto first = lines.wait_for(2);
  ASSERT_EQ(first.size(), 2u);
  for (const auto& line : first) EXPECT_NE(line["id"], 1) << line;
  // Must come before `wait_idle`, which would otherwise sit waiting for the held call to give up.
  release.set_value();
  line_host.wait_idle();
  auto got = lines.wait_for(3);
  ASSERT_EQ(got.size(), 3u);
  // Position is fixed here: the other two lines were already in before the release, so the held
  // answer has to be third.
  EXPECT_EQ(got[2], (Json{{"id", 1}, {"ok", "held"}}));
  EXPECT_TRUE(std::count(got.begin(), got.end(),
                         Json{{"id", 3}, {"err", {{"code", "not_found"}, {"message", "Not found: draft 3"}}}}) == 1);
}

TEST_F(LineHostTest, CallsOverlap) {
  // Each call waits until all of them are running at once; calls run one after another would
  // never get there and answer an error.
  constexpr int kCalls = 8;
  // The lambda uses these locals by reference, so they are declared before the host whose workers
  // run it.
  std::mutex mutex;
  std::condition_variable all_in;
  int inside = 0;
  run = [&](Engine&, std::string_view, const Json&) -> Result<Json> {
    std::unique_lock lock(mutex);
    ++inside;
    all_in.notify_all();
    // Waiting gives up the mutex, which lets the next call in. `inside` is never lowered, so a
    // call that wakes late still sees 8, and the eighth to enter passes without waiting.
    if (!all_in.wait_for(lock, 10s, [&] { return inside >= kCalls; })) return fail(CoreError::invalid("ran alone"));
    return Json(true);
  };
  auto host = start();
  ASSERT_TRUE(host);
  LineHost line_host(*host, out);
  for (int i = 0; i < kCalls; ++i) line_host.handle(Json{{"id", i}, {"cmd", "meet"}}.dump());
  line_host.wait_idle();
  auto got = lines.wait_for(kCalls);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCalls));
  for (const auto& line : got) EXPECT_EQ(line["ok"], true) << line;
}

TEST_F(LineHostTest, TheRealEngineAnswersAndItsEventsBecomeLines) {
  auto host = start(/*fake_commands=*/false);
  ASSERT_TRUE(host);
  LineHost line_host(*host, out);
  line_host.handle(R"({"id": 1, "cmd": "list_accounts", "args": {}})");
  line_host.wait_idle();
  line_host.handle(R"({"id": 2, "cmd": "no_such_command"})");
  line_host.wait_idle();
  // These two are sent without a pause between them, so their answers may come in either order and
  // are told apart by id below.
  line_host.handle(R"({"id": 3, "fixture": "original", "message_id": 99})");
  line_host.handle(R"({"id": 4, "fixture": "attachment", "message_id": "x"})");
  line_host.wait_idle();
  // Fires the engine's listener directly, as no mail arrives in this test. With the host idle, the
  // event must be the fifth line; the 7 passed here does not show in it, as the payload is null.
  host->engine().host().new_mail_listener(7);
  auto got = lines.wait_for(5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], (Json{{"id", 1}, {"ok", Json::array()}}));
  EXPECT_EQ(got[1], (Json{{"id", 2}, {"err", {{"code", "invalid"}, {"message", "Unknown command: no_such_command"}}}}));
  for (const auto& line : {got[2], got[3]}) {
    if (line["id"] == 3) {
      EXPECT_EQ(line["err"]["code"], "not_found") << line;
    } else {
      EXPECT_EQ(line["err"]["message"], "Bad request line: no message id.") << line;
    }
  }
  EXPECT_EQ(got[4], (Json{{"event", "new-mail"}, {"payload", nullptr}}));
}

// A key given twice inside the arguments reaches the engine as such: the search rows refuse it,
// the other rows take the later value, and a repeat outside the arguments is no concern of theirs.
TEST_F(LineHostTest, AKeyRepeatedInTheArgumentsIsRefusedByTheRowsThatReadStrictly) {
  auto host = start(/*fake_commands=*/false);
  ASSERT_TRUE(host);
  LineHost line_host(*host, out);
  const std::string lines_in[] = {
      R"({"id": 1, "cmd": "search_mail", "args": {"filters": {"words": ["a"], "words": ["b"]}}})",
      R"({"id": 2, "cmd": "search_mail", "args": {"filters": {"words": ["a"]}}})",
      R"({"id": 3, "id": 3, "cmd": "search_mail", "args": {"filters": {"words": ["a"]}}})",
      R"({"id": 4, "cmd": "list_accounts", "args": {"a": 1, "a": 2}})",
  };
  for (const auto& line : lines_in) {
    line_host.handle(line);
    // One request at a time, so `got[i]` answers `lines_in[i]`.
    line_host.wait_idle();
  }
  auto got = lines.wait_for(4);
  ASSERT_EQ(got.size(), 4u);
  // The text is "Bad request.", not the "Bad request line: ..." that the line host gives for lines
  // it refuses itself.
  EXPECT_EQ(got[0], (Json{{"id", 1}, {"err", {{"code", "invalid"}, {"message", "Bad request."}}}}));
  for (std::size_t i = 1; i < 4; ++i) EXPECT_TRUE(got[i].contains("ok")) << got[i];
}

// The test-only clock request moves the engine's clock ahead, adding up; a bad count changes nothing.
TEST_F(LineHostTest, AdvanceClockMovesTheEngineClockAhead) {
  auto host = start(/*fake_commands=*/false);
  ASSERT_TRUE(host);
  LineHost line_host(*host, out);
  const std::int64_t before = host->engine().unix_now();
  line_host.handle(R"({"id": 1, "advance_clock": 100})");
  line_host.handle(R"({"id": 2, "advance_clock": "soon"})");
  line_host.handle(R"({"id": 3, "advance_clock": -5})");
  line_host.handle(R"({"id": 4, "advance_clock": 20})");
  auto got = lines.wait_for(4);
  ASSERT_EQ(got.size(), 4u);
  const std::int64_t first = got[0]["ok"]["now"];
  EXPECT_GE(first, before + 100);
  // The five seconds allow for real time passing between reading `before` and the request being
  // handled.
  EXPECT_LE(first, before + 105);
  // Slots 1 and 2 hold ids 2 and 3: a string and a negative count are refused alike.
  for (std::size_t i : {1u, 2u})
    EXPECT_EQ(got[i], (Json{{"id", i + 1}, {"err", {{"code", "invalid"}, {"message", "Bad request line: no number of seconds."}}}}));
  EXPECT_GE(got[3]["ok"]["now"].get<std::int64_t>(), first + 20);
  // 100 + 20 from the two accepted requests; time may have moved on, so only the lower bound is
  // checked.
  EXPECT_GE(host->engine().unix_now(), before + 120);
}

// The front end's browser tests see this system as the app does: the system model not on this
// computer, a request to it answered that it is not ready, and no meaning search.
TEST_F(LineHostTest, TheCoreHostHasNoOnDeviceModelAndNoMeaningSearch) {
  auto host = start(/*fake_commands=*/false);
  ASSERT_TRUE(host);
  LineHost line_host(*host, out);
  line_host.handle(R"({"id": 1, "cmd": "search_meaning", "args": {"text": "the boat trip"}})");
  auto got = lines.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  // The missing search is reported as an ok answer with `available` false, not as an error.
  // `start` sets no embedder, unlike the program's main, which supplies the synonym table.
  EXPECT_EQ(got[0], (Json{{"id", 1}, {"ok", {{"available", false}, {"ids", Json::array()}}}}));

  const Services services = host->engine().services();
  EXPECT_EQ(on_device::on_device_state(services), on_device::kNotHere);
  auto asked = on_device::ask_on_device(services, "system", "prompt", Json{{"type", "object"}});
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().code(), "ai_key");
  EXPECT_EQ(asked.error().message(), "The on-device AI isn't ready on this computer yet.");
}

// The script fixture drives the AI rule writer end to end through Engine::call: before a script
// the AI is not set up and the plain reader answers; after it, the scripted answer does, and the
// request the engine made is there to read.
TEST_F(LineHostTest, TheScriptFixtureAnswersTheEnginesAiRequests) {
  auto host = start(/*fake_commands=*/false);
  ASSERT_TRUE(host);
  // Switched on before the first request, so that the only change between ids 1 and 3 is the
  // script.
  ASSERT_TRUE(store::set_setting(host->engine().store(), "ai_rules", "on"));
  LineHost line_host(*host, out);
  const std::string understand =
      R"({"id": 1, "cmd": "rule_understand", "args": {"sentence": "Archive the receipts from acme"}})";
  line_host.handle(understand);
  line_host.wait_idle();

  const Json answer = {{"from", {"acme"}},      {"to", Json::array()},      {"subject", Json::array()},
                       {"words", {"receipt"}},   {"has_attachment", false},   {"not_from", Json::array()},
                       {"not_words", Json::array()}, {"move_to", nullptr},    {"archive", true},
                       {"trash", false},         {"spam", false},            {"mark_read", false},
                       {"star", false},          {"tab", nullptr},           {"mute", false}};
  line_host.handle(Json{{"id", 2}, {"fixture", "ai_script"}, {"answers", {answer.dump()}}}.dump());
  // The script has to be in place before the same sentence is sent again.
  line_host.wait_idle();
  line_host.handle(R"({"id": 3, "cmd": "rule_understand", "args": {"sentence": "Archive the receipts from acme"}})");
  line_host.wait_idle();
  line_host.handle(R"({"id": 4, "fixture": "ai_requests"})");
  // Here `pieces` is a number, and the request is refused as having no answers; an empty list, as
  // in id 9, is accepted.
  line_host.handle(R"({"id": 5, "fixture": "ai_script", "answers": [{"pieces": 3}]})");
  // The pause between streamed pieces: a whole number of milliseconds up to ten seconds.
  line_host.handle(R"({"id": 6, "fixture": "ai_script", "answers": [], "piece_ms": -1})");
  line_host.handle(R"({"id": 7, "fixture": "ai_script", "answers": [], "piece_ms": 10001})");
  line_host.handle(R"({"id": 8, "fixture": "ai_script", "answers": [], "piece_ms": "50"})");
  line_host.handle(R"({"id": 9, "fixture": "ai_script", "answers": [], "piece_ms": 50})");
  line_host.wait_idle();

  auto got = lines.wait_for(9);
  ASSERT_EQ(got.size(), 9u);
  std::map<int, Json> by_id;
  for (const Json& line : got) by_id[line["id"].get<int>()] = line;
  EXPECT_EQ(by_id[1]["ok"]["used_ai"], false) << by_id[1];
  EXPECT_EQ(by_id[2]["ok"]["credential"], "sk-scripted-placeholder") << by_id[2];
  EXPECT_EQ(by_id[3]["ok"]["used_ai"], true) << by_id[3];
  EXPECT_EQ(by_id[3]["ok"]["rule"]["then"]["archive"], true) << by_id[3];
  // References into a `std::map` stay valid when other keys are added, so the later `by_id[...]`
  // lookups don't disturb this one.
  const Json& requests = by_id[4]["ok"]["requests"];
  // One request only: id 1 was answered without the AI, so just id 3 reached it.
  ASSERT_EQ(requests.size(), 1u) << by_id[4];
  EXPECT_EQ(requests[0]["credential"], "sk-scripted-placeholder");
  EXPECT_EQ(requests[0]["smart"], false);
  EXPECT_EQ(requests[0]["live"], false);
  EXPECT_TRUE(requests[0]["system"].get<std::string>().starts_with("You turn a sentence"));
  EXPECT_NE(requests[0]["user"].get<std::string>().find("Archive the receipts from acme"), std::string::npos);
  EXPECT_EQ(by_id[5]["err"]["message"], "Bad request line: no answers.");
  for (const int bad : {6, 7, 8}) EXPECT_EQ(by_id[bad]["err"]["message"], "Bad request line: piece_ms is not 0 to 10000.") << bad;
  EXPECT_EQ(by_id[9]["ok"]["credential"], "sk-scripted-placeholder") << by_id[9];
  // The script's credential is also stored in the engine's secrets, not just reported in the
  // answer.
  EXPECT_EQ(*host->engine().secrets().get("ai-key"), std::optional<std::string>("sk-scripted-placeholder"));
}

TEST_F(LineHostTest, ThePeerFixturesAimSettingsAiAtATestsProgramsAndMarkTeamInboxes) {
  auto host = start(/*fake_commands=*/false);
  ASSERT_TRUE(host);
  LineHost line_host(*host, out);
  // A file that can't run: found, and its status command fails to start.
  TempDir programs{"velmio-corehost-programs"};
  velmio::testing::write_file(programs / "codex", "");
  line_host.handle(Json{{"id", 1}, {"fixture", "ai_programs"}, {"dir", programs.path().string()}}.dump());
  line_host.handle(R"({"id": 2, "fixture": "ai_http", "base": "https://127.0.0.1:9"})");
  // The folder must be set before `ai_plans` looks for programs in it.
  line_host.wait_idle();
  line_host.handle(R"({"id": 3, "cmd": "ai_plans"})");
  line_host.handle(R"({"id": 4, "fixture": "team_shared", "account_id": 99})");
  line_host.wait_idle();

  std::map<int, Json> by_id;
  for (const Json& line : lines.wait_for(4)) by_id[line["id"].get<int>()] = line;
  EXPECT_EQ(by_id[1]["ok"]["home"], host->engine().host().home_dir.string()) << by_id[1];
  EXPECT_EQ(by_id[2]["err"]["message"], "Bad request line: no base or CA.") << by_id[2];
  const Json& plans = by_id[3]["ok"];
  ASSERT_EQ(plans.size(), 2u) << by_id[3];
  // The folder holds only `codex`, so the first plan's program is missing and the second's is
  // found. Being found doesn't mean signed in: its status command can't start.
  EXPECT_EQ(plans[0]["found"], false);
  EXPECT_EQ(plans[1]["found"], true);
  EXPECT_EQ(plans[1]["signed_in"], false);
  EXPECT_EQ(by_id[4]["err"]["code"], "not_found") << by_id[4];
}

}  // namespace
}  // namespace velmio::corehost
