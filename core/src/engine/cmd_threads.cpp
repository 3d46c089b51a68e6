// Command handlers of thread lists, tab counts, opening a conversation and address suggestions.
#include <algorithm>

#include "engine/cmd_internal.h"
#include "engine/team.h"
#include "engine/settings.h"

#include "classify/codes.h"
#include "store/contacts.h"
#include "store/folders.h"
#include "store/lists.h"
#include "store/messages.h"
#include "store/priority.h"
#include "store/summaries.h"

namespace velmio::engine::cmd {

namespace {

// Lists and counts work on whole conversations exactly when "conversations" is "on".
Result<bool> conversation_mode(const Engine& e) {
  // A failed read is passed up and not taken as "off". The match is exact, so "On" or an empty
  // value means single messages.
  auto mode = setting(e.store(), "conversations");
  if (!mode) return fail(mode.error());
  return *mode == "on";
}

// A limit of 0 or -5 becomes 1 and 9000 becomes 5000, so no caller can ask for an empty or
// unbounded page.
std::int64_t page_size(std::int64_t limit) { return std::clamp<std::int64_t>(limit, 1, 5000); }
std::int64_t page_start(std::int64_t offset) { return std::max<std::int64_t>(offset, 0); }

// The team view of a shared inbox fetches this many rows before its own filter.
constexpr std::int64_t kTeamViewRows = 500;

}  // namespace

Result<Json> list_threads(Engine& e, ListThreads a) {
  auto conversations = conversation_mode(e);
  if (!conversations) return fail(conversations.error());
  const std::int64_t size = page_size(a.limit);
  const std::int64_t start = page_start(a.offset);
  // The tab is tested for presence first, since reading an empty optional is undefined.
  const bool team_view = a.tab && a.tab->starts_with("team_");
  // A team view reads from row 0 with no tab, because its filter runs after the store read: paging
  // in the store would cut rows before the filter had seen them. It therefore works within the
  // first kTeamViewRows rows. Other tabs are filtered and paged by the store.
  auto rows = team_view ? store::list_threads_filtered(e.store(), a.folder_id, kTeamViewRows, 0, *conversations,
                                                       std::nullopt, a.unread_only)
                        : store::list_threads_filtered(e.store(), a.folder_id, size, start, *conversations, a.tab,
                                                       a.unread_only);
  if (!rows) return fail(rows.error());
  // Team info is added before the team filter, so the filter gets rows that already carry it.
  if (auto team = add_team_info(e.store(), *rows); !team) return fail(team.error());
  if (team_view) {
    keep_team_view(*rows, *a.tab);
    // The skip is capped at the row count so the erase can't run past the end. With 30 rows left
    // by the filter, start 20 and size 50 give the last 10; start 40 skips all 30 and gives an
    // empty page.
    const auto skip = std::min<std::size_t>(static_cast<std::size_t>(start), rows->size());
    rows->erase(rows->begin(), rows->begin() + static_cast<std::ptrdiff_t>(skip));
    // Only a longer list is resized, as resize would otherwise pad a short page with blank rows.
    if (rows->size() > static_cast<std::size_t>(size)) rows->resize(static_cast<std::size_t>(size));
  }
  codes::add_codes(*rows);
  return to_json(*rows);
}

// Unlike list_threads, this has no team branch: the tab goes to the store as given and paging is
// left to the store.
Result<Json> list_all(Engine& e, ListAll a) {
  auto conversations = conversation_mode(e);
  if (!conversations) return fail(conversations.error());
  auto rows = store::list_all_filtered(e.store(), a.role, page_size(a.limit), page_start(a.offset), *conversations,
                                       a.tab, a.unread_only);
  if (!rows) return fail(rows.error());
  if (auto team = add_team_info(e.store(), *rows); !team) return fail(team.error());
  codes::add_codes(*rows);
  return to_json(*rows);
}

Result<Json> tab_counts(Engine& e, TabCountsArg a) {
  auto conversations = conversation_mode(e);
  if (!conversations) return fail(conversations.error());
  auto inboxes = store::inbox_folder_ids(e.store());
  if (!inboxes) return fail(inboxes.error());
  Json counts = Json::object();
  for (const auto& [folder_id, prefs_text] : *inboxes) {
    // A given folder counts whatever its preferences say; without one, the inboxes whose
    // preferences have in_all_inbox are summed. A folder that is not an inbox matches nothing and
    // the reply is an empty object.
    const bool chosen = a.folder_id ? folder_id == *a.folder_id : model::prefs_or_default(prefs_text).in_all_inbox;
    if (!chosen) continue;
    auto tabs = store::tab_counts(e.store(), folder_id, *conversations);
    if (!tabs) return fail(tabs.error());
    // A tab not yet in the object starts from 0, so inboxes with 3 and 4 add up to 7. The default
    // is typed 64-bit because the type of the default decides the type read back.
    for (const auto& [tab, n] : *tabs) counts[tab] = counts.value(tab, std::int64_t{0}) + n;
    // The unread choice narrows this count alone; the tab counts above do not receive it.
    auto needs_you = store::needs_you_count(e.store(), folder_id, a.unread);
    if (!needs_you) return fail(needs_you.error());
    counts["needs_you"] = counts.value("needs_you", std::int64_t{0}) + *needs_you;
  }
  return counts;
}

Result<Json> get_thread(Engine& e, GetThread a) {
  auto messages = store::get_thread(e.store(), a.account_id, a.thread_id, a.folder_id);
  if (!messages) return fail(messages.error());
  return to_json(*messages);
}

Result<Json> thread_summary(Engine& e, GetThread a) {
  // The viewed folder is read but does not change the answer.
  auto summary = store::summary_of(e.store(), a.account_id, a.thread_id);
  if (!summary) return fail(summary.error());
  // Having no summary is a successful answer of JSON null, kept apart from a failed read. The
  // outer result is checked first, then the optional inside it, which is why the value is reached
  // with two dereferences.
  if (!*summary) return Json(nullptr);
  codes::add_code(**summary);
  return to_json(**summary);
}

Result<Json> contacts(Engine& e, ContactsArg a) {
  auto found = store::contacts(e.store(), a.account_id, a.query, 8);
  if (!found) return fail(found.error());
  return to_json(*found);
}

}  // namespace velmio::engine::cmd
