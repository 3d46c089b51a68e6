// Summaries of a conversation and explanations of its newest email: reading aids kept per
// account, conversation, language and kind, and served again without asking the model while the
// conversation gets no newer readable message.
//
// The stored row's key is the account id, ":", the conversation id ("msg:<id>" resolved to its
// conversation), ":", the language, then ":short" (a summary) or ":explain" (an explanation); it
// is made through the newest date among the readable messages. `saved_only` answers the stored
// value or null and never asks a model or fetches a body.
//
// Both answer whatever JSON value the model wrote (an object of the schema's shape, normally), as
// it is; null only with `saved_only`. Failures: "ai_off" while "ai_summaries" is off (see the
// handlers for when), "ai_key" with nothing connected, the refusals of readable_thread, encrypted
// mail ("ai_blocked"), a failed fetch, the model's failure, "ai_failed" for an answer that does
// not read, and Db errors (a failed store of the answer fails the command).
// Threads: any, several at once; two requests for one conversation may both ask the model, and
// the later answer stays.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "assist/material.h"
#include "base/error.h"
#include "model/read.h"

namespace velmio {

struct Services;

// The arguments of "ai_summarize" and "ai_explain".
struct SummarizeArg {
  std::int64_t account_id = 0;
  // The conversation id, or "msg:" and a message id for that message's conversation.
  std::string thread_id;
  // The language to write in; none or blank: English.
  std::optional<std::string> language;
  // Answer only a stored answer (or null).
  bool saved_only = false;
};

const std::array<rd::Field<SummarizeArg>, 4>& record_fields(SummarizeArg*);
inline std::string_view record_name(SummarizeArg*) { return "SummarizeArg"; }

namespace assist {

// The system texts and schemas of the two requests, for a language (language_of's result).
std::string summary_prompt(std::string_view language);
std::string explanation_prompt(std::string_view language);
const nlohmann::json& summary_schema();
const nlohmann::json& explanation_schema();

// The summary (the smart model). "ai_summaries" is read first: off, null with `saved_only` and
// "ai_off" without, before the conversation is read.
[[nodiscard]] Result<nlohmann::json> ai_summarize(const Services& services, const FetchBody& fetch,
                                                  const SummarizeArg& arg);
// The explanation of the newest email (the fast model). The setting is read first only with
// `saved_only`; without it a stored explanation is served while "ai_summaries" is off, and the
// gate says "ai_off" only when a new one would be made.
[[nodiscard]] Result<nlohmann::json> ai_explain(const Services& services, const FetchBody& fetch,
                                                const SummarizeArg& arg);

}  // namespace assist
}  // namespace velmio
