// The commands of thread lists, conversations and address suggestions: their argument records,
// the field tables (cmd_threads.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "model/model.h"
#include "model/read.h"

namespace velmio {

struct Services;

struct ListThreads {
  bool unread_only = false;
  // In list_threads a value starting with "team_" selects the team view, where filtering and
  // paging happen after the store read.
  std::optional<std::string> tab;
  std::int64_t folder_id = 0;
  // The handler clamps this to 1..5000, and a negative offset is raised to 0.
  std::int64_t limit = 100;
  std::int64_t offset = 0;
};

struct ListAll {
  bool unread_only = false;
  std::optional<std::string> tab;
  std::string role;
  std::int64_t limit = 100;
  std::int64_t offset = 0;
};

struct TabCountsArg {
  // Empty means a sum over the inboxes whose preferences have in_all_inbox.
  std::optional<std::int64_t> folder_id;
  bool unread = false;
};

struct GetThread {
  std::int64_t account_id = 0;
  std::string thread_id;
  // Used by get_thread; thread_summary accepts it but answers the same with or without it.
  std::optional<std::int64_t> folder_id;
};

struct ContactsArg {
  std::int64_t account_id = 0;
  std::string query;
};

// The pointer serves to pick the overload. The array length is the number of fields, so adding a
// member that callers may send means raising it here and in the definition.
const std::array<rd::Field<ListThreads>, 5>& record_fields(ListThreads*);
const std::array<rd::Field<ListAll>, 5>& record_fields(ListAll*);
const std::array<rd::Field<TabCountsArg>, 2>& record_fields(TabCountsArg*);
const std::array<rd::Field<GetThread>, 3>& record_fields(GetThread*);
const std::array<rd::Field<ContactsArg>, 2>& record_fields(ContactsArg*);

namespace engine::cmd {

Result<Json> list_threads(const Services& s, ListThreads a);
Result<Json> list_all(const Services& s, ListAll a);
Result<Json> tab_counts(const Services& s, TabCountsArg a);
Result<Json> get_thread(const Services& s, GetThread a);
Result<Json> thread_summary(const Services& s, GetThread a);
Result<Json> contacts(const Services& s, ContactsArg a);

}  // namespace engine::cmd
}  // namespace velmio
