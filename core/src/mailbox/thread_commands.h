// The commands of thread lists, conversations and address suggestions: their argument records,
// the field tables (cmd_threads.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "model/read.h"

namespace velmio {

enum class FolderRole;  // imap/connection.h

struct Services;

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

namespace engine::cmd {

Result<std::vector<ThreadSummary>> list_threads(const Services& s, ListThreads a);
Result<std::vector<ThreadSummary>> list_all(const Services& s, ListAll a);
// Each tab's count and "needs_you", summed over the chosen inboxes; {} when none is chosen.
Result<std::map<std::string, std::int64_t>> tab_counts(const Services& s, TabCountsArg a);
Result<std::vector<MessageDetail>> get_thread(const Services& s, GetThread a);
Result<std::optional<ThreadSummary>> thread_summary(const Services& s, GetThread a);
Result<std::vector<Contact>> contacts(const Services& s, ContactsArg a);
// The conversations exchanged with the addresses, as the store lists them.
Result<std::vector<ThreadSummary>> mail_with(const Services& s, MailWith a);

}  // namespace engine::cmd
}  // namespace velmio
