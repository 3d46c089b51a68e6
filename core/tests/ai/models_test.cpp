// The service table, the model-choice rules, the saved picks, the stream reader and the field
// text of an answer still arriving.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ai/clients.h"
#include "ai/models.h"

namespace velmio {
namespace {

using Models = std::vector<std::string>;

const ai::Service& service(std::string_view id) {
  const ai::Service* s = ai::find_service(id);
  EXPECT_NE(s, nullptr) << id;
  return *s;
}

TEST(AiServices, TableInOrderWithPublicAddresses) {
  const std::vector<std::pair<std::string_view, std::string_view>> want = {
      {"anthropic", "https://api.anthropic.com"},
      {"openai", "https://api.openai.com/v1"},
      {"gemini", "https://generativelanguage.googleapis.com/v1beta/openai"},
      {"xai", "https://api.x.ai/v1"},
      {"deepseek", "https://api.deepseek.com"},
      {"mistral", "https://api.mistral.ai/v1"},
      {"groq", "https://api.groq.com/openai/v1"},
      {"openrouter", "https://openrouter.ai/api/v1"},
  };
  // Must hold before the loop, which uses the same index for both lists.
  ASSERT_EQ(ai::services().size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(ai::services()[i].id, want[i].first);
    EXPECT_EQ(ai::services()[i].base, want[i].second);
    EXPECT_TRUE(ai::services()[i].keys_page.starts_with("https://")) << want[i].first;
    // Only the first entry, Anthropic, has a request style of its own. A service put in front of
    // it would break this and the check of anthropic() below.
    EXPECT_EQ(ai::services()[i].openai_style, i != 0);
  }
  EXPECT_EQ(ai::find_service("claude"), nullptr);
  // Compares addresses: anthropic() has to hand out the table's own entry, not a copy of it.
  EXPECT_EQ(&ai::anthropic(), &ai::services()[0]);
}

TEST(AiServices, VersionOfModelIds) {
  // Dots and dashes both separate the parts of a version. A number may be followed by a letter, as
  // in "4o", but an eight-digit date is no part of the version, and neither is the "70b" after
  // 3.3.
  EXPECT_EQ(ai::version_of("gpt-4.1-mini"), (std::vector<int>{4, 1}));
  EXPECT_EQ(ai::version_of("gpt-4o"), (std::vector<int>{4}));
  EXPECT_EQ(ai::version_of("claude-x-20250514"), (std::vector<int>{}));
  EXPECT_EQ(ai::version_of("claude-sonnet-4-5-20250929"), (std::vector<int>{4, 5}));
  EXPECT_EQ(ai::version_of("llama-3.3-70b"), (std::vector<int>{3, 3}));
}

TEST(AiServices, UsableModelsCleanedAndSorted) {
  struct Case {
    Models in;
    Models out;
  };
  // The prefix "models/" is removed as often as it occurs, and ids that become equal are merged.
  // Embedding, speech, realtime and live models are dropped, whatever their case. The rest goes by
  // version, highest first, and then by length: 5 comes before 4.1 and 4.1 before 4, and "gpt-5"
  // comes before "gpt-5-mini".
  const Case cases[] = {
      {{"models/gemini-2.5-flash"}, {"gemini-2.5-flash"}},
      {{"models/models/gemini-2.5-pro", "gemini-2.5-pro"}, {"gemini-2.5-pro"}},
      {{"gpt-4o", "gpt-4.1", "gpt-5", "gpt-5-mini", "text-embedding-3-large", "whisper-1", "gpt-4o-realtime-preview"},
       {"gpt-5", "gpt-5-mini", "gpt-4.1", "gpt-4o"}},
      {{"gemini-2.5-flash", "gemini-3-flash-preview", "Gemini-Embedding-001", "gemini-live-2.5"},
       {"gemini-3-flash-preview", "gemini-2.5-flash"}},
      // Same version and length: by bytes; no version sorts last.
      {{"b-1", "a-1", "dated-20250101", "a-1"}, {"a-1", "b-1", "dated-20250101"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ai::usable_models(c.in), c.out) << c.in.front();

  Models many;
  // Makes the ids model-0 to model-100, one more than the list may hold.
  for (int i = 0; i < 101; ++i) many.push_back("model-" + std::to_string(i));
  Models kept = ai::usable_models(many);
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.front(), "model-99");  // newest version first
  EXPECT_EQ(kept.back(), "model-0");
  EXPECT_EQ(std::count(kept.begin(), kept.end(), "model-100"), 0);  // no version: the 101st, dropped
}

TEST(AiServices, PickAndModelFor) {
  const Models openai = {"gpt-5", "gpt-5-mini", "gpt-5-nano"};
  EXPECT_EQ(ai::pick_model(openai, service("openai").fast_words), "gpt-5-nano");
  // The fields are the fast model, the user's own choice (empty here) and the listed models. The
  // last argument of model_for asks for the smart model when true.
  ai::Picks picks{"gpt-5-nano", "", openai};
  EXPECT_EQ(ai::model_for(service("openai"), picks, true), "gpt-5-mini");
  EXPECT_EQ(ai::model_for(service("openai"), picks, false), "gpt-5-nano");
  // A choice of the user wins over the model found by the smart words, which was "gpt-5-mini"
  // above.
  picks.chosen = "gpt-5";
  EXPECT_EQ(ai::model_for(service("openai"), picks, true), "gpt-5");

  // Sorted, the list starts with "gemini-3-flash-preview", the highest version. The pick still
  // passes over it, because "gemini-2.5-flash" matches the same word and is no preview.
  const Models gemini = ai::usable_models(Models{"gemini-2.5-flash-lite", "gemini-2.5-flash", "gemini-2.5-pro",
                                                 "gemini-3-flash-preview"});
  EXPECT_EQ(ai::pick_model(gemini, service("gemini").fast_words), "gemini-2.5-flash");
  // Only previews and lites: the first preview hit, "lite" never counting for "flash".
  EXPECT_EQ(ai::pick_model(Models{"gemini-2.5-flash-lite", "gemini-3-flash-preview"}, service("gemini").fast_words),
            "gemini-3-flash-preview");
  // No word hits: the first model that is no preview, else the first.
  EXPECT_EQ(ai::pick_model(Models{"x-preview", "y-exp", "z"}, service("groq").fast_words), "z");
  EXPECT_EQ(ai::pick_model(Models{"x-preview", "y-exp"}, service("groq").fast_words), "x-preview");
  EXPECT_EQ(ai::pick_model(Models{}, service("groq").fast_words), std::nullopt);
  // "-exp" and "preview" are judged in the id as written.
  EXPECT_EQ(ai::pick_model(Models{"Grok-Preview", "grok-2"}, service("xai").smart_words), "Grok-Preview");

  // Empty picks: Anthropic falls back to its two models, an OpenAI-style service to no model.
  EXPECT_EQ(ai::model_for(ai::anthropic(), {}, true), "claude-sonnet-5-5");
  EXPECT_EQ(ai::model_for(ai::anthropic(), {}, false), "claude-haiku-5-5");
  EXPECT_EQ(ai::model_for(service("openai"), {}, true), "");
  EXPECT_EQ(ai::model_for(service("openai"), {}, false), "");
  // Models listed, none smart: the request is a fast one.
  EXPECT_EQ(ai::model_for(ai::anthropic(), {"claude-haiku-4-5", "", {"claude-haiku-4-5"}}, true), "claude-haiku-4-5");
  // An opus model doesn't count as smart here, so the request is treated as a fast one. No fast
  // model is saved either, which leaves the built-in fast model.
  EXPECT_EQ(ai::model_for(ai::anthropic(), {"", "", {"claude-opus-4-1"}}, true), "claude-haiku-5-5");
}

TEST(AiServices, PicksJson) {
  ai::Picks picks{"gpt-5-nano", "gpt-5", {"gpt-5", "gpt-5-nano"}};
  // Compared as text, so the order of the keys is fixed too: fast, chosen, models.
  EXPECT_EQ(ai::picks_json(picks), R"({"fast":"gpt-5-nano","chosen":"gpt-5","models":["gpt-5","gpt-5-nano"]})");
  EXPECT_EQ(ai::read_picks(ai::picks_json(picks)), picks);
  // Text of the wrong shape gives empty picks as a whole. Even where "fast" and "chosen" are good
  // strings, a missing "models" discards them; nothing is taken over in part.
  for (std::string_view bad : {"", "null", "[]", R"({"fast":"a","chosen":"b"})", R"({"fast":1,"chosen":"","models":[]})",
                               R"({"fast":"","chosen":"","models":[1]})", "{not json"}) {
    EXPECT_EQ(ai::read_picks(bad), ai::Picks{}) << bad;
  }
  EXPECT_EQ(ai::plan_picks(true), ai::Picks{});
  EXPECT_EQ(ai::plan_picks(false).models, (Models{"haiku", "sonnet", "opus"}));
}

TEST(AiServices, BaseAllowed) {
  EXPECT_TRUE(ai::base_allowed("https://api.anthropic.com"));
  EXPECT_TRUE(ai::base_allowed("http://127.0.0.1:8080"));
  // Plain http is accepted only for a loopback address written as a number, in IPv4 or IPv6. The
  // name "localhost" is refused, as what a name leads to depends on how it is looked up.
  EXPECT_TRUE(ai::base_allowed("http://[::1]:8080"));
  EXPECT_FALSE(ai::base_allowed("http://example.com"));
  EXPECT_FALSE(ai::base_allowed("http://localhost:8080"));
  EXPECT_FALSE(ai::base_allowed("ftp://127.0.0.1"));
  // A user name and password in the address are refused even with https.
  EXPECT_FALSE(ai::base_allowed("https://user:pw@api.x.ai"));
}

TEST(AiTextSoFar, PartialFieldDecoded) {
  struct Case {
    std::string_view partial;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"({"reply": "Hel)", "Hel"},
      {R"({"reply":42})", std::nullopt},
      {R"({"rep)", std::nullopt},
      {R"({"reply")", std::nullopt},
      {R"({"reply" : "a\nb")", "a\nb"},
      {R"({"reply":"a\"q\\/\/\tz")", "a\"q\\//\tz"},
      {R"({"reply":"ab\)", "ab"},
      {R"({"reply":"ab\u00)", "ab"},
      {R"({"reply":"\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"({"reply":"x\ud83d\ude00y")", "x\xF0\x9F\x98\x80y"},
      {R"({"reply":"x\ud83dy")", "x"},
      {R"({"reply":"x\ude00y")", "x"},
      {R"({"reply":"x\ud83d\u0041")", "x"},
      {R"({"reply":"")", ""},
      {R"({"other":"q","reply":"done","x":1})", "done"},
  };
  for (const Case& c : cases) EXPECT_EQ(ai::text_so_far(c.partial, "reply"), c.want) << c.partial;
}

// The events of a streamed message, the same answer however the bytes are cut.
TEST(AiStream, SameAnswerForAnyCut) {
  // Mixes what a stream may contain: both kinds of line end, a comment, data that isn't JSON,
  // "data:" without a space, and a byte that isn't valid UTF-8. The last event has no line end, so
  // it is still waiting when finish() is called.
  const std::string stream =
      "event: message_start\r\n"
      "data: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":5,\"output_tokens\":1}}}\r\n"
      "\r\n"
      ": a comment line\n"
      "data: not json\n"
      "data: {\"type\":\"ping\"}\n"
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"He\"}}\n"
      "data:{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"llo \xff\"}}\n"
      "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":9}}";
  // The usage of the later event is merged into the first: output_tokens goes from 1 to 9 and
  // input_tokens stays 5. The bad byte \xff has become the replacement character, EF BF BD in
  // UTF-8.
  const nlohmann::json want = {{"stop_reason", "end_turn"},
                               {"usage", {{"input_tokens", 5}, {"output_tokens", 9}}},
                               {"content", {{{"type", "text"}, {"text", "Hello \xEF\xBF\xBD"}}}}};
  // In one piece, byte by byte, and in sevens. Single bytes also cut between \r and \n and inside
  // the word "data:".
  for (std::size_t size : {stream.size(), std::size_t{1}, std::size_t{7}}) {
    std::vector<std::string> seen;
    // Receives the whole text so far each time, not just the new piece. The reader is given its
    // address, so it has to live as long as the reader.
    ai::LiveCallback live = [&](const std::string& t) { seen.push_back(t); };
    ai::StreamReader reader(&live, 1 << 20);
    for (std::size_t at = 0; at < stream.size(); at += size) ASSERT_TRUE(reader.feed(std::string_view(stream).substr(at, size)));
    EXPECT_EQ(reader.finish(), want) << size;
    EXPECT_EQ(seen, (std::vector<std::string>{"He", "Hello \xEF\xBF\xBD"})) << size;
  }
}

TEST(AiStream, UsageOfOtherKindBecomesObjectAndLinesAreBounded) {
  ai::StreamReader reader(nullptr, 64);
  // The first usage is the number 7, which can't take further fields, so the next one replaces it
  // with an object. The error event comes last, and its type takes the place of "max_tokens" as
  // the stop reason. The second line is 95 bytes long and passes the limit of 64, as it arrives
  // complete.
  ASSERT_TRUE(reader.feed("data: {\"type\":\"message_start\",\"message\":{\"usage\":7}}\n"
                          "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"},"
                          "\"usage\":{\"output_tokens\":3}}\n"
                          "data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\"}}\n"));
  nlohmann::json answer = reader.finish();
  EXPECT_EQ(answer["usage"], (nlohmann::json{{"output_tokens", 3}}));
  EXPECT_EQ(answer["stop_reason"], "overloaded_error");

  ai::StreamReader bounded(nullptr, 64);
  // Bytes without a line end are kept for the next call. 60 of them fit the limit of 64; 10 more
  // make 70, and feed() reports failure.
  EXPECT_TRUE(bounded.feed(std::string(60, 'x')));
  EXPECT_FALSE(bounded.feed(std::string(10, 'x')));
}

}  // namespace
}  // namespace velmio
