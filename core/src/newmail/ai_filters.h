// AI filters: rules whose `ai` text says in the user's own words which mail they are for, judged
// by a language model through the pipeline's ask_ai step. The rule step on new mail, trying a
// filter and applying one now all come here.
//
// Mail text is only ever material for the model: it is framed in <email> blocks whose look-alikes
// inside the mail are broken up, and the system prompt says so. Nothing here stores anything, holds
// a lock or keeps state between calls; any thread, several calls at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "model/rules.h"
#include "newmail/context.h"

namespace velmio::newmail {

// How long one ai_filter_hits call waits for all of its requests together.
inline constexpr std::chrono::milliseconds kAiFilterLimit{20'000};
// How many of an account's newest inbox messages ai_filter_recent judges.
inline constexpr std::int64_t kAiFilterRecent = 30;

// How many messages go into one request and how much of each text, by the credential.
struct ChunkPlan {
  std::size_t messages = 0;
  std::size_t characters = 0;  // code points of `text`
};
// Exactly "on-device" (the system's own model): 4 and 400; anything else 15 and 1,000.
ChunkPlan chunk_plan(const std::string& key);

// The system prompt of every filter request.
extern const std::string kAiFilterPrompt;
// The user text of one request: the filter lines (built once per call by filter_lines) and the
// chunk's messages, each cut to the plan's characters and numbered from 0 within the chunk.
std::string filter_lines(const std::vector<Rule>& filters);
std::string filter_request(const std::string& lines, const std::vector<RuleMail>& chunk, std::size_t characters);
// The schema every answer must follow: {"emails": [{"email": integer, "filters": [integer]}]}.
const Json& filter_schema();

// Reads one request's answer text (code fence taken off, then strictly: one JSON object with
// `emails`, each entry an object with the integers `email` and `filters`, no key twice, nothing
// after it) and adds its picks to `sets`, the sets of the request's messages: entries whose
// `email` is not a position in `sets` are skipped, and so are filter numbers below 1 or above
// `filters`; number f adds position f - 1. An answer that does not read changes nothing and fails
// with ai_failed "The AI's answer didn't make sense.".
[[nodiscard]] Result<void> add_answer(std::string_view answer, std::size_t filters, std::span<std::set<std::size_t>> sets);

// Which filters each message fits: one set per message, in message order, of positions (from 0)
// in `filters`. No request is made when either list is empty. The messages go out in chunks of
// the plan, all at once, each request on a worker of its own; all of them share one limit from
// the start. A request still running at the limit is abandoned (it owns what it uses, and its
// answer is dropped) and the call fails with ai_failed "The AI took too long to answer.". A chunk
// whose request fails keeps that error, one whose answer does not read fails with ai_failed "The
// AI's answer didn't make sense."; such chunks' messages keep empty sets while any chunk was read,
// and when none was the last chunk's error is returned.
[[nodiscard]] Result<std::vector<std::set<std::size_t>>> ai_filter_hits(const Context& ctx, const std::string& key,
                                                                        const std::vector<Rule>& filters,
                                                                        const std::vector<RuleMail>& mails,
                                                                        std::chrono::milliseconds limit = kAiFilterLimit);

// Whether the AI filters may read the account's inbox: never a team's shared inbox (whatever its
// shared-inbox AI switch says); otherwise only with an inbox folder, the account's AI switch on
// and the inbox path (byte for byte) not among the folders kept from the AI. A store failure as
// it comes.
[[nodiscard]] Result<bool> ai_filter_may_read(const Store& store, const Account& account);

// Those of the account's 30 newest inbox messages that the rule's filter picks, newest first.
// Empty at once for an account the AI filters may not read (no setting or key is looked at then);
// otherwise the "ai_rules" gate's failure, a store failure or ai_filter_hits's failure as it comes.
// The rule's `enabled` and `inbox` play no part.
[[nodiscard]] Result<std::vector<RuleMail>> ai_filter_recent(const Context& ctx, const Account& account,
                                                             const Rule& rule);

}  // namespace velmio::newmail
