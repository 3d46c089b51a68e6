// AI material: which mail the AI may read, a conversation loaded for AI work, and messages and
// calendar events packed into the text that goes into a prompt. Every assistant feature passes
// through here (after ai_key_for), so this is the one place where the user's "What AI may read"
// choices, encrypted mail and suspicious mail are enforced, and where mail text is made safe to
// sit between the prompt's own <email> and <event> markers.
//
// The agent-access tools (mcp/) load conversations through readable_thread_where with their own
// read test and get them as JSON from tools_conversation.
//
// Refusals are CoreError::Ai "ai_blocked"; store and fetch errors pass through unchanged.
// Threads: any, several at once.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "model/model.h"

namespace velmio {
class Store;
struct Services;
}  // namespace velmio

namespace velmio::assist {

// ---- the feature gate and the read rules ----

// The credential that will answer for the feature whose on/off setting is `feature`
// ("ai_summaries", "ai_replies", "ai_rules"): "ai_off" "This is turned off in Settings › AI."
// unless the setting reads "on"; "ai_key" "Connect an AI plan or key in Settings › AI first."
// when routing::ai_credential gives none. Errors of either read pass through.
[[nodiscard]] Result<std::string> ai_key_for(const Services& services, std::string_view feature);
// The same gate over another source of the credential (the new-mail pipeline's step), asked only
// once the setting reads "on".
[[nodiscard]] Result<std::string> ai_key_for(
    const Store& store, std::string_view feature,
    const std::function<Result<std::optional<std::string>>()>& credential);
// "ai_key" "Connect an AI plan or key in Settings › AI first.": no AI is set up.
CoreError no_credential();
// "ai_off" "This is turned off in Settings › AI.": the feature's switch is off.
CoreError turned_off();

// The account's AI switch: shared_ai_allowed for a team's shared inbox, else ai_allowed.
bool ai_switch(const Account& account);

// Whether the AI may read a folder of the account: never drafts, trash or junk; nothing while the
// account's switch is off; never a path listed in ai_skip_folders (compared exactly).
bool ai_may_read(const Account& account, std::string_view role, std::string_view path);

// The refusal for a conversation nothing of which may be read: with the switch on, a folder rule
// refused; off, the team's or the user's own inbox has AI off.
CoreError not_readable(const Account& account, bool switch_on);

// Whether the message's stored body says it was encrypted.
bool is_encrypted(const MessageDetail& message);
// The first encrypted message refuses the whole call; messages without a stored body pass.
[[nodiscard]] Result<void> refuse_encrypted(std::span<const MessageDetail> messages);

// ---- loading a conversation ----

using ReadTest = std::function<bool(const Account& account, std::string_view role, std::string_view path)>;
// A message's body, fetched from its server when it was never stored (the mailbox's fetch_body).
using FetchBody = std::function<Result<Body>(std::int64_t message_id)>;

// The conversation's messages the test lets the AI read, oldest first: the ordinary view of the
// conversation plus its copies in the trash and junk folders the test allows (each not yet
// present by message id or Message-ID). A readable message with risk 1 or more refuses the whole
// conversation unless `risky_allowed`; a message whose folder is gone or that the test refuses
// is dropped and never refuses; with nothing left, not_readable.
[[nodiscard]] Result<std::vector<MessageDetail>> readable_thread_where(const Store& store, std::int64_t account_id,
                                                                       std::string_view thread_key,
                                                                       const ReadTest& may_read, bool risky_allowed);
// readable_thread_where with ai_may_read and risky mail never allowed.
[[nodiscard]] Result<std::vector<MessageDetail>> readable_thread(const Store& store, std::int64_t account_id,
                                                                 std::string_view thread_key);

// Every message given its body: the ones without are fetched one after another; the first
// failure fails the whole call.
[[nodiscard]] Result<std::vector<MessageDetail>> with_bodies(std::vector<MessageDetail> messages,
                                                             const FetchBody& fetch);

// The whole readable conversation as email material: refused when encrypted before and again
// after the bodies were fetched.
[[nodiscard]] Result<std::string> thread_material(const Store& store, const FetchBody& fetch,
                                                  std::int64_t account_id, std::string_view thread_key);

// The message's source item for the question and chat screens and the message itself; none for a
// message in a folder that is gone, a risky or encrypted message, or one the AI may not read.
[[nodiscard]] Result<std::optional<std::pair<nlohmann::json, MessageDetail>>> source_for_ai(const Store& store,
                                                                                           std::int64_t message_id);

// Up to `count` texts of the user's latest sent mail, outside the skipped folders; none while the
// account's AI switch is off.
[[nodiscard]] Result<std::vector<std::string>> how_they_write(const Store& store, std::int64_t account_id,
                                                              std::int64_t count);

// ---- the text a prompt gets ----

// The first `n` characters (code points; an ill-formed sequence counts as one each maximal
// subpart and is kept as it was): a view into `s`.
std::string_view first_chars(std::string_view s, std::size_t n);

// "name <address>", or the bare address when the name is empty.
std::string who(const Addr& address);

// The plain text of a message: the visible text of HTML that is not blank, else the text part;
// the invisible characters U+200B, U+200C, U+200D, U+2060, U+FEFF, U+00AD and U+034F removed,
// ill-formed UTF-8 read as U+FFFD. Empty without a body.
std::string plain_of(const MessageDetail& message);

// Mail text made safe for a prompt: each "<" directly before "email" or "event" (or "/" and one of
// them), in any case, becomes "["; then "Note from the person" and then "Question:" become
// "(quoted) ".
std::string neutral(std::string_view text);

// The messages as email elements, in the given order, each text cut to max(800, 12,000 / count)
// characters; the empty text for none.
std::string as_material(std::span<const MessageDetail> messages);

// One event element: "<event id=\"{id}\">", "Title: " and the subject, the text, "</event>".
std::string event_material(std::int64_t passage_id, std::string_view subject, std::string_view text);

// A message's source item: id, account_id, thread_id, folder_id, subject, from (the name, else
// the address) and date.
nlohmann::json message_source(const MessageDetail& message);
// An event's source item: the passage id, no account, thread or folder, the subject as it is, the
// sender text, the date and "source_type" "event".
nlohmann::json event_source(std::int64_t passage_id, std::string_view subject, std::string_view from,
                            std::int64_t date);

// The agent-access tools' array, one object per message in the given order; an encrypted message
// is listed with its text withheld and a note; attachments only when asked for.
nlohmann::json tools_conversation(std::span<const MessageDetail> messages, bool attachments);

}  // namespace velmio::assist
