// The commands of the mail actions: their argument records, the field tables (commands.cpp)
// and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/actions.h"
#include "base/error.h"
#include "model/model.h"
#include "model/read.h"

namespace velmio {

struct Services;

struct ThreadSeen {
  std::int64_t account_id = 0;
  std::string thread_id;
  bool seen = false;
};

struct ThreadFlagged {
  std::int64_t account_id = 0;
  std::string thread_id;
  bool flagged = false;
};

struct BulkArg {
  std::vector<BulkThread> threads;
  std::string action;
  std::optional<std::string> to;
  std::optional<std::string> step;
};

struct MoveThread {
  std::int64_t account_id = 0;
  std::string thread_id;
  std::int64_t folder_id = 0;
  std::string to;
};

struct DeleteForever {
  std::int64_t account_id = 0;
  std::string thread_id;
  std::int64_t folder_id = 0;
};

struct DeleteFolderArg {
  std::int64_t account_id = 0;
  std::int64_t folder_id = 0;
};

const std::array<rd::Field<BulkThread>, 3>& record_fields(BulkThread*);
const std::array<rd::Field<ThreadSeen>, 3>& record_fields(ThreadSeen*);
const std::array<rd::Field<ThreadFlagged>, 3>& record_fields(ThreadFlagged*);
const std::array<rd::Field<BulkArg>, 4>& record_fields(BulkArg*);
const std::array<rd::Field<MoveThread>, 4>& record_fields(MoveThread*);
const std::array<rd::Field<DeleteForever>, 3>& record_fields(DeleteForever*);
const std::array<rd::Field<DeleteFolderArg>, 2>& record_fields(DeleteFolderArg*);

// The names the command schema gives the argument records.
inline std::string_view record_name(BulkThread*) { return "BulkThread"; }
inline std::string_view record_name(ThreadSeen*) { return "ThreadSeen"; }
inline std::string_view record_name(ThreadFlagged*) { return "ThreadFlagged"; }
inline std::string_view record_name(BulkArg*) { return "BulkArg"; }
inline std::string_view record_name(MoveThread*) { return "MoveThread"; }
inline std::string_view record_name(DeleteForever*) { return "DeleteForever"; }
inline std::string_view record_name(DeleteFolderArg*) { return "DeleteFolderArg"; }

namespace actions::cmd {

Result<actions::Changed> set_thread_seen(const Services& s, ThreadSeen a);
Result<actions::Changed> set_thread_flagged(const Services& s, ThreadFlagged a);
Result<actions::BulkDone> bulk_threads(const Services& s, BulkArg a);
Result<actions::Moved> move_thread(const Services& s, MoveThread a);
Result<actions::Deleted> delete_forever(const Services& s, DeleteForever a);
Result<actions::Moved> delete_folder(const Services& s, DeleteFolderArg a);

}  // namespace actions::cmd
}  // namespace velmio
