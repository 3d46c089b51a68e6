// The agent activity log's rows, as tool calls write them.
#include "mcp/activity.h"

#include <array>
#include <charconv>
#include <utility>
#include <vector>

#include "base/text.h"
#include "drafts/drafts.h"
#include "mcp/arguments.h"
#include "mcp/seen.h"
#include "services/services.h"
#include "store/settings.h"

namespace velmio::mcp {

namespace {

using Json = nlohmann::json;

// Texts written into a row are cut to this many characters.
constexpr std::size_t kTextChars = 200;
// Recipient lists are written in words up to about this many characters.
constexpr std::size_t kPeopleChars = 2'000;

std::string cut(std::string_view text) { return std::string(text::first_chars(text, kTextChars)); }

bool names_conversation(std::string_view tool) {
  return tool == "mark_read" || tool == "move_conversation" || tool == "archive_conversation" ||
         tool == "delete_conversation" || tool == "delete_forever" || tool == "read_conversation";
}

// A whole decimal number that fits in 64 signed bits, all of the text; none otherwise.
std::optional<std::int64_t> decimal(std::string_view text) {
  std::int64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

bool writes_mail(std::string_view tool) { return tool == "save_draft" || tool == "send_email"; }

// The bare addresses of an AI app's recipient list; one that does not read counts as no one.
std::vector<std::string> recipients(const Json& list) {
  auto read = addresses(list);
  if (!read) return {};
  return address_texts(*read);
}

Json detail_of(const Store& store, std::string_view tool, const Json& args) {
  if (tool == "mark_read") {
    const Json& read = member(args, "read");
    return Json{{"read", read.is_boolean() ? read.get<bool>() : true}};
  }
  if (writes_mail(tool)) {
    std::vector<std::string> to = recipients(member(args, "to"));
    const auto answered = whole_number(args, "reply_to_message_id");
    if (to.empty() && answered) {
      auto goes_to = drafts::reply_goes_to(store, whole_number(args, "account_id").value_or(0), *answered);
      if (goes_to) to = std::move(*goes_to);
    }
    const std::vector<std::string> cc = recipients(member(args, "cc"));
    auto unasked = store::effective_setting(store, "mcp_send_unasked");
    const bool needs_ok = tool == "send_email" && !(unasked && *unasked == "on");
    return Json{{"to", people_in_words(to)},
                {"cc", people_in_words(cc)},
                {"subject", cut(text_of(args, "subject"))},
                {"needs_ok", needs_ok}};
  }
  if (tool == "search_mail") return Json{{"query", cut(text_of(args, "query"))}};
  if (tool == "spam_or_trash" || tool == "move_conversation") return Json{{"folder", cut(text_of(args, "folder"))}};
  return nullptr;
}

}  // namespace

std::optional<std::string_view> kind_of(std::string_view tool) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kinds{{
      {"list_inboxes", "reading"},
      {"list_folders", "reading"},
      {"search_mail", "reading"},
      {"recent_mail", "reading"},
      {"read_conversation", "reading"},
      {"read_attachment", "reading"},
      {"spam_or_trash", "reading"},
      {"list_drafts", "reading"},
      {"mark_read", "organizing"},
      {"move_conversation", "organizing"},
      {"archive_conversation", "organizing"},
      {"delete_conversation", "organizing"},
      {"delete_forever", "organizing"},
      {"save_draft", "sending"},
      {"send_email", "sending"},
  }};
  for (const auto& [name, kind] : kinds) {
    if (name == tool) return kind;
  }
  return std::nullopt;
}

std::string_view outcome_of(const std::optional<std::string>& error) {
  if (!error) return "done";
  if (text::contains(*error, "allowed") || text::contains(*error, "turned off")) return "refused";
  return "failed";
}

std::string app_name(std::string_view given) {
  // In this order: "claude code" before "claude", so the coding tool is not taken for the chat app.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> known{{
      {"claude-code", "Claude Code"},
      {"claude code", "Claude Code"},
      {"claude", "Claude"},
      {"codex", "Codex"},
      {"cursor", "Cursor"},
      {"windsurf", "Windsurf"},
      {"visual studio code", "VS Code"},
      {"vscode", "VS Code"},
  }};
  const std::string lowered = text::lower(given);
  for (const auto& [mark, name] : known) {
    if (text::contains(lowered, mark)) return std::string(name);
  }
  const std::string_view trimmed = text::trim(given);
  if (trimmed.empty()) return "An AI app";
  return cut(trimmed);
}

std::string people_in_words(std::span<const std::string> names) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::size_t length = text::char_count(names[i]);
    if (chars + length > kPeopleChars) {
      out += " and " + std::to_string(names.size() - i) + " more";
      return std::string(text::trim(out));
    }
    if (i > 0) {
      out += ", ";
      chars += 2;
    }
    out += names[i];
    chars += length;
  }
  return out;
}

std::optional<store::Brief> brief_for_activity(const Store& store, std::string_view tool, const Json& args) {
  if (names_conversation(tool)) {
    const Json& thread = member(args, "thread_id");
    const auto account = whole_number(args, "account_id");
    if (!thread.is_string() || !account) return std::nullopt;
    const std::string& thread_id = thread.get_ref<const std::string&>();
    std::optional<std::int64_t> message_id;
    if (thread_id.starts_with("msg:")) message_id = decimal(std::string_view(thread_id).substr(4));
    return store::activity_brief(store, account, thread_id, message_id);
  }
  const char* key = writes_mail(tool) ? "reply_to_message_id" : tool == "read_attachment" ? "message_id" : nullptr;
  if (key == nullptr) return std::nullopt;
  const auto message_id = whole_number(args, key);
  if (!message_id) return std::nullopt;
  return store::activity_brief(store, std::nullopt, "", message_id);
}

void note_agent_activity(const Services& s, std::string_view app, std::string_view tool, const Json& args,
                         const std::optional<store::Brief>& brief, const std::optional<std::string>& error) {
  const auto kind = kind_of(tool);
  if (!kind) return;
  store::ActivityEntry entry;
  entry.at = s.unix_now();
  entry.app = app_name(app);
  entry.tool = std::string(tool);
  entry.kind = std::string(*kind);
  entry.outcome = std::string(outcome_of(error));
  if (error) entry.problem = cut(text::trim(*error));
  if (brief) {
    entry.account_id = brief->account_id;
  } else if (const auto account = whole_number(args, "account_id")) {
    entry.account_id = store::known_account(s.store, *account);
  }
  entry.brief = brief;
  entry.detail = detail_of(s.store, tool, args);
  (void)store::save_activity(s.store, entry);
}

void note_mcp_use(const Services& s, std::string_view tool) {
  (void)store::set_setting(s.store, "mcp_last_used", std::to_string(s.unix_now()) + " " + std::string(tool));
}

}  // namespace velmio::mcp
