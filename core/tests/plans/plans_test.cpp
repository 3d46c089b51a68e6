// The user's own AI program answering requests, against stand-ins of the claude and codex
// programs (core/tests/data/plans) that follow their command lines and output, record every run
// (arguments, environment, folder, input, times) in the test's home folder and play the case the
// test writes there. The engine runs over an encrypted store file in a temporary data folder.
#include "plans/plans.h"
#include "plans/status.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ai/errors.h"
#include "engine/engine.h"
#include "services/ai_service.h"
#include "services/host.h"
#include "services/services.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "sync/sync.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
using plans::AiPlan;
using testing::file_bytes;
using testing::kKeyA;
using testing::sql_value;
using testing::write_file;

const fs::path kFakes = fs::path(VELMIO_TEST_DATA) / "plans";

// std::getline drops the line break and a final break adds no extra entry: "a\nb\n" gives two
// strings, and an empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// An argument list as the stand-ins record it: one JSON string per line.
std::vector<std::string> recorded(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  // Dumping as JSON keeps an empty argument visible as a line holding two quotes, and escapes a
  // line break inside an argument, so one argument stays on one line and positions can be
  // compared.
  for (const std::string& a : args) out.push_back(Json(a).dump());
  return out;
}

// The processes of a group that are still running (zombies count as gone).
std::vector<pid_t> living_in_group(pid_t group) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Process folders in /proc are named by their number alone; other entries, such as "self" or
    // "meminfo", are skipped here.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = file_bytes(entry.path() / "stat");
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // search runs from the end. In "42 (my (x) app) S 1 40" the last ")" is the one after "app",
    // and skipping two characters leaves "S 1 40": state, parent and group.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long parent = 0;
    long pgrp = 0;
    rest >> state >> parent >> pgrp;
    // A zombie has already ended and merely waits for its parent to collect it, so counting it
    // would make a finished kill look incomplete.
    if (pgrp == group && state != 'Z') out.push_back(std::stoi(name));
  }
  return out;
}

class PlansTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.path() / "bin");
    for (const char* program : {"claude", "codex"}) fs::create_symlink(kFakes / program, home.path() / "bin" / program);
    auto opened = Store::open_with_key(data.path() / "mail.db", kKeyA);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use the
    // engine pointer while it is still null.
    ASSERT_TRUE(opened) << opened.error().message();
    Host host;
    host.data_dir = data.path();
    host.home_dir = home.path();
    engine = std::make_unique<Engine>(std::move(*opened), secrets, std::move(host));
    // Sets the folder searched for programs and the time one run may take. Tests that need a
    // missing folder or a shorter limit call it again, which replaces both values.
    engine->services().ai.with_plans_for_testing(home.path() / "bin", std::chrono::seconds(20));
  }

  // The case stays in force until the next call, so several runs can play the same one.
  void play(const std::string& c) { write_file(home.path() / "case", c); }

  // The plan is handed over directly, so these tests work without the ai_via setting;
  // TheSettingChoosesThePlan covers how that setting is read.
  Result<std::string> ask(AiPlan plan, const std::string& system = "System text", const std::string& user = "User text",
                          const ai::LiveCallback& live = nullptr, bool smart = true) {
    return plans::ask_plan(engine->services(), live, plan, smart, system, user);
  }

  // The record folders of the runs so far, oldest first.
  std::vector<fs::path> runs() const {
    std::vector<fs::path> out;
    // The records folder is absent before the first run and after a test removes it. Iterating
    // over a missing folder would throw, so that state is reported as no runs.
    if (!fs::exists(home.path() / "records")) return out;
    for (const auto& e : fs::directory_iterator(home.path() / "records")) out.push_back(e.path());
    // Directory order is unspecified, so the recorded start times decide. They are compared as
    // numbers, because as text "10.5" would sort before "9.5".
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
      return std::stod(file_bytes(a / "start")) < std::stod(file_bytes(b / "start"));
    });
    return out;
  }
  fs::path only_run() const {
    // This uses EXPECT because a fatal assertion can't be used in a function that returns a value.
    // With no run the result is an empty path, and with several it is the oldest, so the caller
    // goes on after the failure is noted. Loops therefore clear the records before each round.
    auto all = runs();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? fs::path() : all.front();
  }
  // Codex is told to write its answer to an "ai-answer-" file in the data folder. Tests use this
  // list to check that none is left behind after success, failure or timeout.
  std::vector<fs::path> answer_files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(data.path()))
      if (e.path().filename().string().starts_with("ai-answer-")) out.push_back(e.path());
    return out;
  }
  std::int64_t count(std::string_view query) { return sql_value<std::int64_t>(engine->store(), query); }

  testing::TempDir home{"velmio-plans-home"};
  testing::TempDir data{"velmio-plans-data"};
  std::shared_ptr<testing::MemorySecretStore> secrets = std::make_shared<testing::MemorySecretStore>();
  // Declared last and so destroyed first, while the folders and the secret store it works with
  // still exist.
  std::unique_ptr<Engine> engine;
};

void expect_ai(const Result<std::string>& r, std::string_view code, std::string_view message) {
  // Reading the error of a successful result would be invalid, so this stops the helper first; the
  // unexpected answer is printed as the reason. The return leaves this helper alone, and the
  // calling test carries on.
  ASSERT_FALSE(r) << *r;
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Ai);
  EXPECT_EQ(r.error().code(), code);
  EXPECT_EQ(r.error().message(), message);
}

// ---- finding the program

TEST(PlansFind, FoldersInOrderAndOnlyRegularFiles) {
  testing::TempDir home{"velmio-plans-find"};
  const fs::path h = home.path();
  // The order matters as much as the content: the steps below put files in later folders first and
  // check that an earlier folder then takes over.
  EXPECT_EQ(plans::program_folders(h, "claude"),
            (std::vector<fs::path>{h / ".local/bin", h / ".claude/local", h / ".npm-global/bin", "/usr/local/bin",
                                   "/usr/bin"}));

  // A program of the system's (sh is in /usr/bin) is found there, then the home folder's wins.
  ASSERT_TRUE(fs::is_regular_file("/usr/bin/sh") || fs::is_regular_file("/usr/local/bin/sh"));
  // Passing nullopt as the folder selects the usual places. The loose ending accepts both
  // /usr/local/bin/sh and /usr/bin/sh, since systems differ in which one they have.
  EXPECT_TRUE(plans::find_program(h, "sh", std::nullopt)->string().ends_with("bin/sh"));
  fs::create_directories(h / ".npm-global/bin");
  // An empty file is enough here, because the search looks for the file and doesn't start it.
  write_file(h / ".npm-global/bin/sh", "");
  EXPECT_EQ(plans::find_program(h, "sh", std::nullopt), h / ".npm-global/bin/sh");
  fs::create_directories(h / ".local/bin");
  // .local/bin comes before .npm-global/bin in the list, so the same name placed there now wins
  // although the other file still exists.
  write_file(h / ".local/bin/sh", "");
  EXPECT_EQ(plans::find_program(h, "sh", std::nullopt), h / ".local/bin/sh");

  // ~/.claude/local, a link to a file found, a folder of the name not.
  fs::create_directories(h / ".claude/local");
  fs::create_symlink(kFakes / "claude", h / ".claude/local/claude");
  EXPECT_EQ(plans::find_program(h, "claude", std::nullopt), h / ".claude/local/claude");
  // A folder called "claude" now sits in the first place searched. It must be passed over without
  // ending the search, so the link in .claude/local is still the result.
  fs::create_directories(h / ".local/bin/claude");
  EXPECT_EQ(plans::find_program(h, "claude", std::nullopt), h / ".claude/local/claude");
  // The check follows links, and this one leads nowhere, so there is no regular file to find even
  // though the directory entry exists.
  fs::create_symlink(h / "missing", h / ".local/bin/codex-gone");
  EXPECT_EQ(plans::find_program(h, "codex-gone", std::nullopt), std::nullopt);
  // The system PATH is never consulted.
  EXPECT_EQ(plans::find_program(h, "velmio-no-such-program", std::nullopt), std::nullopt);

  // With the programs folder set, only that folder.
  fs::create_directories(h / "only");
  // By now sh exists in two home folders and in a system folder, yet the empty "only" folder
  // yields nothing: a set folder replaces the usual places and is not searched ahead of them.
  EXPECT_EQ(plans::find_program(h, "sh", h / "only"), std::nullopt);
  EXPECT_EQ(plans::find_program(h, "claude", h / ".claude/local"), h / ".claude/local/claude");
}

TEST_F(PlansTest, TheDefaultsAreTheUsualPlacesThreeMinutesFifteenSecondsAndHome) {
  testing::TempDir other{"velmio-plans-defaults"};
  auto opened = Store::open_with_key(other.path() / "mail.db", kKeyA);
  ASSERT_TRUE(opened);
  // Built without a Host and without with_plans_for_testing, unlike the fixture's engine, so the
  // values read below are the defaults.
  Engine plain(std::move(*opened), secrets);
  EXPECT_EQ(plain.services().ai.programs_dir(), std::nullopt);
  EXPECT_EQ(plain.services().ai.plan_limit(), std::chrono::seconds(180));
  EXPECT_EQ(plain.services().ai.plan_status_limit(), std::chrono::seconds(15));
  const char* env_home = std::getenv("HOME");
  // getenv returns null when HOME is unset, and a path can't be built from null; the expected
  // folder is then the empty path.
  EXPECT_EQ(plain.host().home_dir, fs::path(env_home != nullptr ? env_home : ""));
}

TEST_F(PlansTest, TheSettingChoosesThePlan) {
  // The value must match exactly: "Codex" with a capital selects no plan, just like "key".
  const std::pair<const char*, std::optional<AiPlan>> cases[] = {
      {"claude_code", AiPlan::ClaudeCode}, {"codex", AiPlan::Codex}, {"key", std::nullopt}, {"Codex", std::nullopt}};
  for (const auto& [value, plan] : cases) {
    testing::put_setting(engine->store(), "ai_via", value);
    EXPECT_EQ(testing::ok(plans::ai_plan(engine->store())), plan) << value;
  }
  EXPECT_EQ(plans::facts(AiPlan::Codex).name, "ChatGPT");
  EXPECT_EQ(plans::facts(AiPlan::ClaudeCode).program, "claude");
}

// ---- one run of each program

TEST_F(PlansTest, EachProgramRunsQuietlyWithItsOwnArgumentsAndInput) {
  // The program gets this process's USER under both USER and LOGNAME, so the expected value is
  // read here and is empty when the variable is unset.
  const char* user_env = std::getenv("USER");
  const std::string user = user_env != nullptr ? user_env : "";
  const fs::path work = data.path() / "ai-empty";
  struct Case {
    AiPlan plan;
    const char* play;
    // Picks medium or low reasoning effort for Codex, and the sonnet or haiku model for Claude;
    // the other arguments are the same for both values.
    bool smart;
    std::string stdin_bytes;
    std::string answer;
  };
  // Codex receives the system and user texts joined by a blank line on standard input. Claude
  // takes the system text as an argument, so its input is the user text alone.
  const Case cases[] = {
      {AiPlan::Codex, "answer", true, "System text\n\nUser text", R"({"ok": true})"},
      {AiPlan::Codex, "answer", false, "System text\n\nUser text", R"({"ok": true})"},
      {AiPlan::ClaudeCode, "fenced", true, "User text", R"({"answer": 42})"},
      {AiPlan::ClaudeCode, "fenced", false, "User text", R"({"answer": 42})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(plans::facts(c.plan).program) + (c.smart ? " smart" : " fast"));
    // only_run expects a single record, so the one from the previous round has to go first.
    fs::remove_all(home.path() / "records");
    play(c.play);
    auto r = ask(c.plan, "System text", "User text", nullptr, c.smart);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.answer);
    const fs::path run = only_run();

    std::vector<std::string> expected;
    if (c.plan == AiPlan::Codex) {
      const auto args = lines_of(file_bytes(run / "argv"));
      // Fatal, because index 24 is read next. Counting from 0, "-o" is 23, the answer path 24,
      // "-C" 25, the working folder 26 and the closing "-" 27, which makes 28.
      ASSERT_EQ(args.size(), 28u);
      // The path differs from run to run, so it is taken from the recorded arguments, checked for
      // its folder, prefix and 16 further characters, and then placed in the expected list.
      const std::string answer = Json::parse(args[24]).get<std::string>();
      EXPECT_TRUE(answer.starts_with((data.path() / "ai-answer-").string())) << answer;
      EXPECT_EQ(answer.size(), (data.path() / "ai-answer-").string().size() + 16);
      expected = recorded({"exec", "--ephemeral", "--skip-git-repo-check", "--ignore-user-config", "--ignore-rules",
                           "--sandbox", "read-only", "-c", "approval_policy=\"never\"", "-c",
                           "web_search=\"disabled\"", "-c",
                           c.smart ? "model_reasoning_effort=\"medium\"" : "model_reasoning_effort=\"low\"",
                           "--disable", "shell_tool", "--disable", "apps", "--disable", "browser_use", "--disable",
                           "computer_use", "--disable", "plugins", "-o", answer, "-C", work.string(), "-"});
    } else {
      expected = recorded({"-p", "--tools", "", "--strict-mcp-config", "--mcp-config", "{\"mcpServers\":{}}",
                           "--setting-sources", "", "--disable-slash-commands", "--no-session-persistence",
                           "--output-format", "stream-json", "--verbose", "--include-partial-messages", "--model",
                           c.smart ? "sonnet" : "haiku", "--system-prompt", "System text"});
    }
    EXPECT_EQ(lines_of(file_bytes(run / "argv")), expected);
    // The whole object is compared, so an additional variable leaking in from the test's own
    // environment fails just as a missing one does.
    EXPECT_EQ(Json::parse(file_bytes(run / "env")),
              (Json{{"HOME", home.path().string()},
                    {"USER", user},
                    {"LOGNAME", user},
                    {"LANG", "en_US.UTF-8"},
                    {"PATH", (home.path() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"},
                    {"CLAUDE_CODE_DISABLE_CLAUDE_MDS", "1"},
                    {"CLAUDE_CODE_DISABLE_AUTO_MEMORY", "1"}}));
    EXPECT_EQ(file_bytes(run / "cwd"), work.string());
    // The mask drops bits other than the permission bits; what remains must be 0700, full access
    // for the owner and none for others.
    EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_EQ(file_bytes(run / "stdin"), c.stdin_bytes);
    EXPECT_TRUE(answer_files().empty());
  }
  // One call without tokens, cost or model per run.
  EXPECT_EQ(count("SELECT count(*) FROM ai_requests WHERE model = '' AND input = 0 AND output = 0 AND "
                  "cache_read = 0 AND cache_write = 0 AND dollars = 0 AND included = 0"),
            4);
  // The filtered count above gave 4 as well, so no row exists that carries tokens, cost or a model
  // name.
  EXPECT_EQ(count("SELECT count(*) FROM ai_requests"), 4);
}

TEST_F(PlansTest, WithoutUserBothNamesAreEmpty) {
  const char* saved = std::getenv("USER");
  // Copied before unsetenv, because the pointer from getenv may no longer be valid once the
  // variable is removed. Later the pointer is compared with null and not read.
  const std::string before = saved != nullptr ? saved : "";
  ::unsetenv("USER");
  play("answer");
  auto r = ask(AiPlan::Codex);
  // Restored before the first fatal assertion: a failure there returns at once and would leave
  // later tests in this process without USER.
  if (saved != nullptr) ::setenv("USER", before.c_str(), 1);
  ASSERT_TRUE(r) << r.error().message();
  const Json env = Json::parse(file_bytes(only_run() / "env"));
  EXPECT_EQ(env["USER"], "");
  EXPECT_EQ(env["LOGNAME"], "");
  // Still the seven variables of a normal run: the two names are passed with empty values and not
  // left out.
  EXPECT_EQ(env.size(), 7u);
}

TEST_F(PlansTest, AMissingProgramNamesIt) {
  // Nothing creates this folder, so the search finds neither program.
  engine->services().ai.with_plans_for_testing(home.path() / "empty", std::chrono::seconds(20));
  expect_ai(ask(AiPlan::Codex), ai::kKey, "codex isn't installed on this computer any more.");
  expect_ai(ask(AiPlan::ClaudeCode), ai::kKey, "claude isn't installed on this computer any more.");
  // No program was started, so nothing is counted as a call.
  EXPECT_EQ(count("SELECT count(*) FROM ai_requests"), 0);
}

TEST_F(PlansTest, ClaudeStreamsTheWholeTextSoFar) {
  play("abc");
  std::vector<std::string> seen;
  // The callback gets the text from its beginning on each call, so a receiver replaces what it
  // showed before and doesn't append.
  auto r = ask(AiPlan::ClaudeCode, "S", "U", [&seen](const std::string& text) { seen.push_back(text); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "abc");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "ab", "abc"}));
  // Codex gives no live text.
  play("answer");
  seen.clear();
  ASSERT_TRUE(ask(AiPlan::Codex, "S", "U", [&seen](const std::string& text) { seen.push_back(text); }));
  EXPECT_TRUE(seen.empty());
}

// ---- failures

TEST_F(PlansTest, FailuresAreClassifiedFromTheProgramsOutput) {
  std::string overloaded =
      std::string("API Error: 529 ") + R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
  // Adds 400 characters, so the text is well past the 200 that the expected diagnostic keeps.
  for (int i = 0; i < 200; ++i) overloaded += " x";
  struct Case {
    AiPlan plan;
    const char* play;
    std::string_view code;
    std::string message;
    std::string diagnostic;  // the line a claude failure leaves on standard error
  };
  // The program's output is turned into a fixed message for the user, while a Claude failure also
  // leaves its details on standard error. Those details are cut: the "overloaded" text to 200
  // characters, and the "crash" text to 300, which is 7 for "panic: " plus 293 times "e". The
  // "expired_quota" case asks for a new sign-in and doesn't report a limit.
  const Case cases[] = {
      {AiPlan::Codex, "not_logged_in", ai::kKey, "Sign in to ChatGPT again in Settings › AI.", ""},
      {AiPlan::Codex, "rate_limit", ai::kLimit, "You've reached your ChatGPT plan's limit for now.", ""},
      {AiPlan::Codex, "expired_quota", ai::kKey, "Sign in to ChatGPT again in Settings › AI.", ""},
      {AiPlan::Codex, "no_file", ai::kFailed, "The AI couldn't work that one out.", ""},
      {AiPlan::ClaudeCode, "overloaded", ai::kFailed, "The AI couldn't work that one out.",
       "claude: failed (exit Some(1), \"success\"): " + overloaded.substr(0, 200) + "\n"},
      {AiPlan::ClaudeCode, "quota", ai::kLimit, "You've reached your Claude plan's limit for now.",
       "claude: failed (exit Some(1), \"success\"): API Error: 429 your quota is used up\n"},
      {AiPlan::ClaudeCode, "crash", ai::kFailed, "The AI couldn't work that one out.",
       "claude: answer not readable (exit Some(2), 110 chars out): panic: " + std::string(293, 'e') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.play);
    play(c.play);
    ::testing::internal::CaptureStderr();
    auto r = ask(c.plan);
    // Taking the text also ends the capture, so this comes before the other checks, whose own
    // messages then reach the terminal as usual.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.diagnostic);
    expect_ai(r, c.code, c.message);
    EXPECT_TRUE(answer_files().empty());
  }
  // Every run that ended counts as a call.
  EXPECT_EQ(count("SELECT count(*) FROM ai_requests"), 7);
}

TEST(PlansClassify, SignInBeforeLimitAsciiCaseOnly) {
  struct Case {
    bool codex;
    std::string_view text;
    std::string_view code;
    std::string_view message;
  };
  // The third text speaks of an expired token and of a quota and must give the sign-in error,
  // since signing in is tested before the limit. Texts that match neither group, the empty one
  // included, fall through to the general failure.
  const Case cases[] = {
      {true, "NOT LOGGED IN", ai::kKey, "Sign in to ChatGPT again in Settings › AI."},
      {false, "please run /login", ai::kKey, "Sign in to Claude again in Settings › AI."},
      {false, "OAuth token EXPIRED; quota", ai::kKey, "Sign in to Claude again in Settings › AI."},
      {true, "Usage cap", ai::kLimit, "You've reached your ChatGPT plan's limit for now."},
      {false, "Rate LIMIT", ai::kLimit, "You've reached your Claude plan's limit for now."},
      {false, "", ai::kFailed, "The AI couldn't work that one out."},
      {false, "segfault", ai::kFailed, "The AI couldn't work that one out."},
      // Only ASCII letters are lower-cased: the Kelvin sign is no "k".
      {true, "API \u212AEY", ai::kFailed, "The AI couldn't work that one out."},
  };
  for (const Case& c : cases) {
    const CoreError e = plans::limit_or_failure(c.codex, c.text);
    EXPECT_EQ(e.kind(), CoreError::Kind::Ai) << c.text;
    EXPECT_EQ(e.code(), c.code) << c.text;
    EXPECT_EQ(e.message(), c.message) << c.text;
  }
}

TEST(PlansStatus, TheStatusTextSaysWhetherThePlanIsSignedIn) {
  struct Case {
    AiPlan plan;
    // Codex counts as signed in just when this is true as well as the text matching: the same
    // sentence appears twice below with different results. Claude's JSON is accepted with false
    // too.
    bool clean;
    std::string_view text;
    bool signed_in;
  };
  // For Claude the text must be one JSON object, with white space around it allowed but no words
  // before it. loggedIn must be the boolean true, not the string "true". A null authMethod still
  // passes, while "apiKey" does not, as that is no plan sign-in.
  const Case cases[] = {
      {AiPlan::Codex, true, "Logged in using ChatGPT\n", true},
      {AiPlan::Codex, false, "Logged in using ChatGPT\n", false},
      {AiPlan::Codex, true, "Logged in using an API key - sk-***", false},
      {AiPlan::Codex, true, "logged in using chatgpt", false},  // the word as the program writes it
      {AiPlan::ClaudeCode, false, " \n{\"loggedIn\": true, \"authMethod\": \"claude.ai\"}\n", true},
      {AiPlan::ClaudeCode, true, R"({"loggedIn": true, "authMethod": null})", true},
      {AiPlan::ClaudeCode, true, R"({"loggedIn": true, "authMethod": "apiKey"})", false},
      {AiPlan::ClaudeCode, true, R"({"loggedIn": "true"})", false},
      {AiPlan::ClaudeCode, true, R"([{"loggedIn": true}])", false},
      {AiPlan::ClaudeCode, true, R"(Checking... {"loggedIn": true})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(plans::reads_signed_in(c.plan, c.clean, c.text), c.signed_in) << c.text;
}

// ---- limits

TEST_F(PlansTest, AProgramPastTheLimitEndsWithEverythingItStarted) {
  engine->services().ai.with_plans_for_testing(home.path() / "bin", std::chrono::milliseconds(1500));
  for (AiPlan plan : {AiPlan::Codex, AiPlan::ClaudeCode}) {
    SCOPED_TRACE(plans::facts(plan).program);
    fs::remove_all(home.path() / "records");
    play("sleep");
    const auto before = std::chrono::steady_clock::now();
    expect_ai(ask(plan), ai::kFailed, "The AI took too long to answer.");
    // Well above the 1.5 second limit to allow for a slow machine; the check is that ask returns
    // because of the limit and doesn't wait for the sleeper.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_TRUE(answer_files().empty());
    const fs::path run = only_run();
    // Without a recorded grandchild, the empty group further down would say nothing about
    // processes started by the program itself.
    ASSERT_TRUE(fs::exists(run / "grandchild"));
    const pid_t group = std::stoi(file_bytes(run / "group"));
    // The program leads a process group of its own. That lets one signal reach its descendants
    // without touching the test process.
    EXPECT_EQ(group, std::stoi(file_bytes(run / "pid")));
    // The kill is delivered at once; an orphan's last moments may still show briefly.
    for (int i = 0; i < 200 && !living_in_group(group).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above ends either when the group is empty or after 200 waits of 10 ms, about 2
    // seconds, so the result has to be checked once more.
    EXPECT_TRUE(living_in_group(group).empty());
  }
  // A run cut off by the limit isn't counted as a call, for either program.
  EXPECT_EQ(count("SELECT count(*) FROM ai_requests"), 0);
}

TEST_F(PlansTest, ProgramsThatSkipTheirInputOrWriteBadTextStillAnswer) {
  engine->services().ai.with_plans_for_testing(home.path() / "bin", std::chrono::seconds(10));
  // Far more input than a pipe holds, to a program that never reads it.
  const std::string big(1 << 20, 'u');
  play("never_reads");
  auto codex = ask(AiPlan::Codex, "System", big);
  ASSERT_TRUE(codex) << codex.error().message();
  EXPECT_EQ(*codex, "answered unread");
  auto claude = ask(AiPlan::ClaudeCode, "System", big);
  ASSERT_TRUE(claude) << claude.error().message();
  EXPECT_EQ(*claude, "answered unread");

  // A line that is not UTF-8 followed by a megabyte more: the rest is drained, not left to block.
  play("invalid_utf8");
  const auto before = std::chrono::steady_clock::now();
  auto r = ask(AiPlan::Codex);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "after invalid text");
  // Below the 10 second limit set above, so the answer can't have come from a run that hung until
  // it was stopped.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(8));
}

TEST_F(PlansTest, AtMostTwoProgramsRunAtOnce) {
  play("wait");
  std::vector<std::future<Result<std::string>>> asked;
  for (int i = 0; i < 3; ++i) {
    // std::launch::async forces separate threads. With a deferred launch the calls would run one
    // after another inside get, and the test would prove nothing about the cap of two.
    asked.push_back(std::async(std::launch::async, [this] { return ask(AiPlan::Codex); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (auto& a : asked) {
    auto r = a.get();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "waited");
  }
  const auto all = runs();
  // Fatal, because the three records are indexed below.
  ASSERT_EQ(all.size(), 3u);
  auto at = [](const fs::path& run, const char* name) { return std::stod(file_bytes(run / name)); };
  // The third run may begin as soon as either of the first two ends, whichever that is, so the
  // earlier end is the bound.
  const double first_end = std::min(at(all[0], "end"), at(all[1], "end"));
  EXPECT_LT(at(all[1], "start"), at(all[0], "end"));  // the first two together
  EXPECT_GE(at(all[2], "start"), first_end);           // the third after one of them
}

// ---- the exchange log

class ExchangeLogTest : public PlansTest {
 protected:
  // The environment belongs to the whole process. Clearing it here works even when a test stops at
  // a fatal assertion, so later tests don't log to a folder that is gone.
  void TearDown() override { ::unsetenv("ZIBBO_AI_LOG"); }
};

TEST_F(ExchangeLogTest, OneLinePerClaudeExchangeCreatedForTheUserOnly) {
  const fs::path log = data.path() / "exchanges.log";
  ::setenv("ZIBBO_AI_LOG", log.c_str(), 1);
  // The label is cut to 60 characters, not bytes: 58 times "s" plus "é" and "è" fit, and "à" is
  // the 61st. A cut by bytes would end after "é".
  const std::string system = std::string(58, 's') + "éèà and more";
  play("fenced");
  ASSERT_TRUE(ask(AiPlan::ClaudeCode, system, "ü"));
  play("answer");
  ASSERT_TRUE(ask(AiPlan::Codex, system, "ü"));  // codex exchanges are not logged
  const auto lines = lines_of(file_bytes(log));
  ASSERT_EQ(lines.size(), 1u);
  const Json line = Json::parse(lines[0]);
  // Searching backwards from position 0 is a test for the beginning of the string. It looks at the
  // raw line, so it also fixes how the numbers are written and which keys come first.
  EXPECT_EQ(lines[0].rfind("{\"api_ms\":1234,\"cost_usd\":0.0123,\"sent_chars\":", 0), 0u) << lines[0];
  // Despite the name this counts bytes: the system text has 58 + 6 + 9 = 73, as each accented
  // letter takes two, and "ü" adds 2, giving 75.
  EXPECT_EQ(line["sent_chars"], system.size() + 2);
  EXPECT_EQ(line["usage"], (Json{{"input_tokens", 10}, {"output_tokens", 5}}));
  EXPECT_EQ(line["what"], std::string(58, 's') + "éè");
  // The elapsed time differs between runs, so its type is checked and not its value.
  EXPECT_TRUE(line["wall_ms"].is_number_integer());
  std::vector<std::string> keys;
  for (const auto& item : line.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"api_ms", "cost_usd", "sent_chars", "usage", "wall_ms", "what"}));
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ExchangeLogTest, ALogThatCannotBeWrittenNeverFailsARequest) {
  const fs::path log = data.path() / "missing" / "exchanges.log";
  ::setenv("ZIBBO_AI_LOG", log.c_str(), 1);
  play("fenced");
  ASSERT_TRUE(ask(AiPlan::ClaudeCode));
  // The missing folder isn't created for the log either; the exchange simply goes unrecorded.
  EXPECT_FALSE(fs::exists(log.parent_path()));
}

TEST(ExchangeLog, TheLineOfAnOnDeviceExchange) {
  using namespace std::chrono;
  // The duration is 2345.999999 ms and is cut to 2345, not rounded. The sizes 3 and 4 add up to 7,
  // and the values absent from the given JSON appear as null.
  EXPECT_EQ(plans::log_line("sys", "user", seconds(2) + nanoseconds(345'999'999), Json{{"on_device", true}}),
            R"({"api_ms":null,"cost_usd":null,"sent_chars":7,"usage":null,"wall_ms":2345,"what":"sys"})");
  // Bytes that are not UTF-8 never make the line fail.
  EXPECT_EQ(Json::parse(plans::log_line("a\xff", "", {}, Json()))["what"], "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace velmio
