/*
 * Turns a service's HTTP refusal into one AI failure by searching the lower-cased error text for
 * telltale phrases, with the status deciding which phrases count; failure() hands its choice of
 * code and sentence to ai_error, which builds the error.
 */
#include "ai/errors.h"

#include <initializer_list>
#include <string>

#include "base/text.h"

namespace velmio::ai {

namespace {

constexpr std::string_view kKeyRefused = "That key wasn't accepted.";
constexpr std::string_view kNoCredit = "Your AI account is out of credit.";
constexpr std::string_view kModelGone = "That AI model isn't available any more.";
constexpr std::string_view kAtLimit = "Your AI account has reached its limit for now.";
constexpr std::string_view kHadProblem = "The AI service had a problem.";

// Plain substring search, so the text must already be lower case, as the words are; one hit is
// enough.
bool mentions(const std::string& text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

CoreError ai_error(std::string_view code, std::string_view message) {
  return CoreError::ai(std::string(code), std::string(message));
}

CoreError failure(std::uint16_t status, std::string_view error_text) {
  const std::string text = text::lower(error_text);
  switch (status) {
    case 400:
      // The order matters: a refused key often says "model" too, and a key without credit
      // speaks of its balance.
      if (mentions(text, {"api key", "api_key"})) return ai_error(kKey, kKeyRefused);
      if (mentions(text, {"credit", "balance"})) return ai_error(kCredit, kNoCredit);
      // Both halves are needed: a 400 saying only "model is overloaded" stays a general failure
      // and doesn't claim the model is gone.
      if (mentions(text, {"model"}) && mentions(text, {"not found", "does not exist"})) {
        return ai_error(kModel, kModelGone);
      }
      return ai_error(kFailed, kHadProblem);
    case 401:
    case 403:
      return ai_error(kKey, kKeyRefused);
    case 402:
      return ai_error(kCredit, kNoCredit);
    case 404:
      return ai_error(kModel, kModelGone);
    case 429:
      // Services use 429 for spent quotas too: "You exceeded your current quota" gives ai_credit,
      // while "too many requests" gives ai_busy.
      if (mentions(text, {"quota", "credit", "balance"})) return ai_error(kCredit, kNoCredit);
      return ai_error(kBusy, kAtLimit);
    default:
      return ai_error(kFailed, kHadProblem);
  }
}

}  // namespace velmio::ai
