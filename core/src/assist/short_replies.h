// Short replies: up to three one-tap answers of a few words for one received message, shown as
// chips under it in the reader. They are written by the smart model (or the on-device model, when
// it is ready and switched on) from the message's own new text only, and kept once per message in
// the store: by the new-mail pipeline ahead of time, or by "ai_short_replies" on first demand. Only
// short, distinct replies without anything link-like survive: a tap sends a reply in the user's
// name, so the mail being answered must never be able to slip an address or a link into it.
//
// Threads: any, several at once; a request blocks its thread until the model answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assist/material.h"
#include "base/error.h"
#include "model/read.h"

namespace velmio {

struct Services;

// The answer of "ai_short_replies": 0 to 3 reply texts.
struct ShortReplies {
  std::vector<std::string> replies;
  bool operator==(const ShortReplies&) const = default;
};
const std::array<rd::Field<ShortReplies>, 1>& record_fields(ShortReplies*);
inline std::string_view record_name(ShortReplies*) { return "ShortReplies"; }

}  // namespace velmio

namespace velmio::assist {

struct ShortReplyLimits {
  // The message's new text the model reads: enough for what it asks, never a whole history.
  std::size_t text_chars = 1'500;
  // The longest reply kept, in characters after trimming: a chip holds one line.
  std::size_t reply_chars = 120;
  // The replies kept for one message.
  std::size_t replies = 3;
};
inline constexpr ShortReplyLimits kShortReplyLimits{};

// Whether a reply holds something link-like: an "@" anywhere, or a word (split at Unicode white
// space, its trailing characters that are neither letters nor digits cut off) that holds "/", or
// whose last "." is not its first character and is followed by at least two characters, all
// Unicode letters. So "example.com." counts, while "3.50", "e.g." and a closing full stop do not.
bool links(std::string_view text);

// The model's answer read: JSON whose "replies" is an array of strings only; each reply trimmed,
// and dropped when empty, a repeat (ignoring ASCII case) of one kept, longer than 120 characters
// or link-like; the first three kept. "ai_failed" "The AI couldn't work that one out." for an
// answer of another shape or when none is kept.
[[nodiscard]] Result<std::vector<std::string>> short_replies_of(std::string_view answer);

// One to three short replies for the message, asked with `credential` (replaced by the on-device
// model while it is ready and "ai_on_device" is "on"). The conversation is loaded as the AI may
// read it and refused when encrypted, before and after the bodies are fetched with `fetch`; the
// message itself not among the readable ones is "ai_off" "AI isn't allowed to read this email.".
// Only this message goes out: its text without quotes, cut to 1,500 characters. Store, fetch and
// model failures pass through unchanged. Nothing is stored.
[[nodiscard]] Result<std::vector<std::string>> write_short_replies(const Services& services,
                                                                   const FetchBody& fetch,
                                                                   std::string credential,
                                                                  std::int64_t message_id);

// "ai_short_replies": the replies behind the "ai_replies" gate (which holds for stored
// replies too): the stored list as it is, the empty one included, else written and stored. Nothing
// is stored when writing fails.
[[nodiscard]] Result<ShortReplies> ai_short_replies(const Services& services, const FetchBody& fetch,
                                                     std::int64_t message_id);

}  // namespace velmio::assist
