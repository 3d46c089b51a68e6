// Command handlers of the account sync and the IMAP IDLE watch.
#include "mailsync/commands.h"
#include "engine/engine.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<SyncArg>, 3>& record_fields(SyncArg*) {
  static const std::array f{
      field<&SyncArg::account_id>("account_id", P::Required),
      field<&SyncArg::inbox_only>("inbox_only", P::Defaulted),
      field<&SyncArg::quiet_now>("quiet_now", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<Stopped>, 1>& record_fields(Stopped*) {
  static const std::array f{field<&Stopped::stopped>("stopped", P::Required)};
  return f;
}

const std::array<rd::Field<sync::WatchPair>, 2>& sync::record_fields(WatchPair*) {
  static const std::array f{
      field<&WatchPair::supported>("supported", P::Required),
      field<&WatchPair::changed>("changed", P::Required),
  };
  return f;
}

}  // namespace velmio

namespace velmio::engine::cmd {

Result<SyncStats> sync_account(Engine& e, SyncArg a) {
  // Whether a sync of the account is already running is the engine's business, not the handler's.
  auto stats = a.inbox_only ? e.sync_inbox(a.account_id, a.quiet_now) : e.sync_account(a.account_id, a.quiet_now);
  if (!stats) return fail(stats.error());
  return std::move(*stats);
}

Result<sync::WatchPair> mail_wait(Engine& e, AccountArg a) { return e.mail_wait(a.account_id); }

Result<Stopped> mail_wait_stop(Engine& e, AccountArg a) {
  e.stop_mail_watch(a.account_id);
  return Stopped{};
}

}  // namespace velmio::engine::cmd
