// The needs-you brief through the engine's own cloud AI client: the secret "session" in a real
// keyring (its own D-Bus session with gnome-keyring) and the fake account server on loopback
// HTTPS, checking the bearer token, the path and the exact body, and the server's refusals as
// the caller sees them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/seams.h"
#include "secrets/secrets.h"
#include "support/fake_account_server.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using namespace std::chrono_literals;
using testing::CloudReply;

constexpr const char* kSession = "sess-brief-41c9e2";
constexpr std::int64_t kMorning = 1'741'082'400;  // 2025-03-04T10:00:00Z

std::string unique_service() {
  static std::atomic<int> n{0};
  return "com.velmio.test.brief." + std::to_string(::getpid()) + "." + std::to_string(n++);
}

Seams clock_at(std::int64_t now) {
  Seams seams;
  seams.clock = [now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); };
  return seams;
}

class BriefCloudTest : public ::testing::Test {
 protected:
  BriefCloudTest()
      : secrets_(std::make_shared<KeychainStore>(unique_service())),
        engine_(testing::open_store(), secrets_, Host{}, sync::Limits{}, clock_at(kMorning)) {
    engine_.with_cloud_for_testing(ca_.cert_pem(), 10s);
  }
  void SetUp() override {
    ASSERT_TRUE(engine_.with_cloud(fake_.base(), "Test laptop"));
    const Store& st = engine_.store();
    const std::int64_t folder = testing::add_folder(st, testing::add_account(st), "INBOX", "inbox");
    const std::int64_t id = testing::add_message(st, {.folder_id = folder, .thread_id = "t1", .subject = "Contract",
                                                      .from_name = "Cy", .date = std::time(nullptr) - 600,
                                                      .snippet = "Could you sign by \"Friday\"?"});
    testing::sql(st, "UPDATE messages SET priority = 'needs_you' WHERE id = ?1", id);
  }
  void TearDown() override { (void)secrets_->remove("session"); }

  Result<Json> brief(const char* language) { return engine_.call("ai_brief", {{"language", language}}); }
  static std::string body(const char* language) {
    return R"({"items":[{"from":"Cy","line":"Could you sign by \"Friday\"?","subject":"Contract"}],"language":")" +
           std::string(language) + R"("})";
  }

  testing::TestCa ca_{"Velmio account server test CA"};
  testing::FakeAccountServer fake_{kSession, ca_};
  std::shared_ptr<KeychainStore> secrets_;
  Engine engine_;
};

TEST_F(BriefCloudTest, TheBriefIsAskedWithTheSessionAndTheServersRefusalsReachTheCaller) {
  ASSERT_TRUE(secrets_->set("session", kSession));
  fake_.script("/paid/brief", {CloudReply::json(200, {{"text", "Cy wartet auf Ihre Unterschrift."}}),
                               CloudReply::error(500, "server_busy", "The service is busy. Try again shortly.")});

  fake_.expect_body("/paid/brief", body("German"));
  auto made = brief("German");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(*made, (Json{{"text", "Cy wartet auf Ihre Unterschrift."}, {"count", 1}}));
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.requests()[0].path, "/paid/brief");
  EXPECT_EQ(fake_.requests()[0].headers.at("authorization"), std::string("Bearer ") + kSession);
  EXPECT_EQ(fake_.problems(), std::vector<std::string>{});

  fake_.expect_body("/paid/brief", body("French"));
  auto failed = brief("French");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "server_busy");
  EXPECT_EQ(failed.error().message(), "The service is busy. Try again shortly.");

  // A session the server no longer takes: its own refusal, as it said it.
  ASSERT_TRUE(secrets_->set("session", "sess-expired"));
  auto refused = brief("French");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "signed_out");
  EXPECT_EQ(fake_.requests().size(), 3u);
  EXPECT_EQ(fake_.problems(), std::vector<std::string>{"POST /paid/brief: authorization"});

  // Signed out on this computer: nothing is sent, and today's German brief is still there.
  ASSERT_TRUE(secrets_->remove("session"));
  auto signed_out = brief("French");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), CoreError::cloud("signed_out", "You are signed out."));
  EXPECT_EQ(testing::ok(brief("German")), (Json{{"text", "Cy wartet auf Ihre Unterschrift."}, {"count", 1}}));
  EXPECT_EQ(fake_.requests().size(), 3u);
}

}  // namespace
}  // namespace velmio
