// The engine: the core's one long-lived object, and the single door into it (`Engine::call`).
//
// The shell builds one Engine at start-up from the opened Store, the secret store and a Host of
// its hooks and folders, and lends it by reference to every worker thread for the life
// of the process. Each command is a row of the command table (commands.h) whose handler, a free
// function in engine/cmd_<feature>.cpp, reads its argument record, hands the services it needs
// (services.h) to a feature's free functions or a module and wraps the answer. The engine keeps
// the door, the table and the long-lived services; the features keep no state here. It starts
// no timers and no threads of its own: periodic work arrives as commands.
//
// Threads: every public method may run on any thread, several at once. Shared state sits next to
// the mutex that guards it; `locked` is an atomic flag (release store, acquire load).
//
// The engine's state lives in Engine::State (engine_internal.h), so this header names the parts
// it hands out without pulling in their headers: a caller includes what it uses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/read.h"
#include "newmail/hooks.h"

namespace velmio {

class ImapConnection;
class MailAccess;
class SecretStore;
class SignInService;
class Store;
struct Account;
struct Host;
struct MailSignIn;
struct Seams;
struct Services;
struct SyncStats;
namespace engine {
class SendingDrafts;
class HeldRuns;
class UploadAttempts;
}  // namespace engine
namespace files {
class SavedFiles;
}  // namespace files
namespace newmail {
struct Context;
}  // namespace newmail
namespace sync {
struct Limits;
struct WatchPair;
}  // namespace sync

class Engine {
 public:
  // Builds the engine over an opened store and the secret store, with the shell's hooks and
  // folders (none by default), the sync limits (the built-in ones by default) and, in tests only,
  // stand-ins for some of its parts (none by default).
  Engine(Store store, std::shared_ptr<SecretStore> secrets);
  Engine(Store store, std::shared_ptr<SecretStore> secrets, Host host);
  Engine(Store store, std::shared_ptr<SecretStore> secrets, Host host, sync::Limits options);
  Engine(Store store, std::shared_ptr<SecretStore> secrets, Host host, sync::Limits options, Seams seams);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- the command entry (engine.cpp) ----

  // The one door: finds the command's row (exact, case-sensitive name match), keeps out every
  // command not readable while locked when the app is locked (an unknown name included), then
  // runs the row's handler, which reads its argument record ("Bad request." on a misfit).
  // "Unknown command: <name>" for a name without a row or a row not built yet. Any thread.
  [[nodiscard]] Result<Json> call(std::string_view name, Json args);
  // `call` for arguments read from text by a host: `repeated_key` says the text named a key twice
  // in some object of the arguments, which the rows that read strictly answer with "Bad request."
  // (the DOM has already kept the later value; the others take it).
  [[nodiscard]] Result<Json> call(std::string_view name, Json args, bool repeated_key);
  // `call` with the arguments as JSON text, read with the strict rules where the row asks for them
  // (a key repeated in any object: "Bad request."); text that is not one JSON value is "Bad
  // request." too. The gate and the unknown-name answer come first, as in `call`.
  [[nodiscard]] Result<Json> call_text(std::string_view name, std::string_view args);
  bool is_locked() const { return locked_.load(std::memory_order_acquire); }
  void set_locked(bool locked) { locked_.store(locked, std::memory_order_release); }

  // ---- the long-lived services ----

  // The services a command handler receives; valid as long as the engine.
  Services services();
  const Store& store() const;
  SecretStore& secrets() const;
  SignInService& sign_in();
  MailAccess& mail();
  // The files saved for the user in this run (files/files.h); starts empty with every engine.
  files::SavedFiles& saved_files();
  // The drafts being sent (engine/drafts.h); starts empty with every engine.
  engine::SendingDrafts& sending_drafts();
  // The follow-up runs being worked on by a runner call (engine/sequences.h); starts empty.
  engine::HeldRuns& held_runs();
  // The draft uploads whose answer never came (engine/server_drafts.h); starts empty.
  engine::UploadAttempts& upload_attempts();
  // The shell's hooks and folders, the folders filled in.
  const Host& host() const;
  const sync::Limits& options() const;
  const std::filesystem::path& data_dir() const;
  // What the new-mail pipeline runs with (newmail/context.h): the store, the steps (the real ones
  // unless a test gave others), the accounts' gates, the mailbox connector and the shell's hooks.
  // Valid as long as the engine.
  newmail::Context new_mail_context();
  // Meaning vectors for up to one batch of queued mail (with the shell's embedder and
  // "search_meaning" on; 0 otherwise): the account sync's maintenance and the shell's idle worker
  // call it; one run at a time, a second answers 0 at once. Any thread.
  [[nodiscard]] Result<std::int64_t> work_out_meanings();

  // Adds a provider's OAuth configuration to the sign-in service (the shell registers the ones
  // it ships).
  Engine& with_mail_sign_in(MailSignIn config);
  // Puts the shell's notification hook in place of the one given at construction (the shell's
  // hook needs the engine itself, so it can only be made once the engine is). Call before any
  // command runs: the hook is read without a lock.
  Engine& with_alert_sender(AlertSender sender);
  // The account's credential, from the sign-in service.
  [[nodiscard]] Result<std::string> password(std::int64_t account_id);
  // Drops the account's cached access token, so the next call renews it.
  void forget_token(std::int64_t account_id);
  // An authenticated IMAP session for a stored account (mail().connect).
  [[nodiscard]] Result<ImapConnection> connect_account(std::int64_t account_id);

  // ---- the IMAP IDLE watch (sync.cpp; the watches themselves are sync/watch.h's) ----

  // Ends the account's running watch at once (its waiter answers no change).
  void stop_mail_watch(std::int64_t account_id);
  // Command "mail_wait": waits, one IDLE round at most, until the account's inbox changes on the
  // server; answers {"supported": bool, "changed": bool}. A newer call for the same account stops
  // this round, and this call then answers with the newer round's pair.
  [[nodiscard]] Result<sync::WatchPair> mail_wait(std::int64_t account_id);
  // Tests only: the length of one IDLE round (540 s in the program).
  Engine& with_watch_round_for_testing(std::chrono::milliseconds round);
  // Tests only: whether the account has a watch in the map right now.
  bool has_mail_watch_for_testing(std::int64_t account_id) const;

  // ---- account sync (sync.cpp) ----

  // Command "sync_account" (full): the quick new-mail check when the account has filters, every
  // folder, the back-fill of older mail within its budget, the new-mail pipeline and the
  // maintenance steps. One full sync per account at a time: a second one answers at once with
  // already_running. Folder, back-fill and maintenance failures land in `errors`; the answer is
  // an error only for failures before the folder loop (account, credential, connection, folder
  // list, settings, store notes) or of the new-mail pipeline. NeedsSignIn drops the cached token
  // and, for accounts that do not sign in with a password, runs the pass once more.
  [[nodiscard]] Result<SyncStats> sync_account(std::int64_t account_id, bool quiet_now);
  // Command "sync_account" with inbox_only: new mail and one pass over the inbox. Runs beside a
  // full sync of the same account; empty statistics, without connecting, when there is no inbox.
  [[nodiscard]] Result<SyncStats> sync_inbox(std::int64_t account_id, bool quiet_now);

  // Tests only: replaces the mailbox connector and the clock given at construction (a test that
  // changes one of them copies seams() first); the pipeline and the table stay as built.
  Engine& with_seams_for_testing(Seams seams);
  Seams seams() const;
  // The engine's wall clock in whole Unix seconds (0 before 1970): the seam's when a test set one.
  std::int64_t unix_now() const { return token_now(); }

  // ---- sending ----

  // How long sending waits after a submission before it looks for the server's own copy in Sent:
  // many servers file submitted mail themselves, a moment later, and a copy appended before that
  // would stand there twice.
  static constexpr std::chrono::milliseconds kSentCopyPause{1'500};
  std::chrono::milliseconds sent_copy_pause() const {
    return std::chrono::milliseconds(sent_copy_pause_ms_.load(std::memory_order_relaxed));
  }
  // Tests only: a shorter wait, so a test of sending needs not sit out the program's.
  Engine& with_sent_copy_pause_for_testing(std::chrono::milliseconds pause) {
    sent_copy_pause_ms_.store(pause.count(), std::memory_order_relaxed);
    return *this;
  }

  // ---- the due-work tick's memory ----

  // Puts the highest stored message id into the newest-message marker (0 when the engine is
  // made) and answers the value it held, in one atomic exchange, so overlapping ticks report each
  // growth of the stored mail at most once.
  std::int64_t swap_newest_message(std::int64_t newest) { return newest_message_.exchange(newest); }

 private:
  struct State;  // engine_internal.h
  std::unique_ptr<State> state_;
  std::atomic<bool> locked_{false};
  std::atomic<std::int64_t> newest_message_{0};
  std::atomic<std::int64_t> sent_copy_pause_ms_{kSentCopyPause.count()};

  // Reads an account's secret (Seams::Secret, MailAccess::Secret).
  using Secret = std::function<Result<std::string>()>;

  std::int64_t token_now() const;
  // The connector behind mail() and the sync's connections: the seam when a test set one,
  // else the secret, the server rules and the real connection.
  [[nodiscard]] Result<ImapConnection> reach_mailbox(const Account& account, const Secret& secret);

  // ---- helpers of the account sync (sync.cpp) ----
  Result<ImapConnection> sync_connect(const Account& account);
  // A copy of the sync limits for the quick new-mail check of this account.
  sync::Limits news_options(const Account& account);
  // The back-fill's clock: the real steady clock, advanced by what the seam clock says has
  // passed since this call when a test set one.
  std::function<std::chrono::steady_clock::time_point()> backfill_clock();
  Result<SyncStats> quick_check(const Account& account, bool quiet_now);
  Result<SyncStats> full_pass(const Account& account);
};

namespace engine {

// The refusal of every gated command while the app is locked.
CoreError locked_error();

// The timing line of one command, written by the shell and the command-line entry:
// "[<since launch, right-aligned in 7>] since launch] <name>: waited <d>, ran <d>\n".
std::string timing_line(std::chrono::nanoseconds since_launch, std::string_view name,
                        std::chrono::nanoseconds waited, std::chrono::nanoseconds ran);
// A duration in the largest unit that fits (s, ms, µs, ns), rounded to a whole number.
std::string short_duration(std::chrono::nanoseconds d);
// Whether a command's timing line is written: 400 ms or more, or VELMIO_TIMING present.
bool wants_timing_line(std::chrono::nanoseconds ran);

}  // namespace engine
}  // namespace velmio
