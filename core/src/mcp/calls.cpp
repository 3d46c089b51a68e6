// A tool call: the gates, the dispatch and the reading tools.
#include "mcp/calls.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "base/base64.h"
#include "base/text.h"
#include "base/utf8.h"
#include "mailbox/mailbox.h"
#include "mcp/activity.h"
#include "imap/connection.h"
#include "mcp/arguments.h"
#include "mcp/organize.h"
#include "mcp/seen.h"
#include "mcp/switches.h"
#include "mcp/tools.h"
#include "mcp/writing.h"
#include "parse/parse.h"
#include "search/search.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/search.h"

namespace velmio::mcp {

namespace {

// Carries an MCP tool call from raw request to content items. mcp_tool unpacks the request, passes
// the lock gate and "mcp_on", and hands name and arguments to run_mcp_tool, which asks the tool's
// own switch where it has one and picks the handler. Handlers answer with JSON or an error;
// mcp_tool wraps the JSON as one text item, while an attachment arrives already as content items.
// Nothing is kept here between calls. Calling run_mcp_tool directly skips the lock gate, "mcp_on"
// and the activity row.
constexpr std::int64_t kDefaultLimit = 20;
constexpr std::int64_t kLargestLimit = 50;

// Braces around pairs that each start with a string make nlohmann build an object, not an array.
Json text_item(std::string text) { return Json{{"text", std::move(text)}, {"type", "text"}}; }

// The refusal of a call while agent access is off.
CoreError access_off() { return CoreError::invalid("Letting AI apps use your email is turned off in Settings › MCP."); }

Result<Json> list_inboxes(const Store& store) {
  auto accounts = store::list_accounts(store);
  if (!accounts) return fail(accounts.error());
  return inbox_items(store, *accounts);
}

Result<Json> search_mail(const Store& store, const Json& args, std::int64_t limit) {
  const std::string query = text_of(args, "query");
  // Kept in a named string because `words` is a view into it; trimming a temporary would leave the
  // view dangling.
  const std::string_view words = text::trim(query);
  if (words.empty()) return fail(CoreError::invalid("Say what to search for."));
  SearchFilters filters = search::parse_plain(words);
  // The bin and spam stay out unless the user lets AI apps see them, whatever the query asks.
  filters.include_bin = mcp_switch(store, "mcp_spam_trash");
  // One view serves both the search predicate and mcp_shown below, so both steps judge by the same
  // rules.
  auto view = mcp_view(store);
  if (!view) return fail(view.error());
  auto found = store::search_threads_where(store, filters, {}, limit, /*conversations=*/true,
                                           [&view](const ThreadSummary& s) { return view->shows(s); });
  if (!found) return fail(found.error());
  auto shown = mcp_shown(store, *view, found->threads, limit, /*leave_out_encrypted=*/true);
  if (!shown) return fail(shown.error());
  return Json(std::move(*shown));
}

Result<Json> read_conversation(const Agent& agent, const Json& args) {
  const Services& s = agent.services;
  const assist::FetchBody fetch = [&s](std::int64_t message_id) {
    return mailbox::fetch_body(s.store, s.mail, s.secrets, message_id);
  };
  return readable_thread_for_tools(s.store, fetch, whole_number(args, "account_id").value_or(0),
                                   text_of(args, "thread_id"), mcp_switch(s.store, "mcp_attachments"));
}

// The folders a conversation of the account may be moved to.
Result<Json> list_folders(const Store& store, const Json& args) {
  // A missing account_id is looked up as account 0, so the caller gets the lookup's own answer.
  auto account = store::account(store, whole_number(args, "account_id").value_or(0));
  if (!account) return fail(account.error());
  auto folders = store::list_folders(store, account->id);
  if (!folders) return fail(folders.error());
  const ReadSwitches switches = read_switches(store);
  return folder_items(*folders, [&](const Folder& f) {
    // The same four roles as never_a_target in organize.cpp. Change both together, or this list
    // offers folders that move_conversation refuses.
    if (f.role == "junk" || f.role == "sent" || f.role == "drafts" || f.role == "trash") return false;
    return may_read(switches, *account, "inbox", f.path);
  });
}

Result<Json> spam_or_trash(const Store& store, const Json& args, std::int64_t limit) {
  const Json& folder = member(args, "folder");
  // Anything but the exact string "trash" means spam: a missing folder, a number, even "Trash".
  // The type is tested first because get_ref throws on a value that is no string.
  const bool trash = folder.is_string() && folder.get_ref<const std::string&>() == "trash";
  return mcp_newest(store, trash ? "trash" : "junk", limit);
}

// A part number: a non-negative JSON integer that fits 32 bits.
std::optional<std::uint32_t> part_of(const Json& args) {
  const Json& v = member(args, "part");
  // nlohmann parses non-negative integers as unsigned, so 2 is taken here, while 4294967296 is one
  // too large and gives nothing.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  // Also true for unsigned values, which is why those return above. What is left is signed: a
  // parsed -1 is refused, and so is 2.0, a float that matches neither test.
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

// Only whole subtypes count: "application/json" matches, "application/ld+json" and "image/svg+xml"
// don't and go out as resources.
bool reads_as_text(std::string_view mime) {
  return mime.starts_with("text/") || mime.ends_with("/json") || mime.ends_with("/xml");
}

bool shown_as_image(std::string_view mime) {
  return mime == "image/png" || mime == "image/gif" || mime == "image/jpeg" || mime == "image/webp";
}

}  // namespace

std::int64_t limit_of(const Json& args) {
  // A limit of 0 becomes 1 and 200 becomes 50. std::clamp deduces a single type from its
  // arguments, so a plain 1 would not compile.
  return std::clamp(whole_number(args, "limit").value_or(kDefaultLimit), std::int64_t{1}, kLargestLimit);
}

Json tool_list(const Store& store) {
  if (!mcp_switch(store, "mcp_on")) return Json::array();
  // Listing a tool grants nothing: run_mcp_tool asks the switches again, since a client may call a
  // tool from a list it fetched earlier.
  return tools([&store](std::string_view key) { return mcp_switch(store, key); });
}

Result<Json> mcp_read_attachment(const Agent& agent, const Json& args) {
  const Services& s = agent.services;
  // Checked here rather than by the callers, because both mcp_tool and run_mcp_tool call this
  // function directly.
  if (auto allowed = mcp_needs(s.store, "mcp_attachments"); !allowed) return fail(allowed.error());
  const std::int64_t message_id = whole_number(args, "message_id").value_or(0);
  const auto part = part_of(args);
  if (!part) return fail(CoreError::invalid("Say which attachment."));
  // Comes before any fetch, so the content of a message that fails this check is not loaded for
  // the call.
  auto message = mcp_check_message(s.store, message_id);
  if (!message) return fail(message.error());
  // Fetched only for its PGP mark, which has to be known before the raw message is opened.
  auto body = mailbox::fetch_body(s.store, s.mail, s.secrets, message_id);
  if (!body) return fail(body.error());
  // The whole message stays with the user when it came encrypted, its attachments included.
  if (body->pgp && body->pgp->encrypted) return fail(CoreError::invalid("This email is encrypted, so it isn't sent to AI."));
  auto raw = mailbox::raw_message(s.store, s.mail, message_id);
  if (!raw) return fail(raw.error());
  auto file = parse::attachment_part(*raw, *part);
  if (!file) return fail(CoreError::not_found("That attachment is no longer there."));
  // Measured before base64: exactly 5,000,000 bytes pass and become 6,666,668 characters as an
  // image or resource.
  if (file->bytes.size() > kMaxAttachmentBytes) return fail(CoreError::invalid("That attachment is too big to open here."));

  const std::string_view bytes(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
  Json items = Json::array({text_item("Attachment: " + file->name)});
  // Text that is not valid UTF-8, such as a Latin-1 file, falls through to the base64 resource:
  // JSON strings must be UTF-8, and nlohmann's default dump throws on other bytes.
  if (reads_as_text(file->mime) && utf8::is_valid(bytes)) {
    items.push_back(text_item(std::string(bytes)));
  } else if (shown_as_image(file->mime)) {
    items.push_back(Json{{"data", base64::encode(bytes)}, {"mimeType", file->mime}, {"type", "image"}});
  } else {
    // Part 3 of message 12 becomes "attachment:12/3".
    const std::string uri = "attachment:" + std::to_string(message_id) + "/" + std::to_string(*part);
    items.push_back(Json{{"resource", {{"blob", base64::encode(bytes)}, {"mimeType", file->mime}, {"uri", uri}}},
                         {"type", "resource"}});
  }
  return items;
}

Result<Json> run_mcp_tool(const Agent& agent, std::string_view name, const Json& args) {
  const Store& store = agent.services.store;
  const std::int64_t limit = limit_of(args);
  // The tools with a switch of their own: checked before any argument is looked at.
  const auto needs = [&store](std::string_view key) { return mcp_needs(store, key); };

  // The tools from here to read_conversation have no switch check in this chain; "mcp_on", checked
  // in mcp_tool, is what opens them.
  if (name == "list_inboxes") return list_inboxes(store);
  if (name == "search_mail") return search_mail(store, args, limit);
  if (name == "recent_mail") return mcp_newest(store, "inbox", limit);
  if (name == "read_conversation") return read_conversation(agent, args);
  if (name == "list_folders") {
    if (auto allowed = needs("mcp_organize"); !allowed) return fail(allowed.error());
    return list_folders(store, args);
  }
  if (name == "spam_or_trash") {
    if (auto allowed = needs("mcp_spam_trash"); !allowed) return fail(allowed.error());
    return spam_or_trash(store, args, limit);
  }
  if (name == "read_attachment") return mcp_read_attachment(agent, args);

  const Services& s = agent.services;
  if (name == "save_draft") {
    if (auto allowed = needs("mcp_drafts"); !allowed) return fail(allowed.error());
    return save_draft(s, args);
  }
  if (name == "send_email") {
    // Sending straight away is the user's explicit leave; it needs no leave to ask as well.
    if (mcp_switch(store, "mcp_send_unasked")) return mcp_send_unasked(s, args);
    if (auto allowed = needs("mcp_send"); !allowed) return fail(allowed.error());
    return mcp_ask_to_send(s, agent.sends, args);
  }
  // No switch is asked here, so an app can still learn what became of an email after "mcp_send" is
  // turned off.
  if (name == "send_status") return send_status(agent.sends, args);
  // A switch apart from "mcp_drafts": leave to save drafts doesn't open the existing ones.
  if (name == "list_drafts") {
    if (auto allowed = needs("mcp_drafts_shared"); !allowed) return fail(allowed.error());
    return list_drafts(store);
  }
  if (name == "mark_read" || name == "mark_all_read" || name == "archive_conversation" ||
      name == "move_conversation") {
    if (auto allowed = needs("mcp_organize"); !allowed) return fail(allowed.error());
    if (name == "mark_read") return mark_read(s, args);
    if (name == "archive_conversation") return archive_or_trash(s, args, "archive");
    if (name == "move_conversation") return move_conversation(s, args);
    // Reached by elimination, for "mark_all_read". A name added to the condition above needs its
    // own line before this one, or it would mark everything read. The account stays optional here:
    // without one, all inboxes are meant.
    return mcp_mark_all_read(store, connector(s), whole_number(args, "account_id"));
  }
  // Only moves to the trash, hence a different switch from delete_forever.
  if (name == "delete_conversation") {
    if (auto allowed = needs("mcp_delete"); !allowed) return fail(allowed.error());
    return archive_or_trash(s, args, "trash");
  }
  if (name == "delete_forever") {
    if (auto allowed = needs("mcp_delete_forever"); !allowed) return fail(allowed.error());
    return mcp_delete_forever(store, connector(s), whole_number(args, "account_id").value_or(0),
                              text_of(args, "thread_id"));
  }
  return fail(CoreError::invalid("Unknown tool."));
}

Json mcp_tool(const Agent& agent, std::string_view client, const Json& params) {
  const Services& s = agent.services;
  const Json& name_value = member(params, "name");
  // A name that is missing or no string becomes "", which ends as "Unknown tool." once the gates
  // are passed.
  const std::string name = name_value.is_string() ? name_value.get<std::string>() : std::string();
  const Json args = member(params, "arguments");
  // Taken first, so the log describes the mail as it was before the call changed it.
  const auto brief = brief_for_activity(s.store, name, args);

  // A lambda run on the spot, so that each early return still reaches the activity note below:
  // refused calls are logged too.
  Result<Json> content = [&]() -> Result<Json> {
    if (auto open = agent.lock_gate(); !open) return fail(open.error());
    if (!mcp_switch(s.store, "mcp_on")) return fail(access_off());
    // Placed after both gates, so a call refused by the lock or by "mcp_on" is not noted as use.
    note_mcp_use(s, name);
    // Has to come before the dump below: run_mcp_tool answers this name too, and an image would
    // then reach the AI app as JSON inside a text item.
    if (name == "read_attachment") return mcp_read_attachment(agent, args);
    auto answer = run_mcp_tool(agent, name, args);
    if (!answer) return fail(answer.error());
    // Mail can hold broken UTF-8, on which a default dump throws; `replace` puts U+FFFD in its
    // place.
    return Json::array({text_item(answer->dump(-1, ' ', false, Json::error_handler_t::replace))});
  }();

  std::optional<std::string> error;
  if (!content) error = content.error().message();
  note_agent_activity(s, client, name, args, brief, error);
  if (error) return Json{{"content", Json::array({text_item(*error)})}, {"isError", true}};
  return Json{{"content", std::move(*content)}};
}

}  // namespace velmio::mcp
