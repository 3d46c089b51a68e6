// The cloud AI service's client against the fake account server: what goes on the wire, how
// strictly replies are read, which errors the user sees, and that nothing waits past the limit.
#include "paid/paid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "support/fake_account_server.h"

namespace velmio {
namespace {

using namespace std::chrono_literals;
using testing::CloudReply;
using testing::FakeAccountServer;
using testing::TestCa;

// The fake server is built with this token and the default token source hands it out, so both
// sides agree. The last test searches error texts for it, which works because nothing else would
// contain such a string by chance.
constexpr const char* kSession = "sess-6f1c2a9e-secret-token";
constexpr std::string_view kUnreachable = "Could not reach the account server. Check your internet connection.";

// Reads in binary so the bytes compare exactly as stored. A file that cannot be opened gives an
// empty string rather than an error, so a wrong name shows up only as a mismatch where the result
// is used.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELMIO_TEST_DATA) + "/paid/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The values need care in JSON: non-ASCII letters, double quotes and a line break. They must stay
// in step with spam.json, as the other three builders must with their own fixtures.
SpamRequest spam_request() { return {"Ann <ann@example.org>", "Ünïcode \"quoted\"", "Pay now.\nReally.", "en"}; }
AskRequest ask_request() {
  // The second message holds the edge values: a negative id, a time of -1 and empty texts, which
  // still have to appear in the posted record.
  return {"en", "When is the trip?", {{7, "Bo <bo@example.org>", "Trip", 1767225600, "We leave on Friday."}, {-9, "", "", -1, ""}}};
}
SortRequest sort_request() {
  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value. It would be changed by a
  // pass through a signed integer or a double, so it shows that indexes stay unsigned all the way.
  return {{{0, "a@example.org", "Hi", "Hello"}, {18446744073709551615u, "b@example.org", "Sale", "50% off"}}, "fr"};
}
BriefRequest brief_request() { return {{{"Cy", "Contract", "Waiting for your answer"}}, "de"}; }

// GoogleTest builds a new fixture object for each test, so scripted replies and recorded requests
// do not carry over from one test to the next.
class PaidTest : public ::testing::Test {
 protected:
  CloudPaidAi service(std::chrono::milliseconds limit = 20s, TokenSource token = [] {
    return std::optional<std::string>(kSession);
  }) {
    tls::Options tls;
    // The fake server's certificate comes from a CA made for the test, so the client has to be
    // given that CA explicitly for the TLS connection to be accepted.
    tls.extra_ca_pem = ca_.cert_pem();
    auto client = CloudClient::with_timeout(fake_.base(), limit, tls);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so compiles only in
    // void functions. The streamed error() is evaluated only when the check fails, here and in the
    // tests below.
    EXPECT_TRUE(client) << client.error().message();
    return CloudPaidAi(std::move(*client), std::move(token));
  }

  // Must be declared before fake_, which takes it in its constructor: members are initialised in
  // declaration order.
  TestCa ca_{"Velmio account server test CA"};
  FakeAccountServer fake_{kSession, ca_};
};

void expect_offline(const CoreError& e) {
  EXPECT_EQ(e.kind(), CoreError::Kind::Ai);
  EXPECT_EQ(e.code(), "offline");
  EXPECT_EQ(e.text(), kUnreachable);
}

TEST_F(PaidTest, EachOperationPostsItsRecordWithSortedKeysAndTheSession) {
  for (const char* name : {"spam", "ask", "sort", "brief"}) {
    fake_.expect_body(std::string("/paid/") + name, fixture(std::string(name) + ".json"));
  }
  fake_.script("/paid/spam", {CloudReply::json(200, {{"spam", true}, {"reason", "Pushes a payment"}})});
  // The extra braces around the fields make "items" a list holding one object. With one layer
  // fewer, nlohmann::json would build a plain object there.
  fake_.script("/paid/ask", {CloudReply::json(200, {{"headline", "Friday"}, {"items", {{{"id", 7}, {"title", "Leave"}, {"value", "9:00"}}}}})});
  fake_.script("/paid/sort", {CloudReply::json(200, {{"items", {{{"index", 18446744073709551615u}, {"tab", "deals"}, {"label", "Shop"},
                                                                 {"group", "g"}, {"line", "Half price"}, {"due", "Sunday"}}}}})});
  fake_.script("/paid/brief", {CloudReply::json(200, {{"text", "Cy waits for you."}})});
  const CloudPaidAi ai = service();

  auto spam = ai.spam(spam_request());
  ASSERT_TRUE(spam) << spam.error().message();
  EXPECT_TRUE(spam->spam);
  EXPECT_EQ(spam->reason, "Pushes a payment");
  auto ask = ai.ask(ask_request());
  ASSERT_TRUE(ask) << ask.error().message();
  EXPECT_EQ(ask->headline, "Friday");
  // ASSERT stops the test here when the count is wrong, so items[0] is never read from an empty
  // list.
  ASSERT_EQ(ask->items.size(), 1u);
  EXPECT_EQ(ask->items[0].id, 7);
  EXPECT_EQ(ask->items[0].value, "9:00");
  auto sort = ai.sort(sort_request());
  ASSERT_TRUE(sort) << sort.error().message();
  ASSERT_EQ(sort->items.size(), 1u);
  EXPECT_EQ(sort->items[0].index, 18446744073709551615u);
  // Joining the five texts checks them all at once: "deals", "Shop", "g", "Half price" and
  // "Sunday" differ, so two swapped fields would change the result.
  EXPECT_EQ(sort->items[0].tab + sort->items[0].label + sort->items[0].group + sort->items[0].line + sort->items[0].due,
            "dealsShopgHalf priceSunday");
  auto brief = ai.brief(brief_request());
  ASSERT_TRUE(brief) << brief.error().message();
  EXPECT_EQ(brief->text, "Cy waits for you.");

  // Comparing with an empty vector, instead of calling empty(), makes a failure print the recorded
  // problems.
  EXPECT_EQ(fake_.problems(), std::vector<std::string>{});
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) {
    // at() throws when the header is missing, which also fails the test.
    EXPECT_EQ(r.headers.at("authorization"), std::string("Bearer ") + kSession);
    EXPECT_EQ(r.headers.count("x-team-id"), 0u);
  }
  // The spam body is exactly one object of the four keys.
  EXPECT_EQ(requests[0].body, fixture("spam.json"));
}

TEST_F(PaidTest, RepliesAreReadStrictly) {
  struct Case {
    const char* what;
    const char* path;
    std::string body;
    // Empty: the reply is unreadable ("offline"); else what the read reply shows.
    std::string shows;
  };
  // Absent and null are treated differently: {"spam":true} reads with an empty reason, while
  // "reason":null makes the whole reply unreadable. Numbers are not converted either: the index
  // 2.0 is refused although its value is whole. In the expected text "H/1:7:T:", H is the
  // headline, 1 the item count, 7 the id and T the title; nothing follows the last colon because
  // the value was absent.
  const Case cases[] = {
      {"a headline alone has no items", "/paid/ask", R"({"headline":"H"})", "H/0"},
      {"items without a headline", "/paid/ask", R"({"items":[]})", ""},
      {"an item's value may be missing, extra keys pass", "/paid/ask",
       R"({"headline":"H","items":[{"id":7,"title":"T","x":null}],"more":{"a":1}})", "H/1:7:T:"},
      {"an item id written as text", "/paid/ask", R"({"headline":"H","items":[{"id":"7","title":"T"}]})", ""},
      {"an item written as a list", "/paid/ask", R"({"headline":"H","items":[[7,"T"]]})", ""},
      {"a null headline", "/paid/ask", R"({"headline":null})", ""},
      {"spam alone has an empty reason", "/paid/spam", R"({"spam":true})", "spam:"},
      {"spam as text", "/paid/spam", R"({"spam":"yes"})", ""},
      {"a null reason", "/paid/spam", R"({"spam":false,"reason":null})", ""},
      {"a whole list instead of an object", "/paid/spam", R"([true,"r"])", ""},
      {"a result without its texts", "/paid/sort", R"({"items":[{"index":3}]})", "3:::::"},
      {"a null tab", "/paid/sort", R"({"items":[{"index":3,"tab":null}]})", ""},
      {"no items", "/paid/sort", R"({"language":"en"})", ""},
      {"a negative index", "/paid/sort", R"({"items":[{"index":-1}]})", ""},
      {"an index written as a fraction", "/paid/sort", R"({"items":[{"index":2.0}]})", ""},
      {"a brief with extra keys", "/paid/brief", R"({"text":"T","id":"b1"})", "T"},
      {"a brief without text", "/paid/brief", R"({"summary":"T"})", ""},
  };
  const CloudPaidAi ai = service();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sends the body as raw text, so each odd shape goes out exactly as written in the table.
    fake_.script(c.path, {CloudReply{200, "application/json", c.body, {}, {}}});
    // Starts as a failure and is replaced by whichever branch runs. The branches turn four
    // different answer types into one string, so a single comparison below serves them all.
    Result<std::string> shown = fail(CoreError::invalid("not run"));
    const std::string path = c.path;
    if (path == "/paid/ask") {
      shown = ai.ask(ask_request()).map([](const AskAnswer& a) {
        std::string s = a.headline + "/" + std::to_string(a.items.size());
        for (const AskItem& i : a.items) s += ":" + std::to_string(i.id) + ":" + i.title + ":" + i.value;
        return s;
      });
    } else if (path == "/paid/spam") {
      shown = ai.spam(spam_request()).map([](const SpamOpinion& o) { return (o.spam ? "spam:" : "clean:") + o.reason; });
    } else if (path == "/paid/sort") {
      shown = ai.sort(sort_request()).map([](const SortAnswer& a) {
        std::string s;
        // Five colons separate the six fields, so a result with only an index of 3 becomes
        // "3:::::".
        for (const SortResult& r : a.items) s += std::to_string(r.index) + ":" + r.tab + ":" + r.label + ":" + r.group + ":" + r.line + ":" + r.due;
        return s;
      });
    } else {
      shown = ai.brief(brief_request()).map([](const BriefAnswer& a) { return a.text; });
    }
    if (c.shows.empty()) {
      ASSERT_FALSE(shown) << *shown;
      expect_offline(shown.error());
    } else {
      ASSERT_TRUE(shown) << shown.error().message();
      EXPECT_EQ(*shown, c.shows);
    }
  }
  EXPECT_EQ(fake_.problems(), std::vector<std::string>{});
}

TEST_F(PaidTest, RefusalsAreShownInTheServersOwnWords) {
  struct Case {
    const char* what;
    CloudReply reply;
    std::string code, message;
  };
  const std::string server_default = "The account server reported a problem.";
  // Code and message fall back separately: a code of 17 becomes "server" while its message is
  // kept, and a null message gets the default while the code "broken" is kept. A JSON list with
  // status 500 still counts as the server's report, but a body that is not JSON gives "offline",
  // whether the status is 502 or 200. The last row's empty code marks an expected success.
  const Case cases[] = {
      {"409", CloudReply::error(409, "teammate_busy", "A teammate is asking right now."), "teammate_busy",
       "A teammate is asking right now."},
      {"401", CloudReply::error(401, "session_revoked", "This device was signed out."), "session_revoked",
       "This device was signed out."},
      {"402", CloudReply::error(402, "no_credit", "Your plan has no AI answers left."), "no_credit",
       "Your plan has no AI answers left."},
      {"429", CloudReply::error(429, "slow_down", "Too many questions at once."), "slow_down", "Too many questions at once."},
      {"500 with a number code", CloudReply::json(500, {{"code", 17}, {"message", "The database is down."}}), "server",
       "The database is down."},
      {"500 with a null message", CloudReply::json(500, {{"code", "broken"}, {"message", nullptr}}), "broken", server_default},
      {"500 with an empty object", CloudReply::json(500, nlohmann::json::object()), "server", server_default},
      {"409 with empty texts", CloudReply::json(409, {{"code", ""}, {"message", ""}}), "server", server_default},
      {"500 with a list", CloudReply::json(500, {1, 2}), "server", server_default},
      {"an HTML 502 page", CloudReply::html(502), "offline", std::string(kUnreachable)},
      {"a 200 that is not JSON", CloudReply::text(200, "ok then"), "offline", std::string(kUnreachable)},
      {"an empty 200", CloudReply::text(200, ""), "offline", std::string(kUnreachable)},
      {"a 2xx other than 200", CloudReply::json(202, {{"text", "Later."}}), "", ""},
  };
  const CloudPaidAi ai = service();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.script("/paid/brief", {c.reply});
    auto answer = ai.brief(brief_request());
    if (c.code.empty()) {
      // Status 202 with a readable body has to be accepted just like 200.
      EXPECT_TRUE(answer) << answer.error().message();
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), CoreError::Kind::Ai);
    EXPECT_EQ(answer.error().code(), c.code);
    EXPECT_EQ(answer.error().text(), c.message);
  }
}

TEST_F(PaidTest, AServerThatCannotBeReachedOrStallsIsOfflineAtTheLimit) {
  fake_.script("/paid/spam", {CloudReply::stalled(20s)});
  const CloudPaidAi quick = service(400ms);
  // Taken after the client is built, so only the call itself is timed. The steady clock is not
  // affected by changes to the system time.
  const auto started = std::chrono::steady_clock::now();
  auto stalled = quick.spam(spam_request());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(stalled);
  expect_offline(stalled.error());
  // The bound lies between the 400 ms limit and the 20 s stall: loose enough for a slow machine,
  // yet failing if the client waited for the stall to end.
  EXPECT_LT(took, 10s) << "the limit covers the whole exchange";

  // A certificate the client does not trust, and a port where nothing listens.
  TestCa other("Some other CA");
  // Uses the same session token as the other server, so the certificate's CA is what sets this
  // server apart.
  FakeAccountServer stranger(kSession, other);
  auto untrusted = CloudClient::with_timeout(stranger.base(), 5s);
  ASSERT_TRUE(untrusted);
  auto refused = CloudPaidAi(std::move(*untrusted), [] { return std::optional<std::string>(kSession); }).brief(brief_request());
  ASSERT_FALSE(refused);
  expect_offline(refused.error());
  // No request arrived, so the session token was not sent to a server whose certificate was
  // refused.
  EXPECT_TRUE(stranger.requests().empty());
}

TEST_F(PaidTest, WithoutASessionNothingIsSent) {
  // An empty optional from the token source means signed out. The call then fails with its own
  // code, "signed_out", not "offline", and without contacting the server.
  const CloudPaidAi ai = service(5s, [] { return std::optional<std::string>(); });
  EXPECT_FALSE(ai.signed_in());
  auto answer = ai.ask(ask_request());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind(), CoreError::Kind::Ai);
  EXPECT_EQ(answer.error().code(), "signed_out");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(PaidTest, CallsAtOnceAreAllAnswered) {
  fake_.script("/paid/spam", {CloudReply::json(200, {{"spam", false}})});
  fake_.script("/paid/ask", {CloudReply::json(200, {{"headline", "H"}})});
  fake_.script("/paid/sort", {CloudReply::json(200, {{"items", nlohmann::json::array()}})});
  fake_.script("/paid/brief", {CloudReply::json(200, {{"text", "T"}})});
  // One service object is shared by all four threads, so the calls overlap on the same client.
  const CloudPaidAi ai = service();
  std::vector<bool> answered(4, false);
  std::vector<std::thread> threads;
  threads.emplace_back([&] { answered[0] = ai.spam(spam_request()).has_value(); });
  threads.emplace_back([&] { answered[1] = ai.ask(ask_request()).has_value(); });
  threads.emplace_back([&] { answered[2] = ai.sort(sort_request()).has_value(); });
  threads.emplace_back([&] { answered[3] = ai.brief(brief_request()).has_value(); });
  // A std::thread that is destroyed while still joinable ends the program, so each one is joined
  // before the vector goes out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, std::vector<bool>(4, true));
  // Four calls must leave exactly four requests: none lost and none sent twice.
  EXPECT_EQ(fake_.requests().size(), 4u);
}

TEST_F(PaidTest, TheSessionTokenStaysOutOfEveryErrorAndStandardError) {
  ::setenv("VELMIO_TIMING", "1", 1);
  // Four ways to fail, one for each pass of the loop: an HTML error page, a 200 that is not JSON,
  // JSON without the needed text, and a stall that the 400 ms limit cuts short.
  fake_.script("/paid/brief", {CloudReply::html(502), CloudReply::text(200, "no"), CloudReply::json(200, {{"x", 1}}),
                               CloudReply::stalled(20s)});
  const CloudPaidAi ai = service(400ms);
  ::testing::internal::CaptureStderr();
  std::vector<CoreError> errors;
  for (int i = 0; i < 4; ++i) {
    // Only failures are collected, so the later count of 4 also proves that no call succeeded.
    if (auto r = ai.brief(brief_request()); !r) errors.push_back(r.error());
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("VELMIO_TIMING");
  // Comes after the variable is unset, because a failing ASSERT leaves the test at once and would
  // otherwise leave the setting on for later tests in the same process.
  ASSERT_EQ(errors.size(), 4u);
  for (const CoreError& e : errors) {
    // Both text forms of the error are searched, since either could carry the token on its own.
    EXPECT_EQ(e.to_json_text().find(kSession), std::string::npos) << e.to_json_text();
    EXPECT_EQ(e.debug().find(kSession), std::string::npos);
  }
  EXPECT_EQ(err.find(kSession), std::string::npos) << err;
}

}  // namespace
}  // namespace velmio
