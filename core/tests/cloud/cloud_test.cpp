// The account-server client against the fake account server on loopback: the address rules, the
// request it builds, how every kind of answer reads, the time limit, redirects, and one suite over
// HTTPS with the tests' CA.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud.h"
#include "model/read.h"
#include "support/fake_account_server.h"

namespace velmio {
namespace {

using namespace std::chrono_literals;
using testing::CloudReply;
using testing::FakeAccountServer;

// Drives CloudClient against a scripted HTTP server on this machine and checks both ends of an
// exchange: what the server recorded and what the caller got back. A test queues replies for a
// path with script(), sends through a client from client_for, then looks at the Result and, where
// the request itself matters, at requests(). Failures are expected to fold into a few codes:
// "offline" when no usable answer came, the server's own code when it sent one as text, and
// "server" otherwise. Probe gives the typed send a small record to read.
constexpr const char* kOffline = "Could not reach the account server. Check your internet connection.";
constexpr const char* kProblem = "The account server reported a problem.";

// A reply record of the shape the account server's replies have.
struct Probe {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> note;
};

// The unnamed pointer is never read; it only makes this the overload for Probe. The table is a
// function-local static, so the returned reference stays valid after the call. The order of the
// fields counts, because a reply may also be a bare array matched by position: [7,"Mac"] gives id
// 7 and name "Mac", and the trailing note may be left out.
const std::array<rd::Field<Probe>, 3>& record_fields(Probe*) {
  static const std::array f{
      rd::field<&Probe::id>("id", rd::Presence::Required),
      rd::field<&Probe::name>("name", rd::Presence::Required),
      rd::field<&Probe::note>("note", rd::Presence::OptionalDefaulted),
  };
  return f;
}

// Meant for addresses the client accepts; refusals are tested by calling with_timeout directly.
// The default tls adds no extra CA, which the HTTPS test relies on for its untrusted client.
CloudClient client_for(const std::string& base, std::chrono::milliseconds limit = 10s, const tls::Options& tls = {}) {
  auto client = CloudClient::with_timeout(base, limit, tls);
  if (!client) ADD_FAILURE() << client.error().message();
  return std::move(*client);
}

TEST(CloudAddress, OnlyEncryptedOrThisMachine) {
  struct Case {
    const char* base;
    const char* kept;  // null: refused
  };
  const Case cases[] = {
      {"https://account.example.com", "https://account.example.com"},
      {"https://account.example.com/", "https://account.example.com"},
      {"https://account.example.com/api//", "https://account.example.com/api"},
      {"HTTPS://Account.Example.com:8443/api///", "HTTPS://Account.Example.com:8443/api"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://localhost", "http://localhost"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://[::1]", "http://[::1]"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://example.com", nullptr},
      {"http://127.0.0.2", nullptr},
      {"http://10.0.0.1", nullptr},
      {"http://localhost.example.com", nullptr},
      {"https://u:p@account.example.com", nullptr},
      {"https://u@account.example.com", nullptr},
      {"http://u:p@127.0.0.1", nullptr},
      {"https://account.example.com\\@evil.example", nullptr},
      {"https://account\\.example.com", nullptr},
      {"ftp://account.example.com", nullptr},
      {"account.example.com", nullptr},
      {"/relative/path", nullptr},
      {"not an address", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    auto client = CloudClient::with_timeout(c.base, 20s);
    if (c.kept == nullptr) {
      ASSERT_FALSE(client);
      // Compared as whole JSON: the bad scheme, the user name in the address and the empty text
      // all give this one code and message.
      EXPECT_EQ(client.error().to_json_text(),
                R"({"code":"invalid","message":"The account server must use an encrypted connection."})");
    } else {
      ASSERT_TRUE(client) << client.error().message();
      EXPECT_EQ(client->base, c.kept) << "the text itself, never a rewritten form";
      EXPECT_EQ(client->http.options().time_limit, 20s);
      // With no redirects allowed, a 3xx comes back to the client as an answer to be read;
      // ARedirectIsNeverFollowed depends on that.
      EXPECT_EQ(client->http.options().max_redirects, 0);
    }
  }
  // Ties kOffline to the error the program itself builds, so the expectations in the other tests
  // compare with the real wording.
  const CoreError offline = cloud::unreachable();
  EXPECT_EQ(offline.kind(), CoreError::Kind::Cloud);
  EXPECT_EQ(offline.code(), "offline");
  EXPECT_EQ(offline.text(), kOffline);
}

// GoogleTest makes a new fixture object for each test, so queued replies and recorded requests
// never carry over from one test to the next.
class CloudClientTest : public ::testing::Test {
 protected:
  FakeAccountServer fake_;  // plain http on 127.0.0.1
};

TEST_F(CloudClientTest, TrailingSlashesGiveTheSameRequests) {
  // If the tail were kept, "///" followed by "/devices/self" would reach the server as a path with
  // four leading slashes.
  for (const std::string tail : {"", "/", "///"}) {
    SCOPED_TRACE("tail " + tail);
    fake_.script("/devices/self", {CloudReply::json(200, {{"ok", true}})});
    const CloudClient client = client_for(fake_.base() + tail);
    EXPECT_TRUE(client.send("GET", "/devices/self", nullptr, nullptr));
  }
  // One server takes all three rounds, so its record holds one request for each tail.
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_EQ(r.path, "/devices/self");
}

TEST_F(CloudClientTest, TheRequestCarriesOnlyWhatItIsGiven) {
  const CloudClient client = client_for(fake_.base());
  const SecretText token("sess-7f3a");
  // Replies are queued by path, not by method: the POST and the GET to /team/threads take one
  // each.
  fake_.script("/team/threads", {CloudReply::json(200, Json::object()), CloudReply::json(200, Json::object())});
  fake_.script("/auth/start", {CloudReply::json(200, Json::object())});
  fake_.script("/account", {CloudReply::json(200, Json::object())});

  // Members in byte order, whatever order they were made in.
  const Json body = {{"seen_count", 3}, {"force", false}, {"a_list", {2, 1}}};
  // The team number becomes the x-team-id header of this call alone. The GET that follows goes to
  // the same path through the same client without a team, which shows that the client remembers
  // none.
  ASSERT_TRUE(client.send_for_team("POST", "/team/threads", &token, 42, &body));
  ASSERT_TRUE(client.send("GET", "/team/threads", &token, nullptr));
  const Json email = {{"email", " Ann@Example.org "}};
  ASSERT_TRUE(client.send("POST", "/auth/start", nullptr, &email));
  const Json code = {{"code", "123456"}};
  ASSERT_TRUE(client.send("DELETE", "/account", &token, &code));

  const auto r = fake_.requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].method, "POST");
  EXPECT_EQ(r[0].headers.at("authorization"), "Bearer sess-7f3a");
  EXPECT_EQ(r[0].headers.at("x-team-id"), "42");
  EXPECT_EQ(r[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(r[0].body, R"({"a_list":[2,1],"force":false,"seen_count":3})");
  EXPECT_EQ(r[1].method, "GET");
  EXPECT_EQ(r[1].headers.count("x-team-id"), 0u);
  // A null body pointer means no body at all, neither a content type nor the text "null".
  EXPECT_EQ(r[1].headers.count("content-type"), 0u);
  EXPECT_EQ(r[1].body, "");
  EXPECT_EQ(r[2].headers.count("authorization"), 0u) << "no token leaves on a sign-in request";
  EXPECT_EQ(r[2].body, R"({"email":" Ann@Example.org "})") << "the address goes as given";
  EXPECT_EQ(r[3].method, "DELETE");
  EXPECT_EQ(r[3].body, R"({"code":"123456"})");
  // Comparing with an empty vector, rather than testing empty(), makes a failure print the
  // entries.
  EXPECT_EQ(fake_.problems(), std::vector<std::string>{});
}

TEST_F(CloudClientTest, EveryKindOfAnswerReadsOneWay) {
  struct Case {
    const char* what;
    CloudReply reply;
    std::string code;  // empty: the record reads
    std::string message;
  };
  // A 2xx answer must read as a Probe or it counts as offline. For other statuses with a JSON
  // body, code and message are judged separately, and each falls back when it is missing, not text
  // or empty: {"code":5,"message":"y"} gives "server" with "y", while {"code":"x","message":null}
  // gives "x" with kProblem. An HTML 502 is offline rather than a refusal, since it did not come
  // in the account server's own form.
  const Case cases[] = {
      {"a record", CloudReply::json(200, {{"id", 7}, {"name", "Mac"}, {"extra", {1}}}), "", ""},
      {"a record as the array of its values", CloudReply::json(200, {7, "Mac"}), "", ""},
      {"a 2xx other than 200", CloudReply::json(201, {{"id", 7}, {"name", "Mac"}}), "", ""},
      {"204 with no body", CloudReply::empty(204), "offline", kOffline},
      {"200 with no body", CloudReply::empty(200), "offline", kOffline},
      {"a proxy's 502 page", CloudReply::html(502), "offline", kOffline},
      {"200 text", CloudReply::text(200, "ok"), "offline", kOffline},
      {"JSON cut short", CloudReply::text(200, R"({"id":7,"name":)"), "offline", kOffline},
      {"a refusal", CloudReply::error(400, "x", "y"), "x", "y"},
      {"a refusal with a number code", CloudReply::json(400, {{"code", 5}, {"message", "y"}}), "server", "y"},
      {"a refusal with no members", CloudReply::json(409, Json::object()), "server", kProblem},
      {"a refusal with a null message", CloudReply::json(500, {{"code", "x"}, {"message", nullptr}}), "x", kProblem},
      {"a refusal with empty texts", CloudReply::json(403, {{"code", ""}, {"message", ""}}), "server", kProblem},
      {"a refusal that is a list", CloudReply::json(500, {1, 2}), "server", kProblem},
      {"a redirect", CloudReply::redirect(302, "http://127.0.0.1:9/elsewhere"), "server", kProblem},
      {"a required member missing", CloudReply::json(200, {{"id", 7}}), "offline", kOffline},
      {"a member repeated", CloudReply::text(200, R"({"id":7,"name":"Mac","name":"PC"})"), "offline", kOffline},
      {"a member repeated inside an unknown one, which is skipped",
       CloudReply::text(200, R"({"id":7,"name":"Mac","x":{"a":1,"a":2}})"), "", ""},
      {"an id written as text", CloudReply::json(200, {{"id", "7"}, {"name", "Mac"}}), "offline", kOffline},
      {"an id written 5.0", CloudReply::text(200, R"({"id":5.0,"name":"Mac"})"), "offline", kOffline},
      {"an id written 1e3", CloudReply::text(200, R"({"id":1e3,"name":"Mac"})"), "offline", kOffline},
      {"an id above the signed range", CloudReply::text(200, R"({"id":9223372036854775808,"name":"Mac"})"), "offline", kOffline},
      {"a null name", CloudReply::json(200, {{"id", 7}, {"name", nullptr}}), "offline", kOffline},
      {"a record where a value was due", CloudReply::json(200, Json::array({7})), "offline", kOffline},
  };
  const CloudClient client = client_for(fake_.base());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.script("/probe", {c.reply});
    // The typed send is strict about how a number is written: 5.0 and 1e3 are whole by value yet
    // refused, and 9223372036854775808 is 2^63, one more than std::int64_t can hold.
    auto r = client.send<Probe>("GET", "/probe", nullptr, nullptr);
    if (c.code.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->id, 7);
      EXPECT_EQ(r->name, "Mac");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Cloud);
    EXPECT_EQ(r.error().code(), c.code);
    EXPECT_EQ(r.error().message(), c.message);
    // That host stands in the client's base address and also in the redirect row's Location, so
    // either could leak into a message.
    EXPECT_EQ(r.error().message().find("127.0.0.1"), std::string::npos) << "the address is never shown";
  }

  // Any value reads as plain JSON, null too; an optional record reads null as none.
  fake_.script("/probe", {CloudReply::json(200, nullptr), CloudReply::json(200, nullptr), CloudReply::json(200, {{"n", 1}})});
  EXPECT_EQ(*client.send("GET", "/probe", nullptr, nullptr), Json(nullptr));
  EXPECT_EQ(*client.send<std::optional<Probe>>("GET", "/probe", nullptr, nullptr), std::nullopt);
  EXPECT_EQ(*client.send("GET", "/probe", nullptr, nullptr), (Json{{"n", 1}}));
}

TEST_F(CloudClientTest, AStallPastTheLimitIsOffline) {
  // One stall for each client. Both last far longer than 300ms, so an early return can only come
  // from the time limit.
  fake_.script("/vault", {CloudReply::stalled(20s), CloudReply::stalled(20s)});
  const CloudClient quick = client_for(fake_.base(), 300ms);
  auto r = quick.send("GET", "/vault", nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "offline");
  // A shorter limit for one call bounds it the same way on a client with a long one.
  const CloudClient patient = client_for(fake_.base(), 20s);
  const auto started = std::chrono::steady_clock::now();
  // Without the last argument this client's own 20s would apply, as long as the stall itself.
  auto bounded = patient.exchange("GET", "/vault", nullptr, std::nullopt, nullptr, 300ms);
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error().code(), "offline");
  // The bound is loose on purpose of speed: far above 300ms, so a slow machine passes, yet half
  // the 20s that an unbounded call would take.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(CloudClientTest, ARedirectIsNeverFollowed) {
  // A live server, so a followed redirect would be answered and recorded here instead of just
  // failing to connect.
  FakeAccountServer elsewhere;
  // A 307 asks the client to repeat the request with the same method.
  fake_.script("/devices", {CloudReply::redirect(307, elsewhere.base() + "/devices")});
  const SecretText token("sess-redirect");
  auto r = client_for(fake_.base()).send("GET", "/devices", &token, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "server");
  EXPECT_TRUE(elsewhere.requests().empty()) << "the token went to the Location";
}

TEST(CloudClientTls, TheTestCaIsNeededAndEnough) {
  testing::TestCa ca("Velmio account server test CA");
  FakeAccountServer fake(ca);
  // Stops the test if the server is not on HTTPS, since the certificate checks below would then
  // prove nothing.
  ASSERT_EQ(fake.base().rfind("https://", 0), 0u);
  fake.set_google_client_id("cid-1.apps.example");

  tls::Options trusted;
  trusted.extra_ca_pem = ca.cert_pem();
  // No reply is scripted: the fake answers /auth/options itself, with the client id set above.
  auto options = client_for(fake.base(), 10s, trusted).send("GET", "/auth/options", nullptr, nullptr);
  ASSERT_TRUE(options) << options.error().message();
  EXPECT_EQ(*options, (Json{{"google_client_id", "cid-1.apps.example"}}));

  // The same request with the CA left out, so trust is the only difference between the two
  // clients.
  auto untrusted = client_for(fake.base(), 10s).send("GET", "/auth/options", nullptr, nullptr);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().to_json_text(), std::string(R"({"code":"offline","message":")") + kOffline + "\"}");
  // The one request is the trusted client's. TLS finishes its handshake before any HTTP is sent,
  // so a refused certificate leaves nothing to record.
  EXPECT_EQ(fake.requests().size(), 1u) << "the refused handshake sent nothing";
}

TEST(CloudClientDown, NothingListeningIsOffline) {
  std::string base;
  {
    // The inner scope destroys the server before the client is built, which leaves a well-formed
    // address with nobody behind it.
    FakeAccountServer gone;
    base = gone.base();
  }
  auto r = client_for(base, 5s).send("GET", "/devices", nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "offline");
}

}  // namespace
}  // namespace velmio
