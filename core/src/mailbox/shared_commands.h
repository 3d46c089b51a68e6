// The command "thread_shared": the files and links shared in one conversation. Its argument
// record, the field table (cmd_shared.cpp) and the handler.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/read.h"
#include "search/shared.h"

namespace velmio {

struct Services;

// A conversation of an account; `thread_id` may be a "msg:" key of that account.
struct ThreadOnly {
  std::int64_t account_id = 0;
  std::string thread_id;
};

const std::array<rd::Field<ThreadOnly>, 2>& record_fields(ThreadOnly*);
inline std::string_view record_name(ThreadOnly*) { return "ThreadOnly"; }

namespace engine::cmd {

// The conversation's files and links, newest first. The messages are read as seen from no
// folder (so nothing in Trash, Junk or Drafts counts), oldest first; a mail filed in several
// folders (one Message-ID) counts once, by its first copy. A body that is not stored is
// downloaded and stored on the way, one message after another; a message whose body cannot be
// had is left out without an error. NotFound "message" for a "msg:" key that names no message of
// the account; Db when the store fails. Any worker thread.
Result<shared::Shared> thread_shared(const Services& s, ThreadOnly a);

}  // namespace engine::cmd
}  // namespace velmio
