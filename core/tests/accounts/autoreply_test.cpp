// The out-of-office commands through Engine::call against the fake provider's Gmail vacation
// settings and Graph mailbox settings over HTTPS: what is read, what is sent, and what is kept.
#include <gtest/gtest.h>

#include <chrono>

#include "autoreply/autoreply.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "secrets/secrets.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "store/store.h"
#include "support/fake_provider.h"
#include "support/memory_secret_store.h"

namespace velmio {
namespace {

using testing::FakeProvider;
using Api = FakeProvider::ApiRequest;

constexpr std::int64_t kNow = 1'893'456'000;  // 2030-01-01T00:00:00Z
const std::string kSettings = "/v1.0/me/mailboxSettings";
const std::string kReplies = "/v1.0/me/mailboxSettings/automaticRepliesSetting";
const std::string kVacation = "/gmail/v1/users/me/settings/vacation";

class AutoReplyTest : public testing::FakeProviderSuite {
 protected:
  void SetUp() override {
    provider_->on_refresh = nullptr;
    provider_->on_api = nullptr;
    provider_->refresh_user = "ann@example.test";
    provider_->graph_setting = R"({"status":"disabled","externalAudience":"all"})";
    provider_->vacation = R"({"enableAutoReply":false})";
    provider_->clear_api_requests();
    secrets_ = std::make_shared<testing::MemorySecretStore>();
    engine_ = testing::engine_trusting(*provider_, secrets_);
    engine_->with_mail_sign_in(provider_->config())
        .with_mail_sign_in(provider_->google_config())
        .with_seams_for_testing({.clock = [] { return testing::unix_time(kNow); }});
    graph_ = add_account("ann@example.test", "microsoft", "outlook.office365.com");
    gmail_ = add_account("ann@gmail.test", "google", "imap.gmail.com");
  }

  std::int64_t add_account(const std::string& email, const std::string& auth, const std::string& host) {
    return testing::stored_account(*engine_, *secrets_, email, auth, host, 993, auth == "password" ? "pw" : "rt-1").id;
  }

  Result<Json> get(std::int64_t id) { return engine_->call("auto_reply_get", Json{{"account_id", id}}); }
  Result<Json> set(std::int64_t id, Json reply) {
    return engine_->call("auto_reply_set", Json{{"account_id", id}, {"reply", std::move(reply)}});
  }
  // The body of the last request of this method.
  static Json last_body(const std::string& method) {
    const auto requests = provider_->api_requests();
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
      if (it->method == method) return Json::parse(it->body);
    ADD_FAILURE() << "no " << method;
    return nullptr;
  }
  static std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const Api& r : provider_->api_requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  std::shared_ptr<testing::MemorySecretStore> secrets_;
  std::unique_ptr<Engine> engine_;
  std::int64_t graph_ = 0;
  std::int64_t gmail_ = 0;
};

TEST_F(AutoReplyTest, GraphReadsTheScheduleInItsZone) {
  provider_->graph_setting = R"({"status":"scheduled","externalAudience":"none","externalReplyMessage":"Away",
      "internalReplyMessage":"Inside",
      "scheduledStartDateTime":{"dateTime":"2030-01-02T08:00:00.0000000","timeZone":"Pacific Standard Time"},
      "scheduledEndDateTime":{"dateTime":"2030-01-09T08:00:00.0000000","timeZone":"America/New_York"}})";
  auto r = get(graph_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Json{{"supported", true},
                      {"reply",
                       {{"on", true},
                        {"subject", ""},
                        {"message", "Away"},
                        {"starts", kNow + 86'400 + 16 * 3600},
                        {"ends", kNow + 8 * 86'400 + 13 * 3600},
                        {"contacts_only", false}}}}));
  const auto api = provider_->api_requests();
  ASSERT_EQ(api.size(), 1u);
  EXPECT_EQ(api[0].method, "GET");
  EXPECT_EQ(api[0].path, kReplies);
  EXPECT_TRUE(api[0].authorization.starts_with("Bearer at-"));
  EXPECT_EQ(provider_->token_forms().back().at("scope"), "https://graph.microsoft.com/MailboxSettings.ReadWrite");

  // Not scheduled: no dates, whatever the setting holds.
  provider_->graph_setting = R"({"status":"alwaysEnabled","externalAudience":"contactsOnly",
      "scheduledStartDateTime":{"dateTime":"2030-01-02T08:00:00","timeZone":"UTC"}})";
  EXPECT_EQ((*get(graph_))["reply"],
            (Json{{"on", true}, {"subject", ""}, {"message", ""}, {"starts", nullptr}, {"ends", nullptr}, {"contacts_only", true}}));
}

TEST_F(AutoReplyTest, GraphWritesTheStatusAndDates) {
  struct Case {
    Json reply;
    Json expected;  // the automaticRepliesSetting sent
  };
  const Json base{{"externalAudience", "all"}, {"internalReplyMessage", "Away"}, {"externalReplyMessage", "Away"}};
  auto with = [&](Json extra) {
    Json j = base;
    j.update(extra);
    return j;
  };
  auto at = [](std::int64_t s) { return Json{{"dateTime", autoreply::iso(s)}, {"timeZone", "UTC"}}; };
  const std::int64_t start = kNow + 86'400;
  const std::vector<Case> cases = {
      {{{"on", true}, {"message", "Away"}, {"subject", "ignored"}}, with({{"status", "alwaysEnabled"}})},
      {{{"on", true}, {"message", "Away"}, {"ends", kNow + 3600}},
       with({{"status", "scheduled"}, {"scheduledStartDateTime", at(kNow)}, {"scheduledEndDateTime", at(kNow + 3600)}})},
      {{{"on", true}, {"message", "Away"}, {"starts", start}},
       with({{"status", "scheduled"},
             {"scheduledStartDateTime", at(start)},
             {"scheduledEndDateTime", at(start + 2'592'000)}})},
      {{{"on", false}, {"message", "Away"}, {"starts", start}}, with({{"status", "disabled"}})},
      {{{"on", true}, {"message", "Away"}, {"contacts_only", true}},
       with({{"status", "alwaysEnabled"}, {"externalAudience", "contactsOnly"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    provider_->clear_api_requests();
    auto r = set(graph_, c.reply);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (Json{{"saved", true}}));
    EXPECT_EQ(requests(), (std::vector<std::string>{"GET " + kReplies, "PATCH " + kSettings}));
    EXPECT_EQ(last_body("PATCH"), (Json{{"automaticRepliesSetting", c.expected}}));
  }
  EXPECT_EQ(autoreply::iso(kNow + 3600), "2030-01-01T01:00:00");
}

TEST_F(AutoReplyTest, GraphKeepsNoOutsideSenders) {
  provider_->graph_setting = R"({"status":"alwaysEnabled","externalAudience":"none"})";
  ASSERT_TRUE(set(graph_, {{"on", true}, {"message", "Away"}}));
  EXPECT_EQ(last_body("PATCH")["automaticRepliesSetting"]["externalAudience"], "none");
  // Still "none" as the fake now holds it; contacts only is a choice the page can make.
  ASSERT_TRUE(set(graph_, {{"on", true}, {"message", "Away"}, {"contacts_only", true}}));
  EXPECT_EQ(last_body("PATCH")["automaticRepliesSetting"]["externalAudience"], "contactsOnly");
  ASSERT_TRUE(set(graph_, {{"on", true}, {"message", "Away"}}));
  EXPECT_EQ(last_body("PATCH")["automaticRepliesSetting"]["externalAudience"], "all");
}

TEST_F(AutoReplyTest, GmailReadsAndWrites) {
  provider_->vacation = R"({"enableAutoReply":true,"responseSubject":"Out","responseBodyPlainText":"Away",
      "restrictToContacts":false,"restrictToDomain":true,"startTime":"1700000000999","endTime":"letters"})";
  auto r = get(gmail_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["reply"], (Json{{"on", true}, {"subject", "Out"}, {"message", "Away"}, {"starts", 1'700'000'000},
                                 {"ends", nullptr}, {"contacts_only", false}}));
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET " + kVacation}));
  EXPECT_TRUE(provider_->api_requests()[0].authorization.starts_with("Bearer at-"));

  // The domain limit found is sent back; a limit not given is left out, not null.
  provider_->clear_api_requests();
  ASSERT_TRUE(set(gmail_, {{"on", true}, {"subject", "Out"}, {"message", "Away"}, {"ends", kNow + 3600}, {"contacts_only", true}}));
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET " + kVacation, "PUT " + kVacation}));
  EXPECT_EQ(last_body("PUT"), (Json{{"enableAutoReply", true},
                                    {"responseSubject", "Out"},
                                    {"responseBodyPlainText", "Away"},
                                    {"restrictToContacts", true},
                                    {"restrictToDomain", true},
                                    {"endTime", std::to_string(kNow + 3600) + "000"}}));
  // Absent in what the provider holds: false.
  provider_->vacation = R"({"enableAutoReply":false})";
  ASSERT_TRUE(set(gmail_, {{"on", false}}));
  EXPECT_EQ(last_body("PUT")["restrictToDomain"], false);
}

TEST_F(AutoReplyTest, ProviderRefusals) {
  struct Case {
    long status;
    CoreError error;
  };
  const std::vector<Case> cases = {
      {401, CoreError::needs_sign_in("")},
      {403, CoreError::needs_sign_in("")},
      {500, CoreError::invalid("Your provider didn't accept that (error 500).")},
  };
  for (const auto& c : cases) {
    for (std::int64_t id : {graph_, gmail_}) {
      const std::string email = id == graph_ ? "ann@example.test" : "ann@gmail.test";
      const CoreError expected = c.error.kind() == CoreError::Kind::NeedsSignIn ? CoreError::needs_sign_in(email) : c.error;
      SCOPED_TRACE(std::to_string(c.status) + " " + email);
      // Reading fails; a change whose first read fails writes nothing.
      provider_->on_api = [&](const Api&) { return std::optional(FakeProvider::Answer{c.status, "{}"}); };
      provider_->clear_api_requests();
      EXPECT_EQ(get(id).error(), expected);
      EXPECT_EQ(set(id, {{"on", true}, {"message", "Away"}}).error(), expected);
      EXPECT_EQ(provider_->api_requests().size(), 2u) << "no PUT or PATCH after the failed read";
      // The write itself refused.
      provider_->on_api = [&](const Api& r) -> std::optional<FakeProvider::Answer> {
        if (r.method == "GET") return std::nullopt;
        return FakeProvider::Answer{c.status, "{}"};
      };
      EXPECT_EQ(set(id, {{"on", true}, {"message", "Away"}}).error(), expected);
    }
  }
  EXPECT_EQ(CoreError::needs_sign_in("ann@example.test").message(), "ann@example.test needs you to sign in again.");
  // A 204 answer to the change is a success.
  provider_->on_api = [](const Api& r) -> std::optional<FakeProvider::Answer> {
    if (r.method == "PATCH") return FakeProvider::Answer{204, ""};
    return std::nullopt;
  };
  EXPECT_EQ(*set(graph_, {{"on", false}}), (Json{{"saved", true}}));
  // The Graph token refused: sign in again, nothing asked of Graph.
  provider_->clear_api_requests();
  provider_->on_refresh = [](const testing::Form&) { return FakeProvider::Answer{401, "{}"}; };
  EXPECT_EQ(get(graph_).error(), CoreError::needs_sign_in("ann@example.test"));
  EXPECT_TRUE(provider_->api_requests().empty());
}

TEST_F(AutoReplyTest, ChecksComeFirstInOrder) {
  struct Case {
    Json reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"on", true}, {"message", "  "}, {"starts", kNow + 10}, {"ends", kNow + 10}}, "Write the message people should get."},
      {{{"on", true}, {"message", "Away"}, {"starts", kNow + 10}, {"ends", kNow + 10}}, "It has to end after it starts."},
      {{{"on", false}, {"starts", kNow + 10}, {"ends", kNow + 10}}, "It has to end after it starts."},
      {{{"on", true}, {"message", "Away"}, {"ends", kNow}}, "That end date has already passed."},
  };
  const std::int64_t password = add_account("carl@fastmail.test", "password", "imap.fastmail.com");
  for (const auto& c : cases) {
    for (std::int64_t id : {graph_, gmail_, password}) {
      SCOPED_TRACE(c.reply.dump());
      EXPECT_EQ(set(id, c.reply).error(), CoreError::invalid(c.error));
    }
  }
  EXPECT_TRUE(provider_->api_requests().empty());
  // An end in the past only matters while on.
  EXPECT_TRUE(set(graph_, {{"on", false}, {"ends", kNow - 100}}));
}

TEST_F(AutoReplyTest, OtherInboxesAreSetOnTheProvidersSite) {
  // A password inbox is unsupported whatever its host; its row comes from the IMAP host.
  const std::int64_t fastmail = add_account("carl@fastmail.test", "password", "IMAP.Fastmail.com");
  const std::int64_t gmail_pw = add_account("dan@gmail.test", "password", "imap.gmail.com");
  EXPECT_EQ(*get(fastmail),
            (Json{{"supported", false}, {"provider", "Fastmail"}, {"link", "https://app.fastmail.com/settings/"}}));
  EXPECT_EQ(*get(gmail_pw), (Json{{"supported", false}, {"provider", "your email provider"}, {"link", nullptr}}));
  for (std::int64_t id : {fastmail, gmail_pw})
    EXPECT_EQ(set(id, {{"on", true}, {"message", "Away"}}).error(),
              CoreError::invalid("Out-of-office replies for this inbox are set on your provider's website."));
  EXPECT_TRUE(provider_->api_requests().empty());

  EXPECT_EQ(get(999).error(), CoreError::not_found("account"));
  EXPECT_EQ(set(999, {{"on", false}}).error(), CoreError::not_found("account"));
  // Argument misfits.
  EXPECT_EQ(engine_->call("auto_reply_set", Json{{"account_id", graph_}}).error(), CoreError::bad_request());
  EXPECT_EQ(set(graph_, {{"message", "no on"}}).error(), CoreError::bad_request());
  EXPECT_EQ(set(graph_, {{"on", true}, {"message", "Away"}, {"starts", "soon"}}).error(), CoreError::bad_request());
  EXPECT_TRUE(provider_->api_requests().empty());
}

}  // namespace
}  // namespace velmio
