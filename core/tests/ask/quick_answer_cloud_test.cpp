// Quick answers through the engine's own cloud AI client: the secret "session" in a real keyring
// (its own D-Bus session with gnome-keyring) and the fake account server on loopback HTTPS,
// checking the bearer token, the path and the exact body; the server's answers, refusals, an
// error page and a request that outlasts the client's limit as the caller sees them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "ask/ask_mail.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "secrets/secrets.h"
#include "support/fake_account_server.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CloudReply;

constexpr const char* kSession = "sess-ask-7d20fa";
const CoreError kOffline =
    CoreError::ai("offline", "Could not reach the account server. Check your internet connection.");

std::string unique_service() {
  static std::atomic<int> n{0};
  return "com.velmio.test.ask." + std::to_string(::getpid()) + "." + std::to_string(n++);
}

class QuickAnswerCloudTest : public ::testing::Test {
 protected:
  QuickAnswerCloudTest()
      : secrets_(std::make_shared<KeychainStore>(unique_service())),
        engine_(testing::open_store(), secrets_, Host{}, sync::Limits{}, Seams{}) {
    // Short enough for the stalled answer below to be given up on quickly.
    engine_.with_cloud_for_testing(ca_.cert_pem(), 1500ms);
  }
  void SetUp() override {
    ASSERT_TRUE(engine_.with_cloud(fake_.base(), "Test laptop"));
    const Store& st = engine_.store();
    const std::int64_t folder = testing::add_folder(st, testing::add_account(st), "INBOX", "inbox");
    flight_ = testing::put_ask_mail(st, {.folder = folder, .subject = "Flight to Oslo", .from = "air@fly.test",
                                         .text = "Total: \"EUR 180\"", .date = testing::kT0},
                                    1);
  }
  void TearDown() override { (void)secrets_->remove("session"); }

  Result<json> ask(const char* question) {
    return engine_.call("ai_ask", {{"question", question}, {"ids", {flight_}}});
  }
  std::string body(const char* question) const {
    return R"({"language":"English","question":")" + std::string(question) + R"(","sources":[{"date":)" +
           std::to_string(testing::kT0) + R"(,"from":"air@fly.test","id":)" + std::to_string(flight_) +
           R"(,"subject":"Flight to Oslo","text":"Total: \"EUR 180\""}]})";
  }

  testing::TestCa ca_{"Velmio account server test CA"};
  testing::FakeAccountServer fake_{kSession, ca_};
  std::shared_ptr<KeychainStore> secrets_;
  Engine engine_;
  std::int64_t flight_ = 0;
};

TEST_F(QuickAnswerCloudTest, TheAnswerIsAskedWithTheSessionAndEveryFailureReachesTheCaller) {
  ASSERT_TRUE(secrets_->set("session", kSession));
  fake_.script("/paid/ask",
               {CloudReply::json(200, {{"headline", "Your Oslo flight cost EUR 180."},
                                       {"items", {{{"id", flight_}, {"title", "Oslo"}, {"value", "EUR 180"}}}}}),
                CloudReply::error(402, "no_credit", "Your AI credit has run out."), CloudReply::html(502),
                CloudReply::stalled(10s)});

  fake_.expect_body("/paid/ask", body("flights"));
  auto made = ask("  flights ");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->at("headline"), "Your Oslo flight cost EUR 180.");
  ASSERT_EQ(made->at("items").size(), 1u);
  EXPECT_EQ(made->at("items")[0].at("value"), "EUR 180");
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.requests()[0].path, "/paid/ask");
  EXPECT_EQ(fake_.requests()[0].headers.at("authorization"), std::string("Bearer ") + kSession);
  EXPECT_EQ(fake_.problems(), std::vector<std::string>{});

  fake_.expect_body("/paid/ask", body("trains"));
  auto refused = ask("trains");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::ai("no_credit", "Your AI credit has run out."));
  for (const char* what : {"an error page", "no answer in time"}) {
    SCOPED_TRACE(what);
    auto failed = ask("trains");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), kOffline);
  }
  EXPECT_EQ(fake_.requests().size(), 4u);
  EXPECT_EQ(fake_.problems(), std::vector<std::string>{});

  // Signed out on this computer: nothing is sent.
  ASSERT_TRUE(secrets_->remove("session"));
  auto signed_out = ask("flights");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), CoreError::cloud("signed_out", "You are signed out."));
  EXPECT_EQ(fake_.requests().size(), 4u);
}

}  // namespace
}  // namespace velmio
