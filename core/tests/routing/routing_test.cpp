// Who answers an AI request and with which model: the real Anthropic client against its fake
// service on loopback HTTPS, the stand-ins of the claude and codex programs (core/tests/data/plans)
// and a scripted on-device model, all set up at once, so each case shows which one answered and
// that the others heard nothing.
#include "routing/routing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/errors.h"
#include "ai/models.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "on_device/on_device.h"
#include "secrets/secrets.h"
#include "services/ai_service.h"
#include "services/host.h"
#include "services/included_ai.h"
#include "services/scripted_model.h"
#include "services/services.h"
#include "store/settings.h"
#include "support/fake_ai_services.h"
#include "support/memory_secret_store.h"
#include "support/scripted_on_device.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeAiService;
using testing::ScriptedOnDevice;
using Json = nlohmann::json;

const fs::path kFakes = fs::path(VELMIO_TEST_DATA) / "plans";
const std::string kKey = "sk-ant-user-0123456789";
const Json kSchema = {{"type", "object"}, {"properties", {{"reply", {{"type", "string"}}}}}};

// The host's included key, with a gate that may turn smart requests into fast ones.
class Included final : public IncludedAi {
 public:
  explicit Included(std::string key) : key_(std::move(key)) {}
  std::optional<std::string> key() override { return key_; }
  Result<bool> permit(bool smart, double, double) override {
    const std::lock_guard lock(mutex_);
    ++permits;
    return smart && !downgrade;
  }
  std::mutex mutex_;
  std::string key_;
  int permits = 0;
  bool downgrade = false;
};

class Routing : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.path() / "bin");
    for (const char* program : {"claude", "codex"}) fs::create_symlink(kFakes / program, home.path() / "bin" / program);
    testing::write_file(home.path() / "case", "abc");
    start();
  }

  void start() {
    engine.reset();
    auto opened = Store::open_with_key(data.path() / ("mail" + std::to_string(++stores) + ".db"), testing::kKeyA);
    ASSERT_TRUE(opened) << opened.error().message();
    Host host;
    host.data_dir = data.path();
    host.home_dir = home.path();
    host.on_device = model;
    host.included_ai = included;
    engine = std::make_unique<Engine>(std::move(*opened), secrets, std::move(host));
    engine->services().ai.with_plans_for_testing(home.path() / "bin", 20s);
    engine->services().ai.with_ai_http_for_testing(anthropic.base(), ca.cert_pem(), 5s);
  }

  void set(std::string_view key, std::string_view value) {
    ASSERT_TRUE(store::set_setting(engine->store(), key, value));
  }
  void store_key(std::string_view key) { ASSERT_TRUE(secrets->set("ai-key", key)); }

  Result<std::string> ask(std::string_view credential, bool smart, const ai::LiveCallback* live = nullptr) {
    return routing::ask_model(engine->services(), credential, "Answer briefly.", "Mail from Ana", kSchema, live,
                              smart);
  }
  Result<std::optional<std::string>> credential() { return routing::ai_credential(engine->services()); }

  // Which back end heard a request: "anthropic", "program" or "on-device", once per request.
  std::vector<std::string> heard() {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < anthropic.requests().size(); ++i) out.push_back("anthropic");
    if (fs::exists(home.path() / "records")) {
      for ([[maybe_unused]] const auto& run : fs::directory_iterator(home.path() / "records")) out.push_back("program");
    }
    for (std::size_t i = 0; i < model->requests().size(); ++i) out.push_back("on-device");
    return out;
  }
  std::vector<std::string> models_sent() {
    std::vector<std::string> out;
    for (const auto& r : anthropic.requests()) {
      if (r.method == "POST") out.push_back(Json::parse(r.body).value("model", ""));
    }
    return out;
  }
  std::string saved_picks() {
    auto v = store::setting(engine->store(), "ai_picks");
    return v && *v ? **v : std::string();
  }

  testing::TempDir home{"velmio-routing-home"};
  testing::TempDir data{"velmio-routing-data"};
  testing::TestCa ca{"AI test CA"};
  FakeAiService anthropic{FakeAiService::Api::Anthropic, kKey, ca};
  std::shared_ptr<testing::MemorySecretStore> secrets = std::make_shared<testing::MemorySecretStore>();
  std::shared_ptr<ScriptedOnDevice> model = std::make_shared<ScriptedOnDevice>();
  std::shared_ptr<Included> included;
  std::unique_ptr<Engine> engine;
  int stores = 0;
};

void expect_ai(const Result<std::string>& r, std::string_view code) {
  ASSERT_FALSE(r) << *r;
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Ai);
  EXPECT_EQ(r.error().code(), code) << r.error().message();
}

// ---- the credential

TEST_F(Routing, TheCredentialFollowsTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    const char* via;
    std::optional<std::string> stored;
    bool included_key;
    bool model_ready;
    const char* on_device;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a program beats a stored key", "codex", kKey, true, true, "on", "plan"},
      {"claude too", "claude_code", std::nullopt, false, false, "off", "plan"},
      {"a stored key", "key", kKey, true, true, "on", kKey},
      {"the included key", "key", std::nullopt, true, true, "on", "included-key"},
      {"the on-device model", "key", std::nullopt, false, true, "on", "on-device"},
      {"the on-device switch off", "key", std::nullopt, false, true, "off", std::nullopt},
      {"the model not ready", "key", std::nullopt, false, false, "on", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    secrets = std::make_shared<testing::MemorySecretStore>();
    included = c.included_key ? std::make_shared<Included>("included-key") : nullptr;
    model->set_state(c.model_ready ? on_device::kReady : on_device::kNotReadyYet);
    start();
    set("ai_via", c.via);
    set("ai_on_device", c.on_device);
    if (c.stored) store_key(*c.stored);
    auto got = credential();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.expected);
  }
}

TEST_F(Routing, AFailedSecretReadIsReturnedAndAskScreensPreferTheReadyModel) {
  secrets->fail_reads = true;
  ASSERT_FALSE(credential());
  secrets->fail_reads = false;

  store_key(kKey);
  set("ask_ai_apple", "on");
  EXPECT_EQ(*routing::ask_ai_credential(engine->services()), std::optional<std::string>("on-device"));
  model->set_state(on_device::kTurnedOff);
  EXPECT_EQ(*routing::ask_ai_credential(engine->services()), std::optional<std::string>(kKey));
  set("ask_ai_apple", "off");
  model->set_state(on_device::kReady);
  EXPECT_EQ(*routing::ask_ai_credential(engine->services()), std::optional<std::string>(kKey));
}

// ---- who answers

TEST_F(Routing, TheProgramChosenAnswersWhateverTheCredentialSaysButOnDeviceComesFirst) {
  set("ai_via", "claude_code");
  store_key(kKey);

  // "on-device" is tested before the setting.
  model->answer_with({std::string(R"({"reply":"here"})")});
  auto on = ask("on-device", true);
  ASSERT_TRUE(on) << on.error().message();
  EXPECT_EQ(*on, R"({"reply":"here"})");
  EXPECT_EQ(heard(), std::vector<std::string>{"on-device"});
  EXPECT_EQ(model->requests().at(0).prompt, "Mail from Ana");

  // A key while a program is chosen: the program answers, with the schema in its system text.
  auto program = ask(kKey, true);
  ASSERT_TRUE(program) << program.error().message();
  EXPECT_EQ(*program, "abc");
  EXPECT_EQ(heard(), (std::vector<std::string>{"program", "on-device"}));
  EXPECT_TRUE(anthropic.requests().empty());
  const fs::path run = fs::directory_iterator(home.path() / "records")->path();
  const std::string argv = testing::file_bytes(run / "argv");
  EXPECT_NE(argv.find(Json(routing::with_program_template("Answer briefly.", kSchema)).dump()), std::string::npos)
      << argv;
  EXPECT_EQ(routing::with_program_template("S", Json{{"a", 1}}),
            "S\n\nReply with only a JSON object matching this JSON schema, with no other text: {\"a\":1}");
}

TEST_F(Routing, AFailingBackEndIsNeverReplacedByAnother) {
  // The program fails: no key service and no on-device model is tried instead.
  set("ai_via", "claude_code");
  store_key(kKey);
  testing::write_file(home.path() / "case", "quota");
  expect_ai(ask(kKey, false), ai::kLimit);
  EXPECT_EQ(heard(), std::vector<std::string>{"program"});

  // The key's service fails: nothing else is asked.
  set("ai_via", "key");
  anthropic.script({FakeAiService::anthropic_error(429, "rate_limit_error", "Too many requests")});
  expect_ai(ask(kKey, false), ai::kBusy);
  EXPECT_EQ(heard(), (std::vector<std::string>{"anthropic", "program"}));
}

TEST_F(Routing, TheIncludedKeyGoesToAnthropicPastTheGateAndNeverSavesPicks) {
  struct Case {
    const char* name;
    bool smart;
    bool downgrade;
    const char* model;
  };
  const std::vector<Case> cases = {
      {"smart", true, false, "claude-sonnet-5-5"},
      {"fast", false, false, "claude-haiku-5-5"},
      {"smart turned fast by the gate", true, true, "claude-haiku-5-5"},
  };
  included = std::make_shared<Included>(kKey);
  start();
  set("ai_picks", R"({"fast":"user-fast","chosen":"user-smart","models":["user-smart","user-fast"]})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    included->downgrade = c.downgrade;
    const auto before = anthropic.requests().size();
    auto r = ask(kKey, c.smart);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(anthropic.requests().size(), before + 1);
    EXPECT_EQ(models_sent().back(), c.model);
    EXPECT_EQ(engine->services().ai.reserved(), 0.0);
  }
  EXPECT_EQ(included->permits, 3);

  // A failure and a refresh give the reservation back too, and the picks stay the user's.
  included->downgrade = false;
  anthropic.script({FakeAiService::anthropic_error(500, "api_error", "Internal")});
  expect_ai(ask(kKey, true), ai::kFailed);
  EXPECT_EQ(engine->services().ai.reserved(), 0.0);
  anthropic.script({FakeAiService::anthropic_error(404, "not_found_error", "model: claude-sonnet-5-5"),
                    FakeAiService::anthropic_models({"claude-sonnet-6-0", "claude-haiku-6-0"}),
                    FakeAiService::message(R"({"reply":"ok"})")});
  auto refreshed = ask(kKey, true);
  ASSERT_TRUE(refreshed) << refreshed.error().message();
  EXPECT_EQ(models_sent().back(), "claude-sonnet-6-0");
  EXPECT_EQ(engine->services().ai.reserved(), 0.0);
  EXPECT_EQ(saved_picks(), R"({"fast":"user-fast","chosen":"user-smart","models":["user-smart","user-fast"]})");
  EXPECT_EQ(anthropic.problems(), std::vector<std::string>{});
}

TEST_F(Routing, AStoredKeyEqualToTheIncludedOneIsTheUsersOwn) {
  included = std::make_shared<Included>(kKey);
  start();
  store_key(kKey);
  set("ai_picks", R"({"fast":"claude-haiku-4-1","chosen":"claude-opus-4-1","models":["claude-opus-4-1","claude-haiku-4-1"]})");
  auto r = ask(kKey, true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(models_sent(), std::vector<std::string>{"claude-opus-4-1"});
  EXPECT_EQ(included->permits, 0);
}

// ---- the one refresh

TEST_F(Routing, AnUnknownModelRefreshesTheListOnceAndSendsOnceMore) {
  store_key(kKey);
  set("ai_picks", R"({"fast":"claude-haiku-4-1","chosen":"claude-old-1","models":["claude-old-1"]})");
  anthropic.script({FakeAiService::anthropic_error(404, "not_found_error", "model: claude-old-1"),
                    FakeAiService::anthropic_models({"claude-sonnet-6-0", "claude-haiku-6-0"}),
                    FakeAiService::message(R"({"reply":"fresh"})")});
  auto r = ask(kKey, true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, R"({"reply":"fresh"})");
  EXPECT_EQ(models_sent(), (std::vector<std::string>{"claude-old-1", "claude-sonnet-6-0"}));
  // The chosen model is no longer listed, so it is dropped from the saved picks.
  const ai::Picks saved = ai::read_picks(saved_picks());
  EXPECT_EQ(saved.chosen, "");
  EXPECT_EQ(saved.fast, "claude-haiku-6-0");
  EXPECT_EQ(saved.models, (std::vector<std::string>{"claude-haiku-6-0", "claude-sonnet-6-0"}));

  // A second unknown model comes back as it is: two sends, one listing, never more.
  const auto before = anthropic.requests().size();
  anthropic.script({FakeAiService::anthropic_error(404, "not_found_error", "model"),
                    FakeAiService::anthropic_models({"claude-sonnet-6-0"}),
                    FakeAiService::anthropic_error(404, "not_found_error", "model")});
  expect_ai(ask(kKey, true), ai::kModel);
  EXPECT_EQ(anthropic.requests().size(), before + 3);

  // The refresh failing: its failure replaces the unknown model.
  anthropic.script({FakeAiService::anthropic_error(404, "not_found_error", "model"),
                    FakeAiService::anthropic_error(401, "authentication_error", "invalid x-api-key")});
  expect_ai(ask(kKey, true), ai::kKey);
}

TEST_F(Routing, TheRefreshCutOffIsReturnedAsANetworkFailure) {
  store_key(kKey);
  testing::AiReply cut;
  cut.stream = true;
  cut.pieces = {"{\"data\": ["};
  cut.drop = true;
  anthropic.script({FakeAiService::anthropic_error(404, "not_found_error", "model"), cut});
  expect_ai(ask(kKey, false), ai::kNetwork);
  EXPECT_EQ(anthropic.requests().size(), 2u);
  EXPECT_EQ(saved_picks(), "");
}

// ---- the scripted model of feature tests

TEST(ScriptedRouting, TheScriptAnswersInOrderAndRecordsEveryRequest) {
  testing::TempDir data{"velmio-routing-script"};
  auto opened = Store::open_with_key(data.path() / "mail.db", testing::kKeyA);
  ASSERT_TRUE(opened);
  auto script = std::make_shared<ScriptedModel>(std::string("scripted-key"));
  Seams seams;
  seams.scripted_ai = script;
  Host host;
  host.data_dir = data.path();
  Engine engine(std::move(*opened), std::make_shared<testing::MemorySecretStore>(), std::move(host), sync::Limits{},
                std::move(seams));
  ASSERT_TRUE(store::set_setting(engine.store(), "ai_via", "codex"));
  const auto answers = ScriptedModel::read_script(Json::parse(
      R"(["one", {"pieces": ["t", "w", "o"]}, {"error": {"code": "ai_busy", "message": "Slow down."}}])"));
  ASSERT_TRUE(answers);
  script->script(*answers);

  EXPECT_EQ(*routing::ai_credential(engine.services()), std::optional<std::string>("scripted-key"));
  EXPECT_EQ(*routing::ask_ai(engine.services(), "scripted-key", "S1", "U1", kSchema), "one");
  std::vector<std::string> seen;
  const ai::LiveCallback live = [&seen](const std::string& so_far) { seen.push_back(so_far); };
  EXPECT_EQ(*routing::ask_writer_live(engine.services(), "k", "S2", "U2", kSchema, live), "two");
  EXPECT_EQ(seen, (std::vector<std::string>{"t", "tw", "two"}));
  auto busy = routing::ask_writer(engine.services(), "k", "S3", "U3", kSchema);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), ai::ai_error("ai_busy", "Slow down."));
  EXPECT_EQ(*routing::ask_ai(engine.services(), "k", "S4", "U4", kSchema), "{}");

  const auto requests = script->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(ScriptedModel::to_json(requests[1]),
            (Json{{"credential", "k"}, {"smart", true}, {"system", "S2"}, {"user", "U2"}, {"schema", kSchema},
                  {"live", true}}));
  EXPECT_FALSE(requests[0].smart);
  EXPECT_FALSE(requests[0].live);
  EXPECT_FALSE(ScriptedModel::read_script(Json::parse(R"([{"error": {"code": 1}}])")));
  EXPECT_FALSE(ScriptedModel::read_script(Json::parse(R"({"pieces": []})")));
}

}  // namespace
}  // namespace velmio
