// Account sync: the command "sync_account", as a full sync of every folder or a light pass over
// the inbox, and the IMAP IDLE watch behind "mail_wait".
//
// The passes themselves (the account pass: folder refresh, folder loop with reconnection,
// back-fill; the inbox pass: the quick look, alone or before the inbox's folder step) are
// sync/pass.h's. Around them the account sync holds the account among those syncing for the
// whole run, notes the attempt before any server work and the outcome once (after the one retry
// a revoked token earns), hands the mail it stored to the new-mail pipeline and runs the upkeep
// steps. Nothing that goes wrong inside one folder, the back-fill or the upkeep ends the sync:
// those land in the answer's errors (and on the folder), so the front end can show them while
// the rest of the mailbox stays current. No connection outlives a command: each pass connects,
// works and logs out. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/error.h"
#include "model/model.h"
#include "newmail/context.h"
#include "sync/watch.h"

namespace velmio {

class NewMailPipeline;
struct Services;

namespace mailsync {

// What the account sync keeps between commands beside the shared services.
struct State {
  // The new-mail pipeline's steps (the real ones unless a test gave others).
  std::shared_ptr<NewMailPipeline> pipeline;
  // One gate per account around its rules and filters.
  newmail::InboxGates gates;
  // Set while a meaning-vector run is under way.
  std::atomic<bool> meaning_run{false};
};

// What the new-mail pipeline runs with: the store, the steps, the accounts' gates, the mailbox
// connector, the shell's hooks and the clock. Valid as long as `s` and `state`.
newmail::Context new_mail_context(const Services& s, State& state);

// Meaning vectors for up to one batch of queued mail (with the shell's embedder and
// "search_meaning" on; 0 otherwise): the account sync's maintenance and the shell's idle worker
// call it; one run at a time, a second answers 0 at once.
[[nodiscard]] Result<std::int64_t> work_out_meanings(const Services& s, State& state);

// The full sync: the quick new-mail check when the account has filters, every folder, the
// back-fill of older mail within its budget, the new-mail pipeline and the maintenance steps.
// One full sync per account at a time (in this process and beside other programs on the same
// file): a second one answers at once with already_running. Folder, back-fill and maintenance
// failures land in `errors`; the answer is an error only for failures before the folder loop
// (account, credential, connection, folder list, settings, store notes) or of the new-mail
// pipeline. NeedsSignIn drops the cached token and, for accounts that do not sign in with a
// password, runs the pass once more.
[[nodiscard]] Result<SyncStats> sync_account(const Services& s, State& state, std::int64_t account_id, bool quiet_now);
// New mail and one pass over the inbox. Runs beside a full sync of the same account; empty
// statistics, without connecting, when there is no inbox.
[[nodiscard]] Result<SyncStats> sync_inbox(const Services& s, State& state, std::int64_t account_id, bool quiet_now);

// Waits, one IDLE round at most, until the account's inbox changes on the server; answers
// {"supported": bool, "changed": bool}. A newer call for the same account stops this round, and
// this call then answers with the newer round's pair.
[[nodiscard]] Result<sync::WatchPair> mail_wait(const Services& s, std::int64_t account_id);

}  // namespace mailsync
}  // namespace velmio
