// Command handlers of the account sync and the IMAP IDLE watch.
#include "mailsync/commands.h"

#include "services/services.h"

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

namespace velmio::mailsync::cmd {

Result<SyncStats> sync_account(const Services& s, State& state, SyncArg a) {
  // Whether a sync of the account is already running is the sync's business, not the handler's.
  auto stats = a.inbox_only ? sync_inbox(s, state, a.account_id, a.quiet_now)
                            : mailsync::sync_account(s, state, a.account_id, a.quiet_now);
  if (!stats) return fail(stats.error());
  return std::move(*stats);
}

Result<sync::WatchPair> mail_wait(const Services& s, AccountArg a) { return mailsync::mail_wait(s, a.account_id); }

Result<Stopped> mail_wait_stop(const Services& s, AccountArg a) {
  // Ends the account's running watch at once (its waiter answers no change).
  s.watches.stop(a.account_id);
  return Stopped{};
}

}  // namespace velmio::mailsync::cmd
