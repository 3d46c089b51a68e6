// The needs-you brief: a few sentences on what needs the user today, written by the maker's cloud
// AI service from the conversations in the "needs_you" tabs of the unified inbox, and kept for the
// rest of the UTC day in the settings row "ai_brief_saved" while the same conversations, in the
// same language, are the ones that need the user.
//
// Only short items leave the computer: a conversation's participants, its subject and one line
// (its AI line or snippet, cut to 240 characters, and nothing for encrypted mail). No body is
// loaded, and a conversation the AI may not read (its inbox's switch off, a folder the user kept
// from the AI, or suspicious mail) is never gathered. The prompt is the service's own.
//
// Threads: any, several at once. Two briefs made at the same time both ask the service; the one
// stored last is kept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "model/read.h"

namespace velmio {

class Store;
struct Services;

struct BriefArg {
  bool saved_only = false;              // answer only a stored brief; never ask the service
  std::optional<std::string> language;  // blank or absent: English
};

const std::array<rd::Field<BriefArg>, 2>& record_fields(BriefArg*);
inline std::string_view record_name(BriefArg*) { return "BriefArg"; }

// The answer of ai_brief: the service's text and the number of conversations it covers.
struct NeedsYouBrief {
  std::string text;
  std::int64_t count = 0;
  bool operator==(const NeedsYouBrief&) const = default;
};

const std::array<rd::Field<NeedsYouBrief>, 2>& record_fields(NeedsYouBrief*);
inline std::string_view record_name(NeedsYouBrief*) { return "NeedsYouBrief"; }

namespace assist {

struct BriefLimits {
  // Conversations read from each inbox's tab, and the most a brief covers: a few sentences
  // cannot do justice to more, and the request stays small.
  std::int64_t per_inbox = 12;
  std::size_t conversations = 12;
  // The longest line of an item: one sentence of context, never a whole message.
  std::size_t line_chars = 240;
};
inline constexpr BriefLimits kBriefLimits{};

// The settings row the brief is kept in: {"sign": brief_signature, "text": the service's text}.
inline constexpr std::string_view kBriefRow = "ai_brief_saved";

// The conversations a brief is written from: the first 12 of the "needs_you" tab of every inbox
// in the unified inbox, in folder id order, keeping those the AI may read (ai_may_read of the
// account, "inbox" and the folder's path) that are not suspicious (risk below 1); then the 12
// with the latest last_date, newest first, equal dates in the order gathered. Store errors
// (an unknown account is NotFound "account") pass through.
[[nodiscard]] Result<std::vector<ThreadSummary>> needs_you_conversations(const Store& store);

// "YYYY-MM-DD|language|keys": the UTC day of `now`, the language, and the conversations' keys
// ("account id:thread id") sorted in byte order and joined by ",". The same conversations in
// any order give the same signature.
std::string brief_signature(std::int64_t now, std::string_view language, std::span<const ThreadSummary> conversations);

namespace cmd {

// The brief of the conversations that need the user, or null with `saved_only` when there is no
// brief of today for them (or "ai_summaries" is not "on"). A stored brief of the same signature
// answers without a request; no conversation answers "Nothing needs you right now." with count
// 0 and stores nothing. Otherwise the service writes it and it is stored. Errors: Cloud
// "signed_out" "You are signed out." without a service; the service's failure as it comes;
// "ai_failed" for a blank text (the stored brief is then left as it was); store errors.
Result<std::optional<NeedsYouBrief>> ai_brief(const Services& s, BriefArg a);

}  // namespace cmd
}  // namespace assist
}  // namespace velmio
