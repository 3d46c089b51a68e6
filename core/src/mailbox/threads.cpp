// Command handlers of thread lists, tab counts, opening a conversation and address suggestions.
#include <algorithm>

#include "mailbox/commands.h"
#include "store/settings.h"
#include "team/team.h"

#include "classify/codes.h"
#include "imap/connection.h"
#include "services/services.h"
#include "store/contacts.h"
#include "store/folders.h"
#include "store/lists.h"
#include "store/messages.h"
#include "store/priority.h"
#include "store/summaries.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<ListCursor>, 5>& record_fields(ListCursor*) {
  static const std::array f{
      field<&ListCursor::pinned>("pinned", P::Required),
      field<&ListCursor::sort_date>("sort_date", P::Required),
      field<&ListCursor::account_id>("account_id", P::Required),
      field<&ListCursor::folder_id>("folder_id", P::Required),
      field<&ListCursor::thread_id>("thread_id", P::Required),
  };
  return f;
}

const std::array<rd::Field<ListThreads>, 6>& record_fields(ListThreads*) {
  static const std::array f{
      field<&ListThreads::unread_only>("unread_only", P::Defaulted),
      field<&ListThreads::tab>("tab", P::OptionalDefaulted),
      field<&ListThreads::folder_id>("folder_id", P::Required),
      field<&ListThreads::limit>("limit", P::Defaulted),
      field<&ListThreads::offset>("offset", P::Defaulted),
      field<&ListThreads::after>("after", P::OptionalDefaulted),
  };
  return f;
}

namespace {
constexpr std::array kFolderRoles{FolderRole::Inbox, FolderRole::Sent,    FolderRole::Drafts, FolderRole::Trash,
                                  FolderRole::Junk,  FolderRole::Archive, FolderRole::Folder};
}  // namespace

namespace rd {
// A folder role by its word ("inbox", "sent", "drafts", "trash", "junk", "archive", "folder").
bool read_value(In in, FolderRole& out) {
  if (!in->is_string()) return false;
  const auto& word = in->get_ref<const std::string&>();
  for (FolderRole role : kFolderRoles) {
    if (role_word(role) == word) {
      out = role;
      return true;
    }
  }
  return false;
}
OrderedJson describe_value(Schema&, const FolderRole*) {
  return enum_kind({role_word(kFolderRoles[0]), role_word(kFolderRoles[1]), role_word(kFolderRoles[2]),
                    role_word(kFolderRoles[3]), role_word(kFolderRoles[4]), role_word(kFolderRoles[5]),
                    role_word(kFolderRoles[6])});
}
}  // namespace rd

const std::array<rd::Field<ListAll>, 6>& record_fields(ListAll*) {
  static const std::array f{
      field<&ListAll::unread_only>("unread_only", P::Defaulted),
      field<&ListAll::tab>("tab", P::OptionalDefaulted),
      field<&ListAll::role>("role", P::Required),
      field<&ListAll::limit>("limit", P::Defaulted),
      field<&ListAll::offset>("offset", P::Defaulted),
      field<&ListAll::after>("after", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<TabCountsArg>, 2>& record_fields(TabCountsArg*) {
  static const std::array f{
      field<&TabCountsArg::folder_id>("folder_id", P::OptionalDefaulted),
      field<&TabCountsArg::unread>("unread", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<GetThread>, 3>& record_fields(GetThread*) {
  static const std::array f{
      field<&GetThread::account_id>("account_id", P::Required),
      field<&GetThread::thread_id>("thread_id", P::Required),
      field<&GetThread::folder_id>("folder_id", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<MailWith>, 2>& record_fields(MailWith*) {
  static const std::array f{
      field<&MailWith::account_id>("account_id", P::OptionalDefaulted),
      field<&MailWith::addresses>("addresses", P::Required),
  };
  return f;
}

const std::array<rd::Field<ContactsArg>, 2>& record_fields(ContactsArg*) {
  static const std::array f{
      field<&ContactsArg::account_id>("account_id", P::Required),
      field<&ContactsArg::query>("query", P::Defaulted),
  };
  return f;
}

}  // namespace velmio

namespace velmio::mailbox::cmd {

namespace {

// Lists and counts work on whole conversations exactly when "conversations" is "on".
Result<bool> conversation_mode(const Store& store) {
  auto mode = store::effective_setting(store, "conversations");
  if (!mode) return fail(mode.error());
  return *mode == "on";
}

std::int64_t page_size(std::int64_t limit) { return std::clamp<std::int64_t>(limit, 1, 5000); }
std::int64_t page_start(std::int64_t offset) { return std::max<std::int64_t>(offset, 0); }

std::optional<store::PageCursor> page_cursor(const std::optional<ListCursor>& after) {
  if (!after) return std::nullopt;
  return store::PageCursor{after->pinned, after->sort_date, after->account_id, after->folder_id, after->thread_id};
}

// The team view of a shared inbox fetches this many rows before its own filter.
constexpr std::int64_t kTeamViewRows = 500;

}  // namespace

Result<std::vector<ThreadSummary>> list_threads(const Services& s, ListThreads a) {
  auto conversations = conversation_mode(s.store);
  if (!conversations) return fail(conversations.error());
  const std::int64_t size = page_size(a.limit);
  const std::int64_t start = page_start(a.offset);
  const bool team_view = a.tab && a.tab->starts_with("team_");
  const auto after = page_cursor(a.after);
  auto rows = team_view ? store::list_threads_filtered(s.store, a.folder_id, kTeamViewRows, 0, *conversations,
                                                       std::nullopt, a.unread_only)
                        : store::list_threads_filtered(s.store, a.folder_id, size, start, *conversations, a.tab,
                                                       a.unread_only, after);
  if (!rows) return fail(rows.error());
  if (auto team = team::add_team_info(s, *rows); !team) return fail(team.error());
  if (team_view) {
    team::keep_team_view(*rows, *a.tab);
    if (after) {
      // The team view is filtered here, not by the store: its rows up to the cursor go first.
      const auto first = std::find_if(rows->begin(), rows->end(), [&](const ThreadSummary& row) {
        return store::sorts_after(row, *after, *conversations);
      });
      rows->erase(rows->begin(), first);
    }
    const auto skip = std::min<std::size_t>(static_cast<std::size_t>(start), rows->size());
    rows->erase(rows->begin(), rows->begin() + static_cast<std::ptrdiff_t>(skip));
    if (rows->size() > static_cast<std::size_t>(size)) rows->resize(static_cast<std::size_t>(size));
  }
  codes::add_codes(*rows);
  return std::move(*rows);
}

Result<std::vector<ThreadSummary>> list_all(const Services& s, ListAll a) {
  auto conversations = conversation_mode(s.store);
  if (!conversations) return fail(conversations.error());
  auto rows = store::list_all_filtered(s.store, role_word(a.role), page_size(a.limit), page_start(a.offset), *conversations,
                                       a.tab, a.unread_only, page_cursor(a.after));
  if (!rows) return fail(rows.error());
  if (auto team = team::add_team_info(s, *rows); !team) return fail(team.error());
  codes::add_codes(*rows);
  return std::move(*rows);
}

Result<std::map<std::string, std::int64_t>> tab_counts(const Services& s, TabCountsArg a) {
  auto conversations = conversation_mode(s.store);
  if (!conversations) return fail(conversations.error());
  auto inboxes = store::inbox_folder_ids(s.store);
  if (!inboxes) return fail(inboxes.error());
  std::map<std::string, std::int64_t> counts;
  for (const auto& [folder_id, prefs_text] : *inboxes) {
    const bool chosen = a.folder_id ? folder_id == *a.folder_id : model::prefs_or_default(prefs_text).in_all_inbox;
    if (!chosen) continue;
    auto tabs = store::tab_counts(s.store, folder_id, *conversations);
    if (!tabs) return fail(tabs.error());
    for (const auto& [tab, n] : *tabs) counts[tab] += n;
    auto needs_you = store::needs_you_count(s.store, folder_id, a.unread);
    if (!needs_you) return fail(needs_you.error());
    counts["needs_you"] += *needs_you;
  }
  return counts;
}

Result<std::vector<MessageDetail>> get_thread(const Services& s, GetThread a) {
  auto messages = store::get_thread(s.store, a.account_id, a.thread_id, a.folder_id);
  if (!messages) return fail(messages.error());
  // The reader asks for the conversations beside the one open before they are opened: a
  // megabytes-long body would ride along in each of those answers (an 8 MB report made one of
  // 10 MB) though the reader only ever draws a cut of it. Such a body is left out, and the reader
  // fetches it when its card opens, as it does a body not yet stored.
  for (MessageDetail& m : *messages) {
    if (m.body && m.body->text.value_or("").size() + m.body->html.value_or("").size() > kThreadBodyBytes)
      m.body.reset();
  }
  return std::move(*messages);
}

Result<std::optional<ThreadSummary>> thread_summary(const Services& s, GetThread a) {
  // The viewed folder is read but does not change the answer.
  auto summary = store::summary_of(s.store, a.account_id, a.thread_id);
  if (!summary) return fail(summary.error());
  if (!*summary) return std::optional<ThreadSummary>{};
  codes::add_code(**summary);
  return std::move(*summary);
}

Result<std::vector<Contact>> contacts(const Services& s, ContactsArg a) {
  auto found = store::contacts(s.store, a.account_id, a.query, 8);
  if (!found) return fail(found.error());
  return std::move(*found);
}

Result<std::vector<ThreadSummary>> mail_with(const Services& s, MailWith a) {
  return store::mail_with(s.store, a.account_id, a.addresses);
}

}  // namespace velmio::mailbox::cmd
