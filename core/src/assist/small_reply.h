// Written replies on the on-device model. The operating system's small model can't be asked for a
// whole reply in one go: it first says in one sentence what the newest email is about and what it
// asks, then writes a greeting, an answer and a closing from that, the user's note and a little
// background (never the whole conversation), and the program tidies and joins the parts. Every
// item of the note that carries a digit (an amount, a date, a time) must be in the reply: when one
// is missing, or the reply came back empty, the model is asked once more. At most three requests
// go out for one reply, one after another, each through on_device::ask_on_device and so under the
// engine's single on-device permit.
//
// Threads: any, several at once.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::assist {

struct SmallReplyLimits {
  // The newest email as the model reads it: enough for any real question, small for its context.
  std::size_t newest_chars = 3'000;
  // Earlier messages given as background, and the characters of each: who said what, not all of it.
  std::size_t background_messages = 3;
  std::size_t background_chars = 300;
  // What the user says about themselves, and their own notes on how they write.
  std::size_t about_chars = 400;
  std::size_t own_notes_chars = 400;
  // The model's sentence about the newest email: one sentence is what the writing step needs.
  std::size_t sentence_chars = 200;
};
inline constexpr SmallReplyLimits kSmallReplyLimits{};

// The reply text made from one writing answer, a JSON object with the strings "greeting", "answer"
// and "closing" (other keys ignored): each part tidied; an empty answer makes the whole reply
// empty; a greeting that does not end in ",", ".", "!" or ":" gets ","; the non-empty parts joined
// by a blank line. "ai_failed" "The AI couldn't work that one out." for an answer of another
// shape; nothing is written to standard error.
[[nodiscard]] Result<std::string> parts_of_small_reply(std::string_view answer);

// The text without emoji (U+2600 to U+27BF, U+1F000 to U+1FAFF, the joiner U+200D and the
// variation selector U+FE0F), each line's runs of spaces made one space (other white space inside
// a line kept), lines and blank lines kept, the whole trimmed. Ill-formed bytes become U+FFFD.
std::string tidy_small_reply(std::string_view text);

// The items of a note that must reach the reply: the pieces between white space and "(", ")", ",",
// ";", trimmed of ".", "!", "?", ":", '"' and "'" at both ends, that hold an ASCII digit; in
// order, repeats kept. "budget 1,200" gives "1" and "200".
std::vector<std::string> must_haves(std::string_view note);

// The must_haves of the note, as written there, that the reply does not contain once both sides
// lose their spaces and commas and are lower-cased: 1200 is found in "1,200" and "1 200", 3 in
// "3pm".
std::vector<std::string> missing_from(std::string_view note, std::string_view reply);

// A reply to `answered` (a message of `messages`, the conversation in date order with bodies, all
// already refused when encrypted) from the account, following the user's `instruction` (may be
// empty); the reply text, untrimmed. The understanding request's failure is dropped; a failed first
// writing request counts as an empty first reply. Fails only when no reply is left: with the
// second writing request's own error when it failed, else "ai_failed" "The on-device AI couldn't
// write this reply. Say what to reply in a few words and try again, or connect Claude or ChatGPT in
// Settings › AI." A failed read of the account's style profile only leaves the user's own notes out.
[[nodiscard]] Result<std::string> write_reply_on_device(const Services& services, const MessageDetail& answered,
                                                        const Account& account,
                                                        std::span<const MessageDetail> messages,
                                                        std::string_view instruction);

}  // namespace velmio::assist
