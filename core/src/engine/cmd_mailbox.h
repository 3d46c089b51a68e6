// The commands of adding and removing accounts, creating folders and message bodies: their
// argument records, the field tables (cmd_mailbox.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/cmd_accounts.h"
#include "engine/mailbox.h"
#include "model/model.h"
#include "model/read.h"

namespace velmio {

class Engine;
struct Services;

struct MessageArg {
  std::int64_t message_id = 0;
};

struct NewFolderArg {
  std::int64_t account_id = 0;
  std::string name;
};

const std::array<rd::Field<AddAccount>, 10>& record_fields(AddAccount*);
const std::array<rd::Field<MessageArg>, 1>& record_fields(MessageArg*);
const std::array<rd::Field<NewFolderArg>, 2>& record_fields(NewFolderArg*);

// The names the command schema gives the argument records.
inline std::string_view record_name(AddAccount*) { return "AddAccount"; }
inline std::string_view record_name(MessageArg*) { return "MessageArg"; }
inline std::string_view record_name(NewFolderArg*) { return "NewFolderArg"; }

namespace engine::cmd {

Result<Json> add_account(const Services& s, AddAccount a);
Result<Json> remove_account(Engine& e, AccountArg a);
Result<Json> create_folder(const Services& s, NewFolderArg a);
Result<Json> fetch_body(const Services& s, MessageArg a);

}  // namespace engine::cmd
}  // namespace velmio
