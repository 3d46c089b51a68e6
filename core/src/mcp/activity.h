// The agent activity log as the tool calls write it: which kind of use a tool is, the name an AI
// app is logged under, the description of the mail a call concerns (taken before the call runs,
// so it shows the mail as it was), the row written after it, and the note of the last tool use
// (setting "mcp_last_used").
//
// Writing the log never makes a tool call fail: every failure here is dropped and the row is
// written with what could be had. Every text from an AI app or a mail is stored as text; every
// cut counts characters (Unicode scalar values), never bytes.
//
// Threads: any, several at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/activity.h"

namespace velmio {
class Store;
struct Services;
}  // namespace velmio

namespace velmio::mcp {

// "reading", "organizing" or "sending"; none for a tool that is not logged (an unknown name,
// mark_all_read and send_status among them).
std::optional<std::string_view> kind_of(std::string_view tool);
// "done" without an error text; with one, "refused" when it says "allowed" or "turned off", else
// "failed".
std::string_view outcome_of(const std::optional<std::string>& error);
// The name an AI app is logged under: a known app's own name when the given name, lower-cased,
// contains one of the known marks (first match in a fixed order); else the name trimmed and cut
// to 200 characters; "An AI app" when that leaves nothing. Plain text, never markup.
std::string app_name(std::string_view given);
// The names joined with ", " as long as the text stays within 2,000 characters, then " and <n>
// more" for the rest (starting "and" when not even the first fits); "" for none.
std::string people_in_words(std::span<const std::string> names);

// What the log will say about the mail the call concerns: the conversation of the organizing
// tools and read_conversation ("thread_id" with a whole-number "account_id"; a "msg:<id>" thread
// also names that message), the message answered by save_draft and send_email
// ("reply_to_message_id") or opened by read_attachment ("message_id"). None for other tools,
// missing arguments, or nothing found.
std::optional<store::Brief> brief_for_activity(const Store& store, std::string_view tool, const nlohmann::json& args);

// Writes the row of one finished tool call (nothing for a tool without a kind): `app` as the AI
// app gave it, `error` the display text of the call's error, none when it succeeded. The row's
// time is the services' clock. Failures are dropped.
void note_agent_activity(const Services& s, std::string_view app, std::string_view tool, const nlohmann::json& args,
                         const std::optional<store::Brief>& brief, const std::optional<std::string>& error);

// Stores "<unix seconds> <tool>" under "mcp_last_used" (the tool as called, "" when none was
// named). Called for every call past the lock and "mcp_on" gates; a failure is dropped.
void note_mcp_use(const Services& s, std::string_view tool);

}  // namespace velmio::mcp
