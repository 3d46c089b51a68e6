// Written replies in the user's voice: a whole reply to one message, ready to send, written by the
// smart model from the conversation the AI may read, the user's note, what the user says about
// themselves and how they write. While the model writes, the reply goes piece by piece to the
// host's writing listener under the caller's live id; with "ai_best_drafts" on, the fast model
// scores the draft and a draft scored 6 or less is rewritten once (and then nothing is shown while
// it is written). On the on-device model the whole job goes to write_reply_on_device
// (small_reply.h), without preview, check or rewrite. Nothing is stored or sent.
//
// Threads: any, several at once, each command with its own live id; the listener is called on the
// command's own thread, one piece at a time and in order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "assist/material.h"
#include "assist/writing.h"
#include "base/error.h"
#include "model/model.h"
#include "model/read.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio {

// The arguments of "ai_write_reply" (and "ai_short_replies", which reads only the message).
struct WriteReplyArg {
  std::int64_t message_id = 0;
  std::string instruction;          // the user's note on what to say; may be empty
  std::optional<std::string> live;  // tags the live preview's pieces; none: no preview
};
const std::array<rd::Field<WriteReplyArg>, 3>& record_fields(WriteReplyArg*);
inline std::string_view record_name(WriteReplyArg*) { return "WriteReplyArg"; }

// The answer of "ai_write_reply": "checked" only when best drafts are on and the on-device flow
// was not used (true when the reviewer's score was read), "improved" only when checked (true when
// "reply" is the rewritten draft).
struct WrittenReply {
  std::string reply;
  std::optional<bool> checked;
  std::optional<bool> improved;
  bool operator==(const WrittenReply&) const = default;
};
const std::array<rd::Field<WrittenReply>, 3>& record_fields(WrittenReply*);
inline std::string_view record_name(WrittenReply*) { return "WrittenReply"; }

}  // namespace velmio

namespace velmio::assist {

struct WrittenReplyLimits {
  // What the user says about themselves: the facts a reply may use, not a life story.
  std::size_t about_chars = 1'000;
  // Sent texts shown as samples when no writing-style profile is given.
  std::int64_t samples = 5;
  // The highest reviewer's score that is rewritten (on the 1 to 10 scale the reviewer is told).
  std::int64_t worst_kept = 6;
};
inline constexpr WrittenReplyLimits kWrittenReplyLimits{};

// The reviewer's answer.
struct DraftCheck {
  std::int64_t score = 0;
  std::string problem;
};
// Read from an object only: a 64-bit integer "score" (never "7" or 6.5) and a string "problem".
const std::array<rd::Field<DraftCheck>, 2>& record_fields(DraftCheck*);
bool read_value(rd::In in, DraftCheck& out);

// The sentence about the user for the system prompt: empty when the account's "about" is blank,
// else " What ", who, " says about themselves and this inbox, to use as facts:", a blank line and
// the first 1,000 characters of the trimmed text.
std::string about_line(const Account& account, std::string_view who);

// The model's answer read as an object with the string "reply" (other keys ignored): the reply as
// it stands. Anything else writes one line to standard error, "AI reply not in shape (" the
// reading error's category ("syntax", "eof" or "data"), " at line ", line, " column ", column, ", ",
// the answer's length in characters and " chars)", never any of the answer's words, and fails
// with "ai_failed" "The AI couldn't work that one out.".
[[nodiscard]] Result<std::string> reply_of(std::string_view answer);

// The reviewer's request on the fast model: the note, the whole request text the draft was
// written from, and the draft. The model's failure as it is; "ai_failed" for an answer that is not
// an object with an integer "score" and a string "problem" (nothing written to standard error).
[[nodiscard]] Result<DraftCheck> check_draft(const Services& services, std::string_view credential,
                                             std::string_view note, std::string_view request, std::string_view draft);

// One step of the live preview: the part of the reply's text so far (`value`) not yet passed on,
// given that `sent` bytes were, or none. A character cut off at the end of `value` counts only
// once it is whole, so no piece ever ends inside one; a value that has not grown, that shrank, or
// whose byte `sent` falls inside a character gives none. `sent` becomes the bytes passed on.
std::optional<std::string_view> live_piece(std::string_view value, std::size_t& sent);

// "ai_write_reply": the gate ("ai_replies"), the message (NotFound "message"), its conversation as
// the AI may read it, encrypted mail refused before and after the bodies are fetched with `fetch`,
// the account; then either the on-device flow or the smart model's reply, checked and rewritten
// with best drafts on. Fails with the gate's, the read rules' and the store's errors, a failed
// fetch, a failed read of "ai_best_drafts" or of the sent samples, the first request's own
// failure and an unreadable first answer; a failed check or rewrite only shows in the answer.
[[nodiscard]] Result<WrittenReply> ai_write_reply(const Services& services, const FetchBody& fetch,
                                                  const DraftStyle& style, const WriteReplyArg& arg);

}  // namespace velmio::assist
