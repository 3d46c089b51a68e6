// The commands of folders, message bodies, thread lists, conversations, address suggestions and
// the files and links shared in a conversation: their argument records, the field tables
// (commands.cpp, threads.cpp, shared.cpp) and the handlers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mailbox/mailbox.h"
#include "model/model.h"
#include "model/read.h"
#include "search/shared.h"

namespace velmio {

struct Services;
enum class FolderRole;  // imap/connection.h

struct MessageArg {
  std::int64_t message_id = 0;
};

struct NewFolderArg {
  std::int64_t account_id = 0;
  std::string name;
};

const std::array<rd::Field<MessageArg>, 1>& record_fields(MessageArg*);
const std::array<rd::Field<NewFolderArg>, 2>& record_fields(NewFolderArg*);

// The names the command schema gives the records.
inline std::string_view record_name(MessageArg*) { return "MessageArg"; }
inline std::string_view record_name(NewFolderArg*) { return "NewFolderArg"; }

// The last row of the page before, as the list gave it: the next page starts right after it.
struct ListCursor {
  bool pinned = false;
  std::int64_t sort_date = 0;
  std::int64_t account_id = 0;
  std::int64_t folder_id = 0;
  std::string thread_id;
};

struct ListThreads {
  bool unread_only = false;
  std::optional<std::string> tab;
  std::int64_t folder_id = 0;
  std::int64_t limit = 100;
  std::int64_t offset = 0;  // rows skipped (after `after` when given)
  std::optional<ListCursor> after;
};

struct ListAll {
  bool unread_only = false;
  std::optional<std::string> tab;
  FolderRole role{};  // a word outside the roles is "Bad request."
  std::int64_t limit = 100;
  std::int64_t offset = 0;  // rows skipped (after `after` when given)
  std::optional<ListCursor> after;
};

struct TabCountsArg {
  std::optional<std::int64_t> folder_id;
  bool unread = false;
};

struct GetThread {
  std::int64_t account_id = 0;
  std::string thread_id;
  std::optional<std::int64_t> folder_id;
};

struct ContactsArg {
  std::int64_t account_id = 0;
  std::string query;
};

struct MailWith {
  std::optional<std::int64_t> account_id;
  std::vector<std::string> addresses;
};

const std::array<rd::Field<ListCursor>, 5>& record_fields(ListCursor*);
const std::array<rd::Field<ListThreads>, 6>& record_fields(ListThreads*);
const std::array<rd::Field<ListAll>, 6>& record_fields(ListAll*);
const std::array<rd::Field<TabCountsArg>, 2>& record_fields(TabCountsArg*);
const std::array<rd::Field<GetThread>, 3>& record_fields(GetThread*);
const std::array<rd::Field<ContactsArg>, 2>& record_fields(ContactsArg*);
const std::array<rd::Field<MailWith>, 2>& record_fields(MailWith*);

// The names the command schema gives the argument records.
inline std::string_view record_name(ListCursor*) { return "ListCursor"; }
inline std::string_view record_name(ListThreads*) { return "ListThreads"; }
inline std::string_view record_name(ListAll*) { return "ListAll"; }
inline std::string_view record_name(TabCountsArg*) { return "TabCountsArg"; }
inline std::string_view record_name(GetThread*) { return "GetThread"; }
inline std::string_view record_name(ContactsArg*) { return "ContactsArg"; }
inline std::string_view record_name(MailWith*) { return "MailWith"; }

// A conversation of an account; `thread_id` may be a "msg:" key of that account.
struct ThreadOnly {
  std::int64_t account_id = 0;
  std::string thread_id;
};

const std::array<rd::Field<ThreadOnly>, 2>& record_fields(ThreadOnly*);
inline std::string_view record_name(ThreadOnly*) { return "ThreadOnly"; }

namespace mailbox::cmd {

Result<Folder> create_folder(const Services& s, NewFolderArg a);
Result<Body> fetch_body(const Services& s, MessageArg a);

Result<std::vector<ThreadSummary>> list_threads(const Services& s, ListThreads a);
Result<std::vector<ThreadSummary>> list_all(const Services& s, ListAll a);
// Each tab's count and "needs_you", summed over the chosen inboxes; {} when none is chosen.
Result<std::map<std::string, std::int64_t>> tab_counts(const Services& s, TabCountsArg a);
// The most text and HTML together, in bytes, of a body get_thread answers within its message.
// The reader draws no body above a million characters whole, so a body past this is one it has
// to treat as over-large anyway.
inline constexpr std::size_t kThreadBodyBytes = 1'000'000;
// The conversation's messages as the store gives them, each body past kThreadBodyBytes left out
// (null, as for a body not stored: the reader asks fetch_body for it).
Result<std::vector<MessageDetail>> get_thread(const Services& s, GetThread a);
Result<std::optional<ThreadSummary>> thread_summary(const Services& s, GetThread a);
Result<std::vector<Contact>> contacts(const Services& s, ContactsArg a);
// The conversations exchanged with the addresses, as the store lists them.
Result<std::vector<ThreadSummary>> mail_with(const Services& s, MailWith a);

// The conversation's files and links, newest first. The messages are read as seen from no
// folder (so nothing in Trash, Junk or Drafts counts), oldest first; a mail filed in several
// folders (one Message-ID) counts once, by its first copy. A body that is not stored is
// downloaded and stored on the way, one message after another; a message whose body cannot be
// had is left out without an error. NotFound "message" for a "msg:" key that names no message of
// the account; Db when the store fails. Any worker thread.
Result<shared::Shared> thread_shared(const Services& s, ThreadOnly a);

}  // namespace mailbox::cmd
}  // namespace velmio
