// The engine's cloud AI service: which one the features get (the host's, the account server's
// while the secret "session" is in the real keyring, or none), the account server's address
// rules, and the time limits it is built with. Runs inside its own keyring session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "mailsync/sync.h"
#include "newmail/context.h"
#include "paid/paid.h"
#include "secrets/secrets.h"
#include "services/ai_service.h"
#include "support/fake_account_server.h"
#include "support/memory_secret_store.h"
#include "support/recording_paid_ai.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using namespace std::chrono_literals;
using testing::CloudReply;

constexpr const char* kSession = "sess-engine-7d1f0b";

std::string unique_service() {
  static std::atomic<int> n{0};
  return "com.velmio.test.cloud." + std::to_string(::getpid()) + "." + std::to_string(n++);
}

class CloudEngineTest : public ::testing::Test {
 protected:
  explicit CloudEngineTest(Host host = {})
      : secrets_(std::make_shared<KeychainStore>(unique_service())), engine_(testing::open_store(), secrets_, std::move(host)) {
    engine_.with_cloud_for_testing(ca_.cert_pem(), 10s);
  }
  void TearDown() override { (void)secrets_->remove("session"); }

  testing::TestCa ca_{"Velmio account server test CA"};
  testing::FakeAccountServer fake_{kSession, ca_};
  std::shared_ptr<KeychainStore> secrets_;
  Engine engine_;
};

TEST_F(CloudEngineTest, TheServiceIsThereOnlyWhileTheSessionIs) {
  // No account server yet: none, whatever the keyring holds.
  ASSERT_TRUE(secrets_->set("session", kSession));
  EXPECT_EQ(engine_.paid_ai(), nullptr);
  ASSERT_TRUE(secrets_->remove("session"));

  ASSERT_TRUE(engine_.with_cloud(fake_.base(), "Test laptop"));
  EXPECT_EQ(engine_.paid_ai(), nullptr) << "no session";

  ASSERT_TRUE(secrets_->set("session", kSession));
  auto service = engine_.paid_ai();
  ASSERT_NE(service, nullptr);
  fake_.script("/paid/spam", {CloudReply::json(200, {{"spam", true}, {"reason", "A fake invoice"}})});
  auto opinion = service->spam({"a@example.org", "Invoice", "Pay", "en"});
  ASSERT_TRUE(opinion) << opinion.error().message();
  EXPECT_EQ(opinion->reason, "A fake invoice");
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.requests()[0].headers.at("authorization"), std::string("Bearer ") + kSession);
  EXPECT_EQ(fake_.problems(), std::vector<std::string>{});

  // The pipeline asks the same question for each run.
  const newmail::Context ctx = mailsync::new_mail_context(engine_.services(), engine_.sync_state());
  ASSERT_TRUE(ctx.paid_ai);
  EXPECT_EQ(ctx.paid_ai(), service);

  // Asked afresh: signing out takes it away, and a call on a service held from before sends
  // nothing either.
  ASSERT_TRUE(secrets_->remove("session"));
  EXPECT_EQ(engine_.paid_ai(), nullptr);
  EXPECT_EQ(ctx.paid_ai(), nullptr);
  auto after = service->brief({{}, "en"});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().code(), "signed_out");
  EXPECT_EQ(fake_.requests().size(), 1u);
}

TEST_F(CloudEngineTest, AnUnusableAddressIsRefusedAndChangesNothing) {
  for (const char* base : {"http://example.com", "https://u:p@account.example.com", "https://account.example.com\\x",
                           "https://account\\.example.com", "not an address"}) {
    SCOPED_TRACE(base);
    auto r = engine_.with_cloud(base, "Test laptop");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
  }
  ASSERT_TRUE(secrets_->set("session", kSession));
  EXPECT_EQ(engine_.paid_ai(), nullptr);
  EXPECT_EQ(engine_.services().ai.cloud(), nullptr);
}

TEST(CloudEngineDefaults, TheAccountServerHas20SecondsAndTheAiService90) {
  Engine engine(testing::open_store(), std::make_shared<testing::MemorySecretStore>());
  ASSERT_TRUE(engine.with_cloud("https://account.example.com/", "Kitchen laptop"));
  const AiService& ai = engine.services().ai;
  ASSERT_NE(ai.cloud(), nullptr);
  EXPECT_EQ(ai.cloud()->base, "https://account.example.com");
  EXPECT_EQ(ai.cloud()->http.options().time_limit, 20s);
  EXPECT_EQ(ai.device_name(), "Kitchen laptop");
  ASSERT_NE(ai.cloud_paid_ai(), nullptr);
  EXPECT_EQ(ai.cloud_paid_ai()->client().base, "https://account.example.com");
  EXPECT_EQ(ai.cloud_paid_ai()->client().http.options().time_limit, 90s);
  EXPECT_EQ(ai.cloud_paid_ai()->client().http.options().max_redirects, 0);
}

TEST(CloudEngineSecrets, AKeyringThatFailsCountsAsNoSession) {
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  Engine engine(testing::open_store(), secrets);
  ASSERT_TRUE(engine.with_cloud("https://account.example.com", "Laptop"));
  ASSERT_TRUE(secrets->set("session", kSession));
  EXPECT_NE(engine.paid_ai(), nullptr);
  secrets->fail_reads = true;
  EXPECT_EQ(engine.paid_ai(), nullptr);
}

class HostServiceTest : public CloudEngineTest {
 protected:
  static Host with_service(std::shared_ptr<testing::RecordingPaidAi> service) {
    Host host;
    host.paid_ai = std::move(service);
    return host;
  }
  HostServiceTest() : CloudEngineTest(with_service(recording_)) {}
  static inline std::shared_ptr<testing::RecordingPaidAi> recording_ = std::make_shared<testing::RecordingPaidAi>();
};

TEST_F(HostServiceTest, TheHostsServiceComesFirstEvenWithASession) {
  EXPECT_EQ(engine_.paid_ai(), recording_) << "without an account server";
  ASSERT_TRUE(engine_.with_cloud(fake_.base(), "Test laptop"));
  ASSERT_TRUE(secrets_->set("session", kSession));
  auto service = engine_.paid_ai();
  EXPECT_EQ(service, recording_);
  ASSERT_TRUE(service->brief({{{"Cy", "Contract", "Waiting"}}, "en"}));
  EXPECT_EQ(recording_->requests().size(), 1u);
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace velmio
