// What every AI failure looks like, and how a service's HTTP refusal becomes one.
//
// An AI failure is CoreError::Ai {code, message}: the front end shows the message as it is and
// reads the code to decide what to offer (a key screen, a model refresh, a wait). The codes are a
// fixed vocabulary; each is one of the constants below:
//
//   "ai_key"          no credential, a refused key, a missing or signed-out AI program, the
//                     on-device model missing or not ready
//   "ai_failed"       the request failed in any other way: a bad status, an answer that stopped
//                     early, no usable model, a program that failed
//   "ai_network"      the service could not be reached or the connection broke (time-outs too)
//   "ai_busy"         the service's rate limit
//   "ai_credit"       the service account has no credit left
//   "ai_model"        the service does not know the model (the request is retried once after the
//                     model list is refreshed)
//   "ai_off"          the feature is switched off in Settings > AI
//   "ai_blocked"      the AI may not read this mail
//   "ai_limit"        an AI program's plan limit
//   "ai_style_short"  too little sent mail to learn a writing style from
//
// Failures of the maker's cloud AI service carry the server's own code and message instead.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace velmio::ai {

inline constexpr std::string_view kKey = "ai_key";
inline constexpr std::string_view kFailed = "ai_failed";
inline constexpr std::string_view kNetwork = "ai_network";
inline constexpr std::string_view kBusy = "ai_busy";
inline constexpr std::string_view kCredit = "ai_credit";
inline constexpr std::string_view kModel = "ai_model";
inline constexpr std::string_view kOff = "ai_off";
inline constexpr std::string_view kBlocked = "ai_blocked";
inline constexpr std::string_view kLimit = "ai_limit";
inline constexpr std::string_view kStyleShort = "ai_style_short";

// CoreError::Ai holding copies of both texts. Every AI failure the core raises itself is made here.
CoreError ai_error(std::string_view code, std::string_view message);

// The AI failure of an HTTP answer that is not a success: `status` and the service's error text
// (compared in lower case) choose the code and its sentence:
//   400 mentioning "api key" or "api_key"                    ai_key     "That key wasn't accepted."
//   400, else mentioning "credit" or "balance"                ai_credit  "Your AI account is out of credit."
//   400, else "model" with "not found" or "does not exist"    ai_model   "That AI model isn't available any more."
//   401, 403                                                  ai_key
//   402                                                       ai_credit
//   404                                                       ai_model
//   429 mentioning "quota", "credit" or "balance"             ai_credit
//   429 otherwise                                             ai_busy    "Your AI account has reached its limit for now."
//   any other status, or a 400 matching none of the above    ai_failed  "The AI service had a problem."
CoreError failure(std::uint16_t status, std::string_view error_text);

}  // namespace velmio::ai
