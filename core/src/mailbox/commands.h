// The commands of adding and removing accounts, creating folders and message bodies: their
// argument and answer records, the field tables (cmd_mailbox.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "accounts/commands.h"
#include "mailbox/mailbox.h"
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

// The answer of "remove_account": {"removed": true}.
struct Removed {
  bool removed = true;
};

const std::array<rd::Field<AddAccount>, 10>& record_fields(AddAccount*);
const std::array<rd::Field<Removed>, 1>& record_fields(Removed*);
const std::array<rd::Field<MessageArg>, 1>& record_fields(MessageArg*);
const std::array<rd::Field<NewFolderArg>, 2>& record_fields(NewFolderArg*);

// The names the command schema gives the records.
inline std::string_view record_name(AddAccount*) { return "AddAccount"; }
inline std::string_view record_name(MessageArg*) { return "MessageArg"; }
inline std::string_view record_name(NewFolderArg*) { return "NewFolderArg"; }
inline std::string_view record_name(Removed*) { return "Removed"; }

namespace engine::cmd {

Result<Account> add_account(const Services& s, AddAccount a);
Result<Removed> remove_account(Engine& e, AccountArg a);
Result<Folder> create_folder(const Services& s, NewFolderArg a);
Result<Body> fetch_body(const Services& s, MessageArg a);

}  // namespace engine::cmd
}  // namespace velmio
