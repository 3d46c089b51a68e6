// The API-key clients against fakes of the two APIs on loopback HTTPS: the sent bodies (compared
// whole with files under data/ai), the streamed answer with its live text, the refusals of each
// status, the second attempt without "response_format", the model lists, the TLS and address
// guards, and a key that never leaves its header.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ai/clients.h"
#include "ai/models.h"
#include "services/ai_service.h"
#include "support/fake_ai_services.h"
#include "support/golden.h"
#include "store/ai_usage.h"
#include "store/settings.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::AiReply;
using testing::FakeAiService;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Both fakes are built with this key and ask() sends it, so a request carrying any other key, such
// as "sk-wrong", is answered as a key refusal without a script. KeyNeverAppears also searches its
// outputs for this text.
constexpr std::string_view kKey = "sk-test-4f1e9c0b7a";
const Json kSchema = {{"type", "object"}, {"properties", {{"reply", {{"type", "string"}}}}}};

// The id must be one that find_service knows, because its result is dereferenced with no check.
const ai::Service& service(std::string_view id) { return *ai::find_service(id); }

// One NoteUsage call as an owned copy. The callback receives the model as a view, which need not
// outlive the call, so the name is stored as a string.
struct Usage {
  TokenUsage usage;
  std::string model;
  bool included = false;
};

// Fixture holding both fakes and the client. A test calls aimed_at() before ask(), since ai_
// starts out null. The declaration order matters: ca comes before the fakes that take it, and ai_
// comes last so that the client is destroyed before the fakes and the note callback.
class AiClients : public ::testing::Test {
 protected:
  testing::TestCa ca{"AI test CA"};
  FakeAiService anthropic{FakeAiService::Api::Anthropic, std::string(kKey), ca};
  FakeAiService openai{FakeAiService::Api::OpenAi, std::string(kKey), ca};
  std::vector<Usage> noted;
  // Appends to noted, so the length of that vector shows how many answers had their usage
  // recorded, including answers that were then refused.
  ai::NoteUsage note = [this](const TokenUsage& u, std::string_view model, bool included) {
    noted.push_back({u, std::string(model), included});
  };

  // The AI service aimed at one fake (every service then goes to its base).
  AiService& aimed_at(const FakeAiService& fake, std::chrono::milliseconds limit = 5s) {
    // A fresh service for each aim, so nothing carries over from the previous client. The returned
    // reference is valid only until the next aimed_at() call, which replaces the object.
    ai_ = std::make_unique<AiService>();
    ai_->with_ai_http_for_testing(fake.base(), ca.cert_pem(), limit);
    return *ai_;
  }

  // Sends one request with fixed texts, so that the body depends only on the service, the model
  // and whether live is given, and can be compared with a stored file. With an Anthropic service a
  // non-null live goes with a streamed answer; null asks for the whole answer at once.
  Result<std::string> ask(std::string_view service_id, std::string_view model, const ai::LiveCallback* live = nullptr,
                          bool included = false) {
    const ai::Ask request{service(service_id), model, kKey, "Read the mail.", "emails from Ana", kSchema, live, included};
    return ai_->send_to_ai(request, note);
  }

  // Comparing with an empty vector, rather than testing empty(), makes a failure print the problem
  // texts themselves.
  void expect_clean() {
    EXPECT_EQ(anthropic.problems(), std::vector<std::string>{});
    EXPECT_EQ(openai.problems(), std::vector<std::string>{});
  }

  std::unique_ptr<AiService> ai_;
};

// ASSERT_FALSE leaves only this helper, not the calling test; it is there so that error() is not
// read from a successful result. The answer is printed when success was not expected.
void expect_ai(const Result<std::string>& r, std::string_view code, std::string_view message) {
  ASSERT_FALSE(r.has_value()) << *r;
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Ai);
  EXPECT_EQ(r.error().code(), code);
  EXPECT_EQ(r.error().message(), message);
}

// Expected for every failure of transport: a refused address, a foreign certificate, a dropped
// connection and a timeout all give the same text.
constexpr std::string_view kUnreachable = "Couldn't reach the AI service.";
// Expected when the service did answer with status 200 but the answer was cut short or carried an
// error event.
constexpr std::string_view kStopped = "The AI couldn't work that one out.";

TEST_F(AiClients, DefaultsAndBaseAddresses) {
  AiService plain;
  EXPECT_EQ(plain.http().options().time_limit, std::chrono::milliseconds(60'000));
  // No redirects by default; GuardsAndTls shows the effect on a 307.
  EXPECT_EQ(plain.http().options().max_redirects, 0);
  EXPECT_TRUE(plain.http().options().tls.extra_ca_pem.empty());
  for (const ai::Service& s : ai::services()) EXPECT_EQ(plain.ai_base(s), s.base) << s.id;
  AiService& test = aimed_at(openai);
  // The override replaces the base of every service, so one fake can stand behind "groq", "xai" or
  // "gemini" in the later tests.
  for (const ai::Service& s : ai::services()) EXPECT_EQ(test.ai_base(s), openai.base()) << s.id;
}

TEST_F(AiClients, AnthropicWholeAnswer) {
  aimed_at(anthropic);
  anthropic.script({FakeAiService::message(R"({"reply":"hi"})")});
  auto r = ask("anthropic", "claude-sonnet-5-5", nullptr, true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, R"({"reply":"hi"})");
  auto sent = anthropic.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/messages");
  // ordered_json keeps the keys in the order they were sent, where the plain Json type would sort
  // them.
  golden::expect_file("ai/anthropic_body.json", golden::pretty(nlohmann::ordered_json::parse(sent[0].body)));
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0].usage, (TokenUsage{12, 7, 5, 3}));
  EXPECT_EQ(noted[0].model, "claude-sonnet-5-5");
  // The flag is not taken from the reply: it is the value given in the Ask, handed on to the
  // callback.
  EXPECT_TRUE(noted[0].included);

  // Counts missing, not numbers, with a fraction or out of range read as 0; a whole float counts.
  anthropic.script({FakeAiService::message("{}", "end_turn",
                                           {{"input_tokens", 1.5}, {"output_tokens", "7"},
                                            {"cache_read_input_tokens", 1e300}, {"cache_creation_input_tokens", 4.0}}),
                    FakeAiService::message("{}", "end_turn", {{"input_tokens", 18446744073709551615u}})});
  ASSERT_TRUE(ask("anthropic", "claude-sonnet-5-5"));
  ASSERT_TRUE(ask("anthropic", "claude-sonnet-5-5"));
  ASSERT_EQ(noted.size(), 3u);
  // Traced from the first reply: 1.5 has a fraction, "7" is a string and 1e300 is out of range, so
  // each reads as 0, while 4.0 is whole and counts as 4. The cache creation count is the fourth
  // field.
  EXPECT_EQ(noted[1].usage, (TokenUsage{0, 0, 0, 4}));
  // 18446744073709551615 is the largest unsigned 64-bit value; it has to read as 0 and not wrap
  // round to -1. The other counts are absent and are 0 too.
  EXPECT_EQ(noted[2].usage, (TokenUsage{0, 0, 0, 0}));
  expect_clean();
}

TEST_F(AiClients, AnthropicStreamWithLiveText) {
  aimed_at(anthropic);
  const std::string events = FakeAiService::events({"He", "llo"});
  // Cutting two characters removes the blank line that closes the last event. The answer must come
  // out the same as with the full stream.
  std::string no_last_feed = events.substr(0, events.size() - 2);  // ends without a line feed
  // The same events are cut into pieces in different ways, so an event, or even a single line, can
  // arrive split over several reads. Neither the answer nor the live calls may depend on where the
  // cuts fall.
  for (AiReply reply : {FakeAiService::streamed(events), FakeAiService::streamed(events, 1),
                        FakeAiService::streamed(no_last_feed, 13)}) {
    anthropic.script({reply});
    std::vector<std::string> seen;
    ai::LiveCallback live = [&](const std::string& t) { seen.push_back(t); };
    auto r = ask("anthropic", "claude-haiku-5-5", &live);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "Hello");
    // The live callback receives the whole text so far, not the new part: the deltas "He" and
    // "llo" give "He" and then "Hello". It is called once per text delta, even when the bytes
    // trickle in.
    EXPECT_EQ(seen, (std::vector<std::string>{"He", "Hello"}));
  }
  ASSERT_EQ(noted.size(), 3u);
  EXPECT_EQ(noted[0].usage, (TokenUsage{25, 15, 6, 4}));
  // The three rounds send the same request, so comparing the first body is enough.
  golden::expect_file("ai/anthropic_streamed_body.json", golden::pretty(nlohmann::ordered_json::parse(anthropic.requests()[0].body)));
  expect_clean();
}

TEST_F(AiClients, AnthropicStoppedOrBroken) {
  // The 700 ms limit must stay below the 1500 ms stall used further down, or the stalled reply
  // would not run into it.
  aimed_at(anthropic, 700ms);
  ai::LiveCallback live = [](const std::string&) {};
  // Stopped at the token limit: usage recorded, the reason on standard error.
  anthropic.script({FakeAiService::streamed(FakeAiService::events({"{\"re"}, "max_tokens"), 5)});
  ::testing::internal::CaptureStderr();
  auto r = ask("anthropic", "claude-sonnet-5-5", &live);
  std::string err = ::testing::internal::GetCapturedStderr();
  expect_ai(r, "ai_failed", kStopped);
  // The service's own reason goes to standard error in quotes, while the caller gets only the
  // fixed message.
  EXPECT_NE(err.find("AI answer stopped early: \"max_tokens\"\n"), std::string::npos) << err;
  // The tokens were spent even though the answer is refused, so the usage must be noted before the
  // stop reason turns into an error.
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0].usage, (TokenUsage{25, 15, 6, 4}));
  EXPECT_FALSE(noted[0].included);

  // An error event in a status-200 stream.
  std::string overloaded = FakeAiService::events({"x"});
  // The error event goes in just before the first message_delta, after the text "x" has been
  // streamed.
  overloaded.insert(overloaded.find("event: message_delta"),
                    "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\","
                    "\"message\":\"Overloaded\"}}\n\n");
  // The inserted text holds no "event: message_delta", so this finds the original one, now behind
  // the error, and cuts from there. The stream therefore ends with the error event and has no
  // normal ending.
  overloaded = overloaded.substr(0, overloaded.find("event: message_delta"));
  anthropic.script({FakeAiService::streamed(overloaded)});
  ::testing::internal::CaptureStderr();
  expect_ai(ask("anthropic", "m", &live), "ai_failed", kStopped);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("\"overloaded_error\""), std::string::npos);

  // Dropped mid-stream, and stalled past the limit.
  AiReply dropped = FakeAiService::streamed(FakeAiService::events({"He", "llo"}), 40);
  // Only the first three pieces are sent, so the answer is incomplete when the connection drops.
  dropped.pieces.resize(3);
  dropped.drop = true;
  AiReply stalled = dropped;
  stalled.drop = false;
  // The stalled copy keeps the same three pieces but goes quiet instead of closing, so the time
  // limit has to end it. Both cases must look alike to the caller.
  stalled.stall = 1500ms;
  for (const AiReply& reply : {dropped, stalled}) {
    anthropic.script({reply});
    expect_ai(ask("anthropic", "m", &live), "ai_network", kUnreachable);
  }
  expect_clean();
}

TEST_F(AiClients, RefusalsByStatus) {
  struct Case {
    std::string_view service;
    AiReply reply;
    std::string_view code;
  };
  // The status alone does not settle the code. The two 429 replies from the OpenAI-style fake
  // differ only in type, code and text, yet one is ai_credit and the other ai_busy; a 400 whose
  // text speaks of the credit balance is ai_credit as well.
  const Case cases[] = {
      {"anthropic", FakeAiService::anthropic_error(401, "authentication_error", "invalid x-api-key"), "ai_key"},
      {"anthropic", FakeAiService::anthropic_error(403, "permission_error", "no"), "ai_key"},
      {"anthropic", FakeAiService::anthropic_error(400, "invalid_request_error", "Your credit balance is too low"), "ai_credit"},
      {"anthropic", FakeAiService::anthropic_error(404, "not_found_error", "model: x"), "ai_model"},
      {"anthropic", FakeAiService::anthropic_error(429, "rate_limit_error", "Number of requests exceeded"), "ai_busy"},
      {"anthropic", FakeAiService::anthropic_error(500, "api_error", "Internal server error"), "ai_failed"},
      {"anthropic", FakeAiService::anthropic_error(529, "overloaded_error", "Overloaded"), "ai_failed"},
      {"openai", FakeAiService::openai_error(401, "Incorrect API key", "invalid_request_error", nullptr, "invalid_api_key"), "ai_key"},
      {"openai", FakeAiService::openai_error(404, "The model `x` does not exist", "invalid_request_error", "model", "model_not_found"), "ai_model"},
      {"openai", FakeAiService::openai_error(429, "You exceeded your current quota", "insufficient_quota", nullptr, "insufficient_quota"), "ai_credit"},
      {"openai", FakeAiService::openai_error(429, "Rate limit reached for requests", "requests", nullptr, "rate_limit_exceeded"), "ai_busy"},
      {"openai", FakeAiService::openai_error(422, "Unprocessable", "invalid_request_error", nullptr, nullptr), "ai_failed"},
      {"openai", FakeAiService::openai_error(500, "The server had an error", "server_error", nullptr, nullptr), "ai_failed"},
  };
  int live_calls = 0;
  ai::LiveCallback live = [&](const std::string&) { ++live_calls; };
  for (const Case& c : cases) {
    FakeAiService& fake = c.service == "anthropic" ? anthropic : openai;
    aimed_at(fake);
    // requests() grows over all cases that share a fake, so the check below compares with the
    // count taken here and not with 1.
    std::size_t before = fake.requests().size();
    fake.script({c.reply});
    // The OpenAI-style cases go through "mistral", which shows that the refusals are judged alike
    // for a service other than "openai" itself.
    auto r = ask(c.service == "anthropic" ? "anthropic" : "mistral", "m", &live);
    ASSERT_FALSE(r) << c.reply.body;
    EXPECT_EQ(r.error().code(), c.code) << c.reply.body;
    EXPECT_EQ(fake.requests().size(), before + 1) << "nothing retries: " << c.reply.body;
  }
  // An error body must not reach the live text, even though each request was made with a live
  // callback, and a refused request records no usage.
  EXPECT_EQ(live_calls, 0);
  EXPECT_TRUE(noted.empty());
  expect_clean();
}

TEST_F(AiClients, OpenAiStyleAnswerAndSecondAttempt) {
  aimed_at(openai);
  int live_calls = 0;
  ai::LiveCallback live = [&](const std::string&) { ++live_calls; };
  openai.script({FakeAiService::completion("```json\n{\"reply\":\"ok\"}\n```")});
  auto r = ask("openai", "gpt-5-mini", &live);
  ASSERT_TRUE(r) << r.error().message();
  // The code fence around the answer is stripped: "```json", a line feed, the object and "```"
  // come back as the bare object.
  EXPECT_EQ(*r, R"({"reply":"ok"})");
  // A live callback is accepted here but not called: this style of API is asked for the whole
  // answer at once.
  EXPECT_EQ(live_calls, 0);
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0].usage, (TokenUsage{20, 9, 0, 0}));
  golden::expect_file("ai/openai_body.json", golden::pretty(nlohmann::ordered_json::parse(openai.requests()[0].body)));

  // "response_format" refused: once more without it; refused again: that answer's failure.
  const AiReply refused = FakeAiService::openai_error(400, "Invalid parameter: 'response_format' of type 'json_object' "
                                                      "is not supported with this model. Your credit is fine.",
                                                      "invalid_request_error", "response_format", nullptr);
  openai.script({refused, FakeAiService::completion("{}")});
  ASSERT_TRUE(ask("groq", ""));
  auto sent = openai.requests();
  // One request from the first ask and two from this one: sent[1] is the first attempt, with
  // "response_format", and sent[2] the second, without it.
  ASSERT_EQ(sent.size(), 3u);
  golden::expect_file("ai/groq_body.json", golden::pretty(nlohmann::ordered_json::parse(sent[1].body)));
  EXPECT_FALSE(Json::parse(sent[2].body).contains("response_format"));

  // The refusal's text names both response_format and credit. The first time it triggers the
  // second attempt; the second time there is nothing left to drop, so the word credit decides the
  // code. The count goes from 3 to 5, so there is no third attempt.
  openai.script({refused, refused});
  auto twice = ask("deepseek", "deepseek-chat");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().code(), "ai_credit");  // the second answer's text, judged as any 400
  EXPECT_EQ(openai.requests().size(), 5u);

  AiReply unprocessable = refused;
  // A 422 that names response_format is handled like the 400: two requests, taking the count from
  // 5 to 7.
  unprocessable.status = 422;
  openai.script({unprocessable, FakeAiService::completion("{}")});
  ASSERT_TRUE(ask("xai", "grok-4"));
  EXPECT_EQ(openai.requests().size(), 7u);
  // "Response Format", with capitals and a space, and a null parameter do not match the literal
  // name, so this 422 is final and the count rises by one only.
  AiReply other = FakeAiService::openai_error(422, "Response Format is wrong", "invalid_request_error", nullptr, nullptr);
  openai.script({other});
  ASSERT_FALSE(ask("xai", "grok-4"));
  EXPECT_EQ(openai.requests().size(), 8u);  // no word as written: one POST

  // Stopped at the length limit: usage recorded, then refused.
  noted.clear();
  openai.script({FakeAiService::completion("{\"re", "length", 30, 4000)});
  ::testing::internal::CaptureStderr();
  expect_ai(ask("gemini", "gemini-2.5-flash", nullptr, true), "ai_failed", kStopped);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("AI answer stopped early: \"length\"\n"), std::string::npos);
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0].usage, (TokenUsage{30, 4000, 0, 0}));
  EXPECT_TRUE(noted[0].included);
  expect_clean();
}

TEST_F(AiClients, WorkOutPicks) {
  aimed_at(openai);
  openai.script({FakeAiService::openai_models({"gpt-4o", "gpt-5-nano", "gpt-5", "gpt-5-mini", "whisper-1"})});
  auto picks = ai_->work_out_picks(kKey, service("openai"), "gpt-5");
  ASSERT_TRUE(picks) << picks.error().message();
  // "gpt-5" is in the list, so it stays as the chosen model. The models are put in a new order
  // rather than that of the reply, and "whisper-1" is left out.
  EXPECT_EQ(*picks, (ai::Picks{"gpt-5-nano", "gpt-5", {"gpt-5", "gpt-5-mini", "gpt-5-nano", "gpt-4o"}}));
  EXPECT_EQ(openai.requests().back().path, "/models");

  // A Gemini-style list of "models/..." names, and a list under "models" with "name".
  AiReply gemini;
  gemini.body = R"({"object":"list","data":[{"id":"models/gemini-2.5-flash-lite"},{"id":"models/gemini-2.5-flash"},)"
                R"({"id":"models/gemini-3-flash-preview"},{"id":7}]})";
  AiReply under_models;
  under_models.body = R"({"models":[{"name":"mistral-small-latest"},{"name":"mistral-medium-2508"},"x"]})";
  // The replies are used in order, one for each of the next three calls.
  openai.script({gemini, under_models, FakeAiService::openai_error(500, "down", "server_error", nullptr, nullptr)});
  picks = ai_->work_out_picks(kKey, service("gemini"), "gemini-2.5");
  ASSERT_TRUE(picks);
  // The "models/" prefix is stripped and the entry whose id is the number 7 is skipped.
  // "gemini-2.5" is only the start of some names and not a listed model, so the chosen one comes
  // back empty.
  EXPECT_EQ(*picks, (ai::Picks{"gemini-2.5-flash", "", {"gemini-3-flash-preview", "gemini-2.5-flash", "gemini-2.5-flash-lite"}}));
  picks = ai_->work_out_picks(kKey, service("mistral"), "");
  ASSERT_TRUE(picks);
  // The names are found under "models" and "name" too, and the bare string "x" in the list is
  // passed over.
  EXPECT_EQ(picks->fast, "mistral-small-latest");
  picks = ai_->work_out_picks(kKey, service("mistral"), "");
  ASSERT_TRUE(picks);
  // A failing list (status 500) is no error: it gives empty picks. A refused key, as below, is an
  // error, and so is a service that can't be reached, as in GuardsAndTls.
  EXPECT_EQ(*picks, ai::Picks{});

  auto refused = ai_->work_out_picks("sk-wrong", service("openai"), "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "ai_key");
  EXPECT_EQ(refused.error().message(), "That key wasn't accepted.");

  aimed_at(anthropic);
  anthropic.script({FakeAiService::anthropic_models({"claude-haiku-4-5-20251001", "claude-sonnet-4-5-20250929"})});
  picks = ai_->work_out_picks(kKey, ai::anthropic(), "");
  ASSERT_TRUE(picks);
  EXPECT_EQ(picks->fast, "claude-haiku-4-5-20251001");
  EXPECT_EQ(anthropic.requests().back().path, "/v1/models?limit=100");
  expect_clean();
}

TEST_F(AiClients, GuardsAndTls) {
  // A plain-http base that is no loopback literal: refused before any connection.
  AiService ai;
  ai.with_ai_http_for_testing("http://example.com", ca.cert_pem(), 2s);
  // Built by hand because ask() goes through ai_, while this test uses its own service object.
  const ai::Ask request{ai::anthropic(), "m", kKey, "s", "u", kSchema, nullptr, false};
  expect_ai(ai.send_to_ai(request, note), "ai_network", kUnreachable);
  auto picks = ai.work_out_picks(kKey, service("openai"), "");
  ASSERT_FALSE(picks);
  EXPECT_EQ(picks.error().code(), "ai_network");

  // A certificate from another CA.
  testing::TestCa other{"Other CA"};
  FakeAiService stranger(FakeAiService::Api::Anthropic, std::string(kKey), other);
  aimed_at(stranger);
  expect_ai(ask("anthropic", "m"), "ai_network", kUnreachable);
  // aimed_at() trusts only the fixture's CA, so the handshake fails and no request, with its key,
  // gets as far as the other server.
  EXPECT_TRUE(stranger.requests().empty());

  // A redirect is not followed.
  aimed_at(anthropic);
  AiReply redirect;
  redirect.status = 307;
  redirect.reason = "Temporary Redirect";
  // The target is the same fake, so a client that followed the redirect would show up as a second
  // request in the count below.
  redirect.extra_headers = "Location: " + anthropic.base() + "/v1/elsewhere\r\n";
  anthropic.script({redirect});
  // The 307 is then judged like any other unsuccessful status: the service did answer, so this is
  // ai_failed and not ai_network.
  expect_ai(ask("anthropic", "m"), "ai_failed", "The AI service had a problem.");
  EXPECT_EQ(anthropic.requests().size(), 1u);
}

TEST_F(AiClients, ServiceAndPicksInTheStore) {
  Store store = testing::open_store();
  AiService ai;
  auto chosen = ai.ai_service(store);
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)->id, "anthropic");
  // An id that is no known service can be stored, but reading it falls back to "anthropic", the
  // same as when nothing is stored.
  for (auto [stored, want] : {std::pair{"groq", "groq"}, {"openrouter", "openrouter"}, {"nonsense", "anthropic"}}) {
    ASSERT_TRUE(store::set_setting(store, "ai_service", stored));
    chosen = ai.ai_service(store);
    ASSERT_TRUE(chosen);
    EXPECT_EQ((*chosen)->id, want) << stored;
  }
  auto picks = ai.ai_picks(store);
  ASSERT_TRUE(picks);
  EXPECT_EQ(*picks, ai::Picks{});
  // With no picks saved, the flag selects between two built-in names; once a chosen model is
  // saved, the call with true returns that one instead.
  EXPECT_EQ(*ai.plan_model(store, true), "sonnet");
  EXPECT_EQ(*ai.plan_model(store, false), "haiku");
  ASSERT_TRUE(ai.save_picks(store, {"f", "opus", {"opus", "f"}}));
  // The picks are kept as one JSON text in a single setting, so this form has to stay readable for
  // stores that already hold it.
  EXPECT_EQ(*store::setting(store, "ai_picks"), R"({"fast":"f","chosen":"opus","models":["opus","f"]})");
  EXPECT_EQ(*ai.plan_model(store, true), "opus");
  ASSERT_TRUE(ai.save_plan_picks(store, false));
  EXPECT_EQ(ai.ai_picks(store)->models, (std::vector<std::string>{"haiku", "sonnet", "opus"}));
  ASSERT_TRUE(ai.save_plan_picks(store, true));
  // Saving with true leaves empty picks, replacing the three names saved just before.
  EXPECT_EQ(*ai.ai_picks(store), ai::Picks{});
  ASSERT_TRUE(store::set_setting(store, "ai_picks", "{\"fast\":\"x\"}"));
  // A stored object lacking "chosen" and "models" is dropped as a whole: "x" is not kept as the
  // fast model.
  EXPECT_EQ(*ai.ai_picks(store), ai::Picks{});
}

// Reads the raw bytes, with zero bytes kept, so a search covers the whole file. A file that can't
// be opened gives an empty string.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Requests that succeed and fail (the fakes echo a wrong key in their error texts): the key is in
// no answer, no error text, nothing on standard error, and not in the store file or its WAL.
TEST_F(AiClients, KeyNeverAppears) {
  testing::TempDir dir{"velmio-ai-key"};
  auto opened = Store::open_with_key(dir.path() / "mail.db", testing::kKeyA);
  ASSERT_TRUE(opened) << opened.error().message();
  Store store = std::move(*opened);
  // Usage is written to the real store here, not to the noted vector, so that whatever a request
  // leaves behind ends up in the files searched at the end.
  ai::NoteUsage recording = [&](const TokenUsage& u, std::string_view model, bool included) {
    ASSERT_TRUE(store::note_ai_request(store, 1'800'000'000, "2027-01-15", model, u, included, 0.01));
  };
  ::setenv("VELMIO_TIMING", "1", 1);
  ::testing::internal::CaptureStderr();
  // Gathers every text that comes back to the caller: answers, error codes and messages, and live
  // text. One search at the end then covers them all.
  std::string seen;
  auto keep = [&](const Result<std::string>& r) { seen += r ? *r : r.error().code() + r.error().message(); };
  ai::LiveCallback live = [&](const std::string& t) { seen += t; };
  for (FakeAiService* fake : {&anthropic, &openai}) {
    aimed_at(*fake);
    std::string id = fake == &anthropic ? "anthropic" : "openai";
    if (fake == &anthropic) {
      fake->script({FakeAiService::message("{}"), FakeAiService::streamed(FakeAiService::events({"{", "}"})),
                    FakeAiService::streamed(FakeAiService::events({"{"}, "max_tokens")),
                    FakeAiService::anthropic_error(429, "rate_limit_error", "slow down " + std::string(kKey))});
    } else {
      fake->script({FakeAiService::completion("{}"), FakeAiService::completion("{", "length"),
                    FakeAiService::openai_error(400, "bad key " + std::string(kKey), "invalid_request_error",
                                                nullptr, nullptr)});
    }
    for (int i = 0; i < 4; ++i) {
      const ai::Ask request{service(id), "m", kKey, "s", "u", kSchema, &live, false};
      keep(ai_->send_to_ai(request, recording));
    }
    // A second, wrong key is tried because the fakes repeat it in their refusal, which would carry
    // it into the error text if that were passed on.
    const ai::Ask wrong{service(id), "m", "sk-wrong-key-3d9a", "s", "u", kSchema, nullptr, false};
    auto refused = ai_->send_to_ai(wrong, recording);
    keep(refused);
    auto picks = ai_->work_out_picks("sk-wrong-key-3d9a", service(id), "");
    ASSERT_FALSE(picks);
    seen += picks.error().message();
    ASSERT_TRUE(ai_->save_picks(store, {"m", "", {"m"}}));
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("VELMIO_TIMING");
  // Shows that the wrong-key refusals were really collected; without this the searches below could
  // pass on an empty text.
  EXPECT_NE(seen.find("That key wasn't accepted."), std::string::npos);
  for (std::string_view secret : {kKey, std::string_view("sk-wrong-key-3d9a")}) {
    EXPECT_EQ(seen.find(secret), std::string::npos) << seen;
    EXPECT_EQ(err.find(secret), std::string::npos) << err;
    // The store is still open, so recent writes may be in the WAL and not yet in the main file;
    // both have to be searched.
    for (const char* name : {"mail.db", "mail.db-wal"}) {
      EXPECT_EQ(file_text(dir.path() / name).find(secret), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace velmio
