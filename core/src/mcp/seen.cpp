// What outside AI apps see.
#include "mcp/seen.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/text.h"
#include "base/utf8.h"
#include "classify/visible.h"
#include "mcp/arguments.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/lists.h"
#include "store/messages.h"
#include "store/summaries.h"

namespace velmio::mcp {

namespace {

// Decides which mail an outside AI app gets to see and checks the addresses it sends. Lists go
// through mcp_shown, which mcp_newest calls with ever larger pages; whole conversations go through
// readable_by_apps, the first step of both mcp_conversation and readable_thread_for_tools; a
// single message goes through mcp_check_message. Each of these passes store errors on to its
// caller, and nothing is kept between calls. The remaining functions work only on their arguments,
// apart from inbox_items, which asks the store about each account.
CoreError not_allowed() { return CoreError::invalid("That email isn't allowed."); }

// Characters an address may not hold besides white space, control and format characters: they
// separate, quote or comment addresses in a header, or end one in the SMTP envelope.
constexpr std::string_view kNotInAddress = ",;<>\"()[]\\";

bool is_address(std::string_view text) {
  // The last "@" splits the text, so an earlier one is accepted: "a@b@c" passes, "a@" doesn't.
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return false;
  for (std::size_t i = 0; i < text.size();) {
    // next_char moves i past the character it decodes, which is why the loop header has no step.
    const char32_t c = utf8::next_char(text, i);
    if (text::is_white_space(c) || utf8::is_control(c) || text::is_format(c)) return false;
    // The cast is sound for ASCII only: without the range check U+012C would shrink to 0x2C and be
    // refused as a comma.
    if (c < 0x80 && kNotInAddress.find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// The messages of the conversation AI apps may read, with the switches read once for the call.
Result<std::vector<MessageDetail>> readable_by_apps(const Store& store, std::int64_t account_id,
                                                    std::string_view thread_id) {
  const ReadSwitches switches = read_switches(store);
  // The test holds a reference to the local switches, so it may be used only until this function
  // returns.
  const assist::ReadTest test = [&switches](const Account& account, std::string_view role, std::string_view path) {
    return may_read(switches, account, role, path);
  };
  return assist::readable_thread_where(store, account_id, thread_id, test, mcp_switch(store, "mcp_suspicious"));
}

}  // namespace

Json trimmed(const ThreadSummary& s) {
  return Json{{"account_id", s.account_id}, {"thread_id", s.thread_id},     {"subject", s.subject},
              {"people", s.participants},   {"preview", s.snippet},         {"date", s.last_date},
              {"unread", s.unread_count > 0}};
}

Result<std::vector<Json>> mcp_shown(const Store& store, const McpView& view, std::span<const ThreadSummary> summaries,
                                    std::int64_t limit, bool leave_out_encrypted) {
  std::vector<Json> out;
  // With no readable folder nothing can be shown, so the store isn't asked at all.
  if (summaries.empty() || view.folders.empty()) return out;
  for (const ThreadSummary& summary : summaries) {
    if (!view.shows(summary)) continue;
    // Checked before the two store reads, so nothing is read beyond the limit; a limit of 0 gives
    // an empty list.
    if (static_cast<std::int64_t>(out.size()) >= limit) break;
    // The incoming summary may describe messages in folders the view leaves out; listing it
    // unchanged could show their subject or preview. Only the re-read one goes into the answer.
    auto within = store::thread_summary_within(store, summary, view.folders);
    if (!within) return fail(within.error());
    if (!*within) continue;
    auto encrypted = store::thread_encrypted(store, summary.account_id, summary.thread_id);
    if (!encrypted) return fail(encrypted.error());
    Json item = trimmed(**within);
    if (*encrypted) {
      // Skipped before push_back, so a left-out conversation takes no place in the limit.
      if (leave_out_encrypted) continue;
      item["preview"] = "";
      item["encrypted"] = true;
    }
    out.push_back(std::move(item));
  }
  return out;
}

Result<Json> mcp_newest(const Store& store, std::string_view role, std::int64_t limit) {
  if (limit <= 0) return Json::array();
  auto view = mcp_view(store);
  if (!view) return fail(view.error());
  auto all = store::all_inbox_folders(store, role);
  if (!all) return fail(all.error());
  std::vector<std::int64_t> folders;
  // Narrowed before paging, so that pages aren't filled with conversations from folders the view
  // doesn't hold.
  std::copy_if(all->begin(), all->end(), std::back_inserter(folders),
               [&](std::int64_t id) { return view->folders.contains(id); });

  // Each round reads again from the start with a larger page and rebuilds the result, so nothing
  // has to be joined or freed of duplicates. A limit of 10 reads 10, 20, then 40. Past half the
  // largest int64 the page stays as it is, because doubling it would overflow.
  for (std::int64_t page = limit;; page = page > std::numeric_limits<std::int64_t>::max() / 2 ? page : page * 2) {
    auto summaries = store::list_across(store, folders, page, 0, /*conversations=*/true, std::nullopt, false);
    if (!summaries) return fail(summaries.error());
    auto shown = mcp_shown(store, *view, *summaries, limit, false);
    if (!shown) return fail(shown.error());
    // A page that comes back short means the list has run out: with limit 10, page 20, 14
    // summaries and 7 of them shown, the 7 are the answer.
    if (static_cast<std::int64_t>(shown->size()) >= limit || static_cast<std::int64_t>(summaries->size()) < page) {
      return Json(std::move(*shown));
    }
  }
}

Result<ConversationRef> mcp_conversation(const Store& store, const Json& args) {
  ConversationRef ref{whole_number(args, "account_id").value_or(0), text_of(args, "thread_id")};
  // Read only for the permission check; the messages are dropped and the caller gets just the ids.
  auto messages = readable_by_apps(store, ref.account_id, ref.thread_id);
  if (!messages) return fail(messages.error());
  return ref;
}

Result<MessageDetail> mcp_check_message(const Store& store, std::int64_t message_id) {
  auto message = store::message_detail(store, message_id);
  if (!message) return fail(message.error());
  auto account = store::account(store, message->account_id);
  if (!account) return fail(account.error());
  auto folders = store::list_folders_counted(store, message->account_id, true);
  if (!folders) return fail(folders.error());
  const auto folder = std::find_if(folders->begin(), folders->end(),
                                   [&](const Folder& f) { return f.id == message->folder_id; });
  // A folder missing from the account's list counts as unreadable. This refusal and the two below
  // share one text, so the answer doesn't tell which rule applied.
  if (folder == folders->end()) return fail(not_allowed());
  if (!mcp_may_read(store, *account, folder->role, folder->path)) return fail(not_allowed());
  if (message->risk > 0 && !mcp_switch(store, "mcp_suspicious")) return fail(not_allowed());
  return std::move(*message);
}

Result<Json> readable_thread_for_tools(const Store& store, const assist::FetchBody& fetch, std::int64_t account_id,
                                       std::string_view thread_id, bool attachments) {
  // The permission check comes before with_bodies, so a refused conversation causes no fetch.
  auto messages = readable_by_apps(store, account_id, thread_id);
  if (!messages) return fail(messages.error());
  auto whole = assist::with_bodies(std::move(*messages), fetch);
  if (!whole) return fail(whole.error());
  return assist::tools_conversation(*whole, attachments);
}

Result<std::vector<Addr>> addresses(const Json& value) {
  std::vector<Addr> out;
  if (!value.is_array()) return out;
  for (const Json& element : value) {
    // Kept in a named variable because the trimmed text below is a view into it.
    const std::string given = element.is_string() ? element.get<std::string>() : std::string();
    const std::string_view text = text::trim(given);
    if (!is_address(text)) {
      // Put together a piece at a time: GCC 12's optimiser misreads `"\"" + std::string(...)` as
      // an overlapping copy and, with warnings as errors, fails the Release build.
      std::string problem = "\"";
      problem += text;
      problem += "\" isn't an email address.";
      return fail(CoreError::invalid(problem));
    }
    // Only the bare address is taken; the Addr's first field stays empty. One bad element fails
    // the whole call, so a partial list is never returned.
    out.push_back(Addr{"", std::string(text)});
  }
  return out;
}

std::string quoted_text(std::string_view html) {
  const std::size_t end = html.find("</p>");
  if (end == std::string_view::npos) return {};
  // The 4 is the length of "</p>": in "<p>Hi</p><b>x</b>" it is found at 5, so the text starts at
  // 9 with "<b>". The variable may share the namespace's name, since lookup before "::" ignores
  // variables.
  const std::string visible = visible::visible_text(html.substr(end + 4));
  return std::string(text::trim(visible));
}

std::vector<std::string> address_texts(std::span<const Addr> list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const Addr& a : list) out.push_back(a.address);
  return out;
}

Json inbox_items(const Store& store, std::span<const Account> accounts) {
  // Starts as an array so that no match gives [] and not null.
  Json out = Json::array();
  for (const Account& account : accounts) {
    if (mcp_may_open_inbox(store, account)) out.push_back(Json{{"account_id", account.id}, {"email", account.email}});
  }
  return out;
}

Json folder_items(std::span<const Folder> folders, const std::function<bool(const Folder&)>& passes) {
  Json out = Json::array();
  for (const Folder& folder : folders) {
    // The test must hold a function: calling an empty std::function throws std::bad_function_call.
    if (passes(folder)) out.push_back(Json{{"folder", folder.path}, {"kind", folder.role}});
  }
  return out;
}

}  // namespace velmio::mcp
