// The commands of the account sync and the IMAP IDLE watch: their argument and answer records,
// the field tables (commands.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "accounts/commands.h"
#include "base/error.h"
#include "mailsync/sync.h"
#include "model/model.h"
#include "model/read.h"
#include "sync/watch.h"

namespace velmio {

struct Services;

struct SyncArg {
  std::int64_t account_id = 0;
  bool inbox_only = false;
  bool quiet_now = false;
};

// The answer of "mail_wait_stop": {"stopped": true}.
struct Stopped {
  bool stopped = true;
};

const std::array<rd::Field<SyncArg>, 3>& record_fields(SyncArg*);
const std::array<rd::Field<Stopped>, 1>& record_fields(Stopped*);

// The names the command schema gives the records.
inline std::string_view record_name(SyncArg*) { return "SyncArg"; }
inline std::string_view record_name(Stopped*) { return "Stopped"; }

namespace sync {
// The answer of "mail_wait": {"supported": bool, "changed": bool}.
const std::array<rd::Field<WatchPair>, 2>& record_fields(WatchPair*);
inline std::string_view record_name(WatchPair*) { return "WatchPair"; }
}  // namespace sync

namespace mailsync::cmd {

Result<SyncStats> sync_account(const Services& s, State& state, SyncArg a);
Result<sync::WatchPair> mail_wait(const Services& s, AccountArg a);
Result<Stopped> mail_wait_stop(const Services& s, AccountArg a);

}  // namespace mailsync::cmd
}  // namespace velmio
