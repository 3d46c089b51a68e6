// The engine: the core's one long-lived object, and the single door into it (`Engine::call`).
//
// The shell builds one Engine at start-up from the opened Store and the secret store, adds its
// hooks with the with_* builders, and lends it by reference to every worker thread for the life
// of the process. Every command handler of every feature is a method of Engine, written in the
// source file of its feature; the dispatcher (engine.cpp, engine_commands.*) only reads the
// arguments, calls and wraps the answer. The engine starts no timers and no threads of its own:
// periodic work arrives as commands.
//
// Threads: every public method may run on any thread, several at once. Shared state sits next to
// the mutex that guards it; `locked` is an atomic flag (release store, acquire load).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pipeline.h"
#include "engine/seams.h"
#include "engine/watch.h"
#include "base/error.h"
#include "signin/redirect.h"
#include "net/http.h"
#include "model/model.h"
#include "pgp/pgp.h"
#include "signin/signin.h"
#include "signin/token_cache.h"
#include "store/store.h"
#include "sync/limits.h"

namespace velmio {

class SecretStore;
class ImapConnection;
class OnDeviceAi;
class CommandTable;
struct AddAccount;
struct Alert;

// Hooks the host may give the engine.
using Embedder = std::function<std::optional<std::vector<float>>(std::string_view text)>;
using AlertSender = std::function<void(const Alert&)>;
using FileOpener = std::function<void(const std::filesystem::path& path, bool open)>;
using UrlOpener = std::function<Result<void>(std::string_view address)>;
using NewMailListener = std::function<void(std::int64_t account_id)>;
using WritingListener = std::function<void(std::string_view live_id, std::string_view piece)>;

// A wake-up signal: raising it wakes only those waiting at that moment; nobody waiting, nothing
// happens. Waiters pass the generation they saw when they started waiting.
class WakeSignal {
 public:
  std::uint64_t generation() const;
  void raise();
  // True when raised after `seen`; false when `until` passed first.
  bool wait_until(std::uint64_t seen, std::chrono::steady_clock::time_point until) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable raised_;
  std::uint64_t generation_ = 0;  // guarded by mutex_
};

class Engine {
 public:
  // Builds the engine over an opened store and the secret store, with the built-in sync limits.
  Engine(Store store, std::shared_ptr<SecretStore> secrets);
  Engine(Store store, std::shared_ptr<SecretStore> secrets, sync::Limits options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- builders (each replaces the earlier value; none fails) ----
  Engine& with_embedder(Embedder hook);
  Engine& with_on_device(std::shared_ptr<OnDeviceAi> model);
  Engine& with_url_opener(UrlOpener hook);
  Engine& with_file_opener(FileOpener hook);
  Engine& with_alert_sender(AlertSender hook);
  Engine& with_new_mail_listener(NewMailListener hook);
  Engine& with_writing_listener(WritingListener hook);
  Engine& with_folders(std::filesystem::path data_dir, std::filesystem::path downloads_dir);
  // Tests only: route through another table (to run rows the program does not have).
  Engine& with_command_table_for_testing(const CommandTable* table);

  // ---- the command entry (engine.cpp) ----

  // The one door: answers the two lock commands, keeps everything else out while locked (but
  // "list_accounts", "app_settings" and "auth_status"), and routes the rest. Any thread.
  [[nodiscard]] Result<Json> call(std::string_view name, Json args);
  // The router: exact, case-sensitive name match; reads the row's argument record ("Bad
  // request." on a misfit) and runs the row's steps. "Unknown command: <name>" for other names.
  [[nodiscard]] Result<Json> run_command(std::string_view name, Json args);

  bool is_locked() const { return locked_.load(std::memory_order_acquire); }
  void set_locked(bool locked) { locked_.store(locked, std::memory_order_release); }

  // ---- accessors ----
  const Store& store() const { return store_; }
  SecretStore& secrets() const { return *secrets_; }
  const sync::Limits& options() const { return options_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& downloads_dir() const { return downloads_dir_; }
  const WakeSignal& sign_in_cancel() const { return sign_in_cancel_; }
  WakeSignal& sign_in_cancel() { return sign_in_cancel_; }
  bool has_alert_sender() const { return static_cast<bool>(alert_sender_); }
  const AlertSender& alert_sender() const { return alert_sender_; }
  const NewMailListener& new_mail_listener() const { return new_mail_listener_; }
  const UrlOpener& url_opener() const { return url_opener_; }
  bool check_link_addresses() const { return check_link_addresses_; }
  bool check_server_addresses() const { return check_server_addresses_; }

  // The account's new-mail gate, created on first use and never removed.
  std::shared_ptr<std::mutex> inbox_gate(std::int64_t account_id);
  // A copy of the sync limits for the quick new-mail check of this account.
  sync::Limits news_options(const Account& account);

  // ---- app settings (settings.cpp) ----

  // The effective value of a setting: the stored value when the table allows it, else the
  // default; a key outside the table gives its stored text, or "" when none.
  [[nodiscard]] Result<std::string> setting(std::string_view key) const;
  // The oldest date of mail kept (Unix seconds) from "keep_mail"; 0 means no limit.
  [[nodiscard]] Result<std::int64_t> keep_since() const;
  [[nodiscard]] Result<std::string> alert_tone() const;
  // Every app setting's key and effective value (command "app_settings").
  [[nodiscard]] Result<Json> app_settings() const;
  // Command "set_setting": checks, the menu-bar/Dock guard, stores, side effects, change note.
  [[nodiscard]] Result<Json> set_app_setting(std::string_view key, std::string_view value);
  // Command "set_sender_images".
  [[nodiscard]] Result<Json> set_sender_images(std::string_view address, bool allowed);
  // Notes a change of something that follows the user, then pushes to the vault (whose outcome
  // is ignored).
  [[nodiscard]] Result<void> settings_changed();

  // ---- service account and vault (identity.cpp) ----

  // Merges accounts and settings with the vault. Until the service account exists on this
  // device it changes nothing and answers {"changed": false}.
  [[nodiscard]] Result<Json> vault_sync();

  // ---- team inboxes (team.cpp) ----

  // Fills the team state of rows of shared inboxes (none exist until teams are set up).
  [[nodiscard]] Result<void> add_team_info(std::vector<ThreadSummary>& rows);
  // Keeps, in order, the rows of a team view: "team_mine", "team_open", "team_done",
  // "team_unassigned".
  void keep_team_view(std::vector<ThreadSummary>& rows, std::string_view view);

  // ---- drafts kept on the server (server_drafts.cpp) ----

  // Marks every server copy of a draft for removal there and unlinks it from its draft.
  [[nodiscard]] Result<void> take_drafts_off_server();

  // ---- mail sign-in configurations, credentials and access tokens (engine_tokens.cpp) ----

  // Adds a provider's OAuth configuration (the shell registers the ones it ships).
  Engine& with_mail_sign_in(MailSignIn config);
  // The configuration of a provider, or Invalid "Signing in with this provider isn't set up yet.".
  [[nodiscard]] Result<MailSignIn> sign_in_for(std::string_view provider) const;
  // The credential to present to the account's servers: its password, or a current access token
  // (cached, renewed through the provider's token endpoint 60 s before it runs out).
  [[nodiscard]] Result<std::string> password(std::int64_t account_id);
  // Drops the account's cached access token, so the next call renews it.
  void forget_token(std::int64_t account_id);
  // An authenticated IMAP session for a stored account.
  [[nodiscard]] Result<ImapConnection> connect_account(std::int64_t account_id);

  // ---- the new-mail pipeline (engine_pipeline.cpp) ----

  // What happens to mail after a sync pass stored it: rules, filters, notifications, replies.
  [[nodiscard]] Result<void> act_on_new_mail(const Account& account, SyncStats& stats, bool quiet_now);

  // ---- mail rules as the sync sees them (engine_rules.cpp) ----

  // Whether the account has rules that apply to it or newsletters the user left from it (never
  // for a team's shared inbox).
  [[nodiscard]] Result<bool> has_filters(const Account& account);

  // ---- the IMAP IDLE watch (engine_watch.cpp) ----

  // Ends the account's running watch at once (its waiter answers no change).
  void stop_mail_watch(std::int64_t account_id);
  // Command "mail_wait": waits, one IDLE round at most, until the account's inbox changes on the
  // server; answers {"supported": bool, "changed": bool}. A newer call for the same account stops
  // this round, and this call then answers with the newer round's pair.
  [[nodiscard]] Result<Json> mail_wait(std::int64_t account_id);
  // Tests only: the length of one IDLE round (540 s in the program).
  Engine& with_watch_round_for_testing(std::chrono::milliseconds round);
  // Tests only: whether the account has a watch in the map right now.
  bool has_mail_watch_for_testing(std::int64_t account_id) const;

  // ---- OpenPGP and drafts as the sync and the account commands need them (engine_pgp.cpp) ----

  // The account's decryption ring (its own secret key, "pgp_secret:" + id, when readable, and the
  // saved keys of senders); never fails.
  pgp::Ring pgp_ring(std::int64_t account_id);
  // The folder of a draft's attachment files: the data folder, "drafts", the draft id.
  std::filesystem::path draft_dir(std::int64_t draft_id) const;

  // ---- account commands: add, remove, create folder, message text (engine_mailbox.cpp) ----

  // Command "add_account": checks the form (before any network access), proves the IMAP login
  // with the password, stores the account and its password ("account-" + id; the row is deleted
  // again when the password cannot be kept), the outgoing server when given, then pushes to the
  // vault (outcome ignored). Invalid with the form's message, the connection's error (Auth,
  // Network, ...), Secret or Db. The password never appears in an error or a log line.
  [[nodiscard]] Result<Account> add_account(const AddAccount& form);
  // Command "create_folder": checks the name against the stored folders, creates the folder on
  // the server (below "INBOX." or "INBOX/" when the server keeps its folders there; the name is
  // sent in modified UTF-7), refreshes the stored folder list and answers the new folder's JSON.
  [[nodiscard]] Result<Json> create_folder(std::int64_t account_id, std::string_view name);
  // The stored body of a message, or the message downloaded, decoded (OpenPGP where it can) and
  // stored. Errors of raw_message pass through.
  [[nodiscard]] Result<Body> fetch_body(std::int64_t message_id);
  // The message's bytes exactly as its server folder gives them. Offline when the server cannot
  // be reached; Invalid "This folder changed on the server. Refresh and try again." when the
  // folder's UIDVALIDITY moved (nothing downloaded); NotFound "This message is no longer on the
  // server." when the server has no such UID.
  [[nodiscard]] Result<std::string> raw_message(std::int64_t message_id);
  // Removes the account from this computer: its watch, drafts' files, secrets, cached token and
  // summaries, a removal record for the vault, then its rows. No network. The first error stops
  // the work (NotFound "account" for an unknown id).
  [[nodiscard]] Result<void> remove_account(std::int64_t account_id);

  // ---- account sync (engine_sync.cpp) ----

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

  // ---- meaning vectors, as the sync runs them (engine_meanings.cpp) ----

  // Works out meaning vectors for queued mail (one run at a time; only with an embedder and
  // "search_meaning" on); answers how many messages were done, or the store's error.
  [[nodiscard]] Result<std::int64_t> work_out_meanings();

  // ---- link warnings, as the sync repairs them (engine_links.cpp) ----

  // One-time repair of stored link warnings after a full sync; fails only on a store error.
  [[nodiscard]] Result<void> recheck_link_warnings();

  // ---- mail OAuth sign-in, token requests and what the setup screen asks (engine_signin.cpp;
  //      the token cache itself is engine_tokens.cpp) ----

  // Drops the account's cached access token unless the cache is busy right now (a renewal in
  // flight); never waits. For account removal: an entry that stays behind is keyed by the removed
  // account's sync id as well, so it can never serve an account that later reuses the id.
  void drop_token_if_free(std::int64_t account_id);
  // Whether a browser sign-in can start for the provider: it is configured and a URL opener exists.
  bool can_sign_in_with(std::string_view provider) const;
  // Command "sign_in_providers": each configured provider -> whether a browser sign-in can start.
  std::map<std::string, bool> sign_in_providers() const;
  // Command "find_provider": server discovery for the address, with the browser sign-in marked
  // where one can start. Never fails.
  Json find_provider_reply(std::string_view email);
  // A POST of the form pairs plus client_id (and client_secret when configured) to the
  // provider's token endpoint through plain_http. Any status is returned; only a failure to send
  // or receive is an error (Network).
  [[nodiscard]] Result<http::Response> ask_for_tokens(const MailSignIn& config,
                                                      std::vector<std::pair<std::string, std::string>> pairs);
  // The same with ("scope", scope) appended first when a scope is given.
  [[nodiscard]] Result<http::Response> ask_for_tokens_with(const MailSignIn& config,
                                                           std::vector<std::pair<std::string, std::string>> pairs,
                                                           const std::optional<std::string>& scope);
  // An access token for one of the provider's other services (Microsoft Graph) from a refresh token.
  [[nodiscard]] Result<http::Response> tokens_for_scope(const MailSignIn& config, std::string_view refresh_token,
                                                        std::string_view scope);
  // Command "mail_sign_in": the browser sign-in with PKCE and a loopback redirect (up to 300 s),
  // then the code exchange, an IMAP test, and the account added or converted.
  [[nodiscard]] Result<Account> mail_sign_in(std::string_view email, std::string_view provider);
  // Keeps the proof of the last Google mail sign-in for the service-account sign-in.
  void note_mail_proof(std::string_view address, std::string_view id_token, std::string_view nonce);
  // The engine's HTTP client that follows no redirects (60 s per request).
  const http::Client& plain_http() const { return plain_http_; }

  // Tests only: where the sign-in's requests go (a test CA), the sign-in wait and the listener's
  // per-connection limits.
  Engine& with_plain_http_for_testing(http::ClientOptions options);
  Engine& with_sign_in_limits_for_testing(std::chrono::milliseconds wait, google::RedirectLimits limits);
  // Tests only: the mailbox connector and the clock (engine/seams.h); replaces the whole record.
  Engine& with_seams_for_testing(Seams seams);
  Seams seams() const;
  // Tests only: the cached token of an account, if any (access token, expiry in Unix seconds).
  std::optional<std::pair<std::string, std::int64_t>> cached_token_for_testing(std::int64_t account_id);

  // ---- settings that follow the user (settings_follow.cpp) ----
  // A set is key -> value in byte order of the keys (SettingsSet, settings_follow.h). The vault
  // calls the three on every sync: offer, merge with the vault's set, apply when it differs.

  // The set this device offers (its followable rows, the API key as "secret:ai_key", and
  // "shared:key_times") with its settings time. Keys whose fingerprint changed since the last
  // offer or apply (new, changed or gone) are stamped with now, and the new fingerprints and times
  // are stored. Fails on a store or secret-store error.
  [[nodiscard]] Result<std::pair<std::map<std::string, std::string>, std::int64_t>> shared_settings();
  // Merges two sets key by key: the newer "person:" copy wins, else the later change time, else the
  // later settings time, else the first set; a winning deletion leaves the key out. The result's
  // "shared:key_times" holds the larger time of every key named on either side. Cannot fail.
  static std::map<std::string, std::string> merge_settings(const std::map<std::string, std::string>& first,
                                                           std::int64_t first_time,
                                                           const std::map<std::string, std::string>& second,
                                                           std::int64_t second_time);
  // Applies a merged set all or nothing: the store's writes run in one transaction and the API key
  // is written to (or removed from) the secret store before it commits; any failure leaves store
  // and secret as they were and is returned.
  [[nodiscard]] Result<void> apply_shared_settings(const std::map<std::string, std::string>& set, std::int64_t time);

  // ---- the new-mail pipeline's testing seam (engine_pipeline.cpp) ----

  // Tests only: replaces the steps given in `steps` (empty ones stay real). Call before the
  // engine is shared between threads.
  Engine& with_pipeline_steps_for_testing(PipelineSteps steps);

  // ---- mail rules on new mail (engine_rules.cpp) ----

  // The enabled rules that apply to the account; none for a team's shared inbox. No rules can be
  // made in this build, so the list is always empty.
  [[nodiscard]] Result<std::vector<Rule>> rules_for(const Account& account);
  // The senders whose newsletters the user left from this account (none are recorded yet).
  [[nodiscard]] Result<std::vector<std::string>> left_senders(const Account& account);
  // Runs the rules over the account's mail not yet through them (oldest first, at most 500) and
  // marks each message done, which releases held inbox mail to the lists. Answers how many
  // messages a rule acted on. Db on a store failure (nothing is marked then). Any thread; the
  // pipeline calls it behind the account's gate.
  [[nodiscard]] Result<std::uint64_t> run_rules(const Account& account, std::int64_t now);

  // ---- spam, sorting and priority on new mail (engine_filters.cpp) ----

  // The filter step of the pipeline: contacts, word training, spam verdicts, priority, purchase
  // marks, the AI round when due and available, the spam move. Answers the sum of the verdict,
  // priority and move counts; the first failing sub-step (a failed AI sort excepted, which goes
  // to the setting "ai_last_problem") ends it with its error.
  [[nodiscard]] Result<std::uint64_t> run_filters(const Account& account);
  // Trains the learned spam words from junk mail and clean inbox mail (a no-op in this build).
  [[nodiscard]] Result<void> train_from_mail(std::int64_t account_id);
  // Gives each of the account's new inbox messages awaiting one a spam verdict; answers how many
  // were judged spam. Db on a store failure.
  [[nodiscard]] Result<std::uint64_t> check_new_mail(const Account& account);
  // Decides the priority group of the account's new inbox mail; answers how many were handled
  // away. Decides nothing in this build (0).
  [[nodiscard]] Result<std::uint64_t> prioritise_mail(const Account& account);
  // Whether an AI sorting round runs for new mail: yes unless "ai_auto" is "off", then only when
  // "ai_sort" is "on". A setting that cannot be read counts as off.
  bool ai_round_due() const;
  // The maker's cloud AI service when the user is signed in to it; none in this build (no
  // account-server client exists).
  std::shared_ptr<CloudPaidAi> paid_ai();
  // AI sorting and priority of waiting new mail with the cloud service. Not available in this
  // build: fails with Invalid.
  [[nodiscard]] Result<void> ai_sort_mail(const Account& account, const CloudPaidAi& service);
  // Moves the account's inbox mail whose verdict calls for it to the junk folder ("spam_mode"
  // "move" widens the set) and marks each verdict acted on; answers the number listed. Errors of
  // the move or the store.
  [[nodiscard]] Result<std::uint64_t> move_spam(const Account& account);

  // ---- mail actions on many conversations (engine_actions.cpp) ----

  // Applies one action to the conversations. Only "move" is built (the spam move uses it): the
  // copies lying in each item's folder go to the server folder `to` names ("inbox", "trash",
  // "junk", "archive" or a path), that folder is brought up to date and the old rows go.
  // Answers {"done": n} or {"done": n, "problem": text}; when no account's part succeeded, the
  // first failure. Invalid "Bad request." for any other action or a move without `to`.
  [[nodiscard]] Result<Json> bulk_threads(const std::vector<BulkThread>& threads, std::string_view action,
                                          const std::optional<std::string>& to);
  // The server folder a target word or path stands for; may create "Trash", "Junk" or "Archive".
  [[nodiscard]] Result<std::string> resolve_target(ImapConnection& conn, const Account& account,
                                                   std::string_view target);

  // ---- new-mail notifications (engine_alerts.cpp) ----

  // The new mail that may raise a notification: with a Message-ID and a spam verdict that is not
  // spam, not muted, not held by the screener. Fills `preview` and `needs_you` of those kept.
  [[nodiscard]] Result<std::vector<NewMail>> keep_alertable(std::int64_t account_id, const std::vector<NewMail>& mail);
  // Raises one notification per message through the host's alert sender, following the alert
  // settings; nothing when `quiet`, when alerts are off or within quiet hours. A setting that
  // cannot be read counts as off; the host's hook cannot fail, so neither does this.
  [[nodiscard]] Result<void> send_alerts(const Account& account, const std::vector<NewMail>& mail, bool quiet);

  // ---- short replies written ahead (engine_replies.cpp) ----

  // The AI credential for a feature: refused (Ai) when the feature's setting is not "on" or no AI
  // is set up, which in this build is always.
  [[nodiscard]] Result<AiCredential> ai_key_for(std::string_view feature);
  // Writes short replies ahead for at most three messages that need the user; never fails (a
  // failure ends the step silently).
  void write_quick_replies_ahead(const Account& account);
  // Up to three short reply texts for one message. Not available in this build (Invalid).
  [[nodiscard]] Result<std::vector<std::string>> write_short_replies(const AiCredential& key, std::int64_t message_id);

  // ---- feature handlers that other work adds go below, one block per feature file ----

 private:
  Store store_;
  std::shared_ptr<SecretStore> secrets_;
  std::mutex syncing_mutex_;
  std::set<std::int64_t> syncing_;  // guarded by syncing_mutex_
  std::mutex gates_mutex_;
  std::map<std::int64_t, std::shared_ptr<std::mutex>> inbox_gates_;  // guarded by gates_mutex_
  WakeSignal sign_in_cancel_;
  std::filesystem::path data_dir_;
  std::filesystem::path downloads_dir_;
  std::string home_;  // HOME, read once: where outside AI apps keep their configuration
  Embedder embedder_;
  std::shared_ptr<OnDeviceAi> on_device_;
  UrlOpener url_opener_;
  FileOpener file_opener_;
  AlertSender alert_sender_;
  NewMailListener new_mail_listener_;
  WritingListener writing_listener_;
  sync::Limits options_;
  std::int64_t send_pause_ms_ = 1500;
  bool check_link_addresses_ = true;
  bool check_server_addresses_ = false;  // off in this system; no operation turns it on
  const CommandTable* commands_ = nullptr;  // the program's table unless a test gave one
  std::atomic<bool> locked_{false};

  // ---- state of the sign-in configurations and token cache (engine_tokens.cpp) ----
  std::vector<MailSignIn> mail_sign_ins_;  // read-only after start-up
  signin::TokenCache tokens_{[this] { return token_now(); }};  // locks itself
  http::Client plain_http_ = http::plain_client();
  std::chrono::milliseconds sign_in_wait_{std::chrono::seconds(300)};
  google::RedirectLimits redirect_limits_{};
  struct MailProof {
    std::string address;
    std::string id_token;
    std::string nonce;
  };
  std::mutex mail_proof_mutex_;
  std::optional<MailProof> mail_proof_;  // guarded by mail_proof_mutex_
  std::int64_t token_now() const;
  [[nodiscard]] Result<ImapConnection> open_mailbox(const Account& account, std::string_view secret);
  // The connector behind open_mailbox and the sync's connections: the seam when a test set one,
  // else the secret, the server rules and the real connection.
  [[nodiscard]] Result<ImapConnection> reach_mailbox(const Account& account, const Seams::Secret& secret);
  mutable std::mutex seams_mutex_;
  Seams seams_;  // tests only; guarded by seams_mutex_

  // ---- state of the IDLE watch (engine_watch.cpp) ----
  WatchMap watches_;  // account id -> its current watch; locks itself
  std::chrono::milliseconds watch_round_{std::chrono::seconds(540)};  // set before the engine is shared

  // ---- state of the account sync (engine_sync.cpp) ----

  // ---- state of the new-mail pipeline (engine_pipeline.cpp) ----
  PipelineSteps pipeline_steps_;  // empty outside tests; read-only once the engine is shared
  std::atomic<bool> meaning_run_{false};  // set while work_out_meanings runs
  Result<ImapConnection> sync_connect(const Account& account);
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
