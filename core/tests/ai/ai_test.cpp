// How a service's refusal becomes the user's sentence, and how an answer is cut to its object.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "ai/answer.h"
#include "ai/errors.h"

namespace velmio {
namespace {

TEST(AiFailure, StatusAndTextChooseCodeAndSentence) {
  struct Case {
    std::uint16_t status;
    std::string_view text;
    std::string_view code;
    std::string_view message;
  };
  constexpr std::string_view kKeyRefused = "That key wasn't accepted.";
  constexpr std::string_view kNoCredit = "Your AI account is out of credit.";
  constexpr std::string_view kModelGone = "That AI model isn't available any more.";
  constexpr std::string_view kAtLimit = "Your AI account has reached its limit for now.";
  constexpr std::string_view kHadProblem = "The AI service had a problem.";
  const Case cases[] = {
      {400, "Invalid API Key", "ai_key", kKeyRefused},
      {400, "INVALID API KEY", "ai_key", kKeyRefused},
      {400, "invalid_api_key", "ai_key", kKeyRefused},
      // The order of the 400 rows: a key mentioned wins over credit and over a missing model.
      {400, "api key has no credit balance", "ai_key", kKeyRefused},
      {400, "Your credit balance is too low", "ai_credit", kNoCredit},
      {400, "model: claude-x not found, credit ok", "ai_credit", kNoCredit},
      {400, "model: claude-x not found", "ai_model", kModelGone},
      {400, "The model `x` does not exist", "ai_model", kModelGone},
      {400, "model is overloaded", "ai_failed", kHadProblem},
      {400, "not found", "ai_failed", kHadProblem},
      {400, "", "ai_failed", kHadProblem},
      {401, "", "ai_key", kKeyRefused},
      {403, "forbidden", "ai_key", kKeyRefused},
      {402, "", "ai_credit", kNoCredit},
      {404, "", "ai_model", kModelGone},
      {429, "You exceeded your current QUOTA", "ai_credit", kNoCredit},
      {429, "insufficient balance", "ai_credit", kNoCredit},
      {429, "out of credit", "ai_credit", kNoCredit},
      {429, "rate limited", "ai_busy", kAtLimit},
      {429, "", "ai_busy", kAtLimit},
      {500, "api key", "ai_failed", kHadProblem},
      {0, "", "ai_failed", kHadProblem},
      {65535, "quota", "ai_failed", kHadProblem},
  };
  for (const Case& c : cases) {
    const CoreError e = ai::failure(c.status, c.text);
    EXPECT_EQ(e.kind(), CoreError::Kind::Ai) << c.status << " " << c.text;
    EXPECT_EQ(e.code(), c.code) << c.status << " " << c.text;
    EXPECT_EQ(e.message(), c.message) << c.status << " " << c.text;
  }
}

TEST(AiFailure, AiErrorKeepsItsOwnCopies) {
  std::string code = "ai_off";
  std::string message = "This AI feature is turned off in Settings.";
  const CoreError e = ai::ai_error(code, message);
  code.assign(20, 'x');
  message.assign(40, 'y');
  EXPECT_EQ(e.kind(), CoreError::Kind::Ai);
  EXPECT_EQ(e.code(), "ai_off");
  EXPECT_EQ(e.message(), "This AI feature is turned off in Settings.");
}

TEST(AiAnswer, CutsTheObjectOutOfTheAnswer) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {R"({"a":1})", R"({"a":1})"},
      {"  \n\t{\"a\":1}\n  ", R"({"a":1})"},
      {"```json\n{\"a\":1}\n```", R"({"a":1})"},
      {"Here you are:\n```json\n{\"a\": \"b\"}\n```\nDone.", R"({"a": "b"})"},
      {"```\n{\"a\":1}\n```", R"({"a":1})"},
      {"```json", "```json"},
      // A fence without an end: the rest up to the end of the text.
      {"```json {\"a\":1}", R"({"a":1})"},
      {"Sure! {\"a\": {\"b\": 2}} hope that helps", R"({"a": {"b": 2}})"},
      {"no braces at all  ", "no braces at all"},
      {"} backwards {", "} backwards {"},
      // An array in a fence falls through to the brace search, and without a brace to the whole.
      {"```json\n[1, 2]\n```", "```json\n[1, 2]\n```"},
      // An array of objects in a fence: the brace search finds the first to the last brace.
      {"```json\n[{\"a\":1},{\"b\":2}]\n```", R"({"a":1},{"b":2})"},
      {"", ""},
      {"   ", ""},
      {"{", "{"},
  };
  for (const Case& c : cases) EXPECT_EQ(ai::without_code_fence(c.text), c.expected) << c.text;
}

TEST(AiAnswer, AViewIntoTheTextNotACopy) {
  const std::string text = "Answer: ```json\n{\"a\":1}\n``` end";
  const std::string_view cut = ai::without_code_fence(text);
  ASSERT_EQ(cut, R"({"a":1})");
  EXPECT_GE(cut.data(), text.data());
  EXPECT_LE(cut.data() + cut.size(), text.data() + text.size());
}

}  // namespace
}  // namespace velmio
