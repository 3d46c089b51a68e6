// Short replies; see short_replies.h.
#include "assist/short_replies.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "ai/errors.h"
#include "assist/written_reply.h"
#include "assist/writing.h"
#include "base/ascii.h"
#include "base/text.h"
#include "base/utf8.h"
#include "on_device/on_device.h"
#include "routing/routing.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/messages.h"
#include "store/settings.h"
#include "store/sorting.h"

namespace velmio {

const std::array<rd::Field<ShortReplies>, 1>& record_fields(ShortReplies*) {
  static const std::array f{rd::field<&ShortReplies::replies>("replies", rd::Presence::Required)};
  return f;
}

namespace assist {

namespace {

constexpr const ShortReplyLimits& kLimits = kShortReplyLimits;

// The word without its trailing characters that are neither letters nor digits: a domain name
// followed by a full stop or a comma still reads as one.
std::string_view without_trailing_marks(std::string_view word) {
  // `end` is the byte offset just behind the last letter or digit seen. "example.com)." gives
  // "example.com", and a word made only of marks gives an empty view.
  std::size_t end = 0;
  for (std::size_t at = 0; at < word.size();) {
    if (text::is_letter_or_number(utf8::next_char(word, at))) end = at;
  }
  return word.substr(0, end);
}

// At least two characters after the last ".", all letters, and something before it.
bool ends_in_domain(std::string_view word) {
  const std::size_t dot = word.rfind('.');
  // A dot at the very start has nothing before it, so ".com" is no domain.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view after = word.substr(dot + 1);
  std::size_t letters = 0;
  for (std::size_t at = 0; at < after.size(); ++letters) {
    // One character that isn't a letter settles it, so "3.50" is no domain. "e.g" fails on the
    // count below, with one letter after its last dot.
    if (!text::is_alphabetic(utf8::next_char(after, at))) return false;
  }
  return letters >= 2;
}

// The schema sets no limit on the number or length of the replies; short_replies_of applies both
// when it reads the answer.
const Json& replies_schema() {
  static const Json schema = {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", Json::array({"replies"})},
      {"properties", {{"replies", {{"type", "array"}, {"items", {{"type", "string"}}}}}}},
  };
  return schema;
}

std::string system_prompt(std::string_view who_writes, std::string_view about) {
  std::string out = "You suggest three short replies that ";
  out += who_writes;
  out +=
      " could send to the email below, so they can pick one with a tap. Each is a whole reply of at most 10 words. "
      "Make them different, as fits the email: one might agree, one decline or suggest something else, one say "
      "they'll get back to them. ";
  // Put after the task and ahead of the rules on voice and form; `about` comes last and follows
  // the closing sentence directly, so it has to bring its own leading space if it needs one.
  out += kSafetyParagraph;
  out += " Write as ";
  out += who_writes;
  out += ", in the first person, in the language of the email. No greeting, no names, no signature, no emojis.";
  out += about;
  return out;
}

std::string user_text(const MessageDetail& message) {
  std::string from = who(message.from);
  std::replace(from.begin(), from.end(), '"', '\'');
  // without_quotes runs before the cut in the return below, so the text_chars limit is spent on
  // what is left after it.
  const std::string new_text = text::without_quotes(plain_of(message));
  return "Short replies to:\n<email from=\"" + neutral(from) + "\">\n" +
         neutral(first_chars(new_text, kLimits.text_chars)) + "\n</email>";
}

}  // namespace

// Decides whether a suggestion is dropped, and leans towards yes: an "@" anywhere is enough, and
// so is a "/" inside a word, as in "and/or".
bool links(std::string_view text) {
  if (text.find('@') != std::string_view::npos) return true;
  for (std::string_view word : text::split_white_space(text)) {
    // Without this, "example.com." at the end of a sentence would have nothing after its last dot
    // and would not be recognised.
    word = without_trailing_marks(word);
    if (word.find('/') != std::string_view::npos || ends_in_domain(word)) return true;
  }
  return false;
}

// Cleans the model's list in its own order: each reply is trimmed, then dropped when empty,
// repeated, too long or holding a link. The rest is cut to the allowed number last, so a dropped
// reply makes room for a later one.
Result<std::vector<std::string>> short_replies_of(std::string_view answer) {
  auto value = read_answer(answer);
  if (!value) return fail(value.error());
  // The models are asked for an object: the positional array form of the record is no answer.
  ShortReplies read;
  if (!value->is_object() || !rd::read_record(rd::In{&*value}, read)) return fail(unreadable_answer());
  std::vector<std::string> kept;
  for (const std::string& element : read.replies) {
    const std::string_view reply = text::trim(element);
    if (reply.empty()) continue;
    // "Sounds good" and "sounds good" are one suggestion, and the first spelling stays. Only ASCII
    // letters are folded.
    if (std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return ascii::iequals(k, reply); }))
      continue;
    // A reply that is too long is left out and not shortened, since half a sentence could not be
    // sent as it stands.
    if (text::char_count(reply) > kLimits.reply_chars || links(reply)) continue;
    kept.emplace_back(reply);
  }
  // An answer with nothing usable counts as a failure, so ai_short_replies doesn't save an empty
  // list for the message.
  if (kept.empty()) return fail(unreadable_answer());
  if (kept.size() > kLimits.replies) kept.resize(kLimits.replies);
  return kept;
}

Result<std::vector<std::string>> write_short_replies(const Services& services, const FetchBody& fetch,
                                                     std::string credential, std::int64_t message_id) {
  const Store& store = services.store;
  // With the on-device model ready and its setting "on", the credential passed in is replaced,
  // whatever it was. The setting is read only when the model is ready.
  if (on_device::on_device_state(services) == on_device::kReady) {
    auto on = store::effective_setting(store, "ai_on_device");
    if (!on) return fail(on.error());
    if (*on == "on") credential = routing::kOnDevice;
  }
  auto message = store::message_detail(store, message_id);
  if (!message) return fail(message.error());
  // Only one message is sent, but its whole conversation has to pass: a suspicious or encrypted
  // message elsewhere in it also refuses the request.
  auto readable = readable_thread(store, message->account_id, message->thread_id);
  if (!readable) return fail(readable.error());
  if (auto refused = refuse_encrypted(*readable); !refused) return fail(refused.error());
  auto messages = with_bodies(std::move(*readable), fetch);
  if (!messages) return fail(messages.error());
  // Asked again because the fetch may have brought bodies that show encryption the stored data did
  // not.
  if (auto refused = refuse_encrypted(*messages); !refused) return fail(refused.error());
  const auto own = std::find_if(messages->begin(), messages->end(),
                                [&](const MessageDetail& m) { return m.id == message_id; });
  // The conversation can be readable without this message, for example when this one lies in a
  // skipped folder and an answer to it does not.
  if (own == messages->end()) return fail(ai::ai_error(ai::kOff, "AI isn't allowed to read this email."));

  auto account = store::account(store, message->account_id);
  if (!account) return fail(account.error());
  const std::string who_writes = who(Addr{account->display_name, account->email});
  const std::string system = system_prompt(who_writes, about_line(*account, who_writes));
  auto answer = routing::ask_writer(services, credential, system, user_text(*own), replies_schema());
  if (!answer) return fail(answer.error());
  return short_replies_of(*answer);
}

// The first successful call for a message asks the model and saves the result; later ones return
// what was saved. The gate comes before the lookup, so saved replies aren't shown either once the
// feature is off.
Result<ShortReplies> ai_short_replies(const Services& services, const FetchBody& fetch, std::int64_t message_id) {
  auto credential = ai_key_for(services, "ai_replies");
  if (!credential) return fail(credential.error());
  auto stored = store::quick_replies(services.store, message_id);
  if (!stored) return fail(stored.error());
  if (*stored) return ShortReplies{std::move(**stored)};
  auto replies = write_short_replies(services, fetch, std::move(*credential), message_id);
  if (!replies) return fail(replies.error());
  // A failed save fails the whole call, even though the replies were already written.
  if (auto saved = store::save_quick_replies(services.store, message_id, *replies); !saved) {
    return fail(saved.error());
  }
  return ShortReplies{std::move(*replies)};
}

}  // namespace assist
}  // namespace velmio
