// The engine: the core's one long-lived object, and the single door into it (`Engine::call`).
//
// The shell builds one Engine at start-up from the opened Store, the secret store and a Host of
// its hooks and folders, and lends it by reference to every worker thread for the life
// of the process. Each command is a row of the command table (commands.h) whose handler lives in
// its feature's folder (`<feature>/commands.h`): it reads its argument record and hands the
// services it needs (services/services.h) to the feature's functions. The engine keeps the door,
// the table, the lock gate, the long-lived services and the due-work tick that calls the features'
// periodic steps; the features keep no state here. It starts no timers and no threads of its own:
// periodic work arrives as commands.
//
// Threads: every public method may run on any thread, several at once. Shared state sits next to
// the mutex that guards it; `locked` is an atomic flag (release store, acquire load) beside the
// lock file the programs on one data folder share.
//
// The engine's state lives in Engine::State (engine.cpp), so this header names the parts it hands
// out without pulling in their headers: a caller includes what it uses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/read.h"
#include "services/hooks.h"
#include "services/services.h"

namespace velmio {

class HeldIds;
class ImapConnection;
class MailAccess;
class Outside;
class PaidAi;
class SavedFiles;
class SecretStore;
class SignInService;
class Store;
class UploadAttempts;
struct Host;
struct MailSignIn;
struct Seams;
namespace joining {
class WrongNumbers;
}  // namespace joining
namespace mailsync {
struct State;
}  // namespace mailsync
namespace mcp {
class Sends;
}  // namespace mcp
namespace newmail {
class InboxGates;
}  // namespace newmail
namespace sync {
struct Limits;
}  // namespace sync
namespace team {
struct State;
}  // namespace team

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

  // ---- the command entry ----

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
  // Whether the app is locked: this engine's flag, or the lock file in the data folder
  // (engine::kLockFile), which every program on the folder sees: a command-line run beside a
  // locked app is refused as the app's pages are. Any thread.
  bool is_locked() const;
  // Raises or lowers the lock: the flag and, with a data folder from the shell, the lock file
  // (which outlives the process: a folder left locked stays locked until the app unlocks it).
  // Only the shell lowers it, after the user proved who they are. Any thread.
  void set_locked(bool locked);

  // ---- the long-lived services ----

  // The services a command handler receives; valid as long as the engine.
  Services services();
  const Store& store() const;
  SecretStore& secrets() const;
  SignInService& sign_in();
  MailAccess& mail();
  // The files saved for the user in this run; starts empty with every engine.
  SavedFiles& saved_files();
  // The drafts being sent; starts empty with every engine.
  HeldIds& sending_drafts();
  // The follow-up runs being worked on by a runner call; starts empty.
  HeldIds& held_runs();
  // The draft uploads whose answer never came; starts empty.
  UploadAttempts& upload_attempts();
  // What the account sync keeps between commands: the new-mail pipeline's steps (the real ones
  // unless a test gave others), the accounts' gates and the meaning-vector run's flag.
  mailsync::State& sync_state();
  // The accounts' gates of that state, which "Not spam" shares with the spam move.
  newmail::InboxGates& inbox_gates();
  // The emails outside AI apps wait to send until the user answers; starts empty, kept in memory.
  mcp::Sends& mcp_sends();
  // What the team commands keep: the personal vault's sync, handed to them.
  team::State& team_state();
  // The wrong link numbers typed for each waiting device in this run; starts empty.
  joining::WrongNumbers& wrong_numbers();
  // The shell's hooks and folders, the folders filled in.
  const Host& host() const;
  const sync::Limits& options() const;
  const std::filesystem::path& data_dir() const;
  // The clock and the test stand-ins for the outside world.
  Outside& outside();

  // Adds a provider's OAuth configuration to the sign-in service (the shell registers the ones
  // it ships).
  Engine& with_mail_sign_in(MailSignIn config);
  // Puts the shell's notification hook in place of the one given at construction (the shell's
  // hook needs the engine itself, so it can only be made once the engine is). Call before any
  // command runs: the hook is read without a lock.
  Engine& with_alert_sender(AlertSender sender);
  // Aims the engine at the account server at `base` (this device named `device_name`): its
  // client and the cloud AI service (AiService::with_cloud). An unusable address fails. The
  // programs call it at start-up (host::EngineHost) with the build's address, when it has one.
  // Call before any command runs.
  [[nodiscard]] Result<void> with_cloud(std::string_view base, std::string_view device_name);
  // The cloud AI service to use now, or none (AiService::paid_ai). Any thread.
  std::shared_ptr<const PaidAi> paid_ai() const;
  // The account's credential, from the sign-in service.
  [[nodiscard]] Result<std::string> password(std::int64_t account_id);
  // Drops the account's cached access token, so the next call renews it.
  void forget_token(std::int64_t account_id);
  // An authenticated IMAP session for a stored account (mail().connect).
  [[nodiscard]] Result<ImapConnection> connect_account(std::int64_t account_id);

  // Tests only: replaces the stand-ins for the outside world given at construction (the mailbox
  // connector, the clock, the SMTP route, the server search's budget, the DNS servers, the
  // signature checker and the one-click guard); a test that changes one of them copies seams()
  // first, which holds them all. The pipeline and the table stay as built.
  Engine& with_seams_for_testing(Seams seams);
  Seams seams() const;
  // Tests only, before with_cloud: an extra trusted CA for the account server and the cloud AI
  // service's time limit in place of 90 s.
  Engine& with_cloud_for_testing(std::string extra_ca_pem, std::chrono::milliseconds paid_limit);
  // Tests only: the length of one IDLE round (540 s in the program).
  Engine& with_watch_round_for_testing(std::chrono::milliseconds round);
  // Tests only: a shorter wait before sending looks for the server's own copy in Sent.
  Engine& with_sent_copy_pause_for_testing(std::chrono::milliseconds pause);
  // The engine's wall clock in whole Unix seconds (0 before 1970): the seam's when a test set one.
  std::int64_t unix_now() const;

  // ---- the due-work tick's memory ----

  // Puts the highest stored message id into the newest-message marker (0 when the engine is
  // made) and answers the value it held, in one atomic exchange, so overlapping ticks report each
  // growth of the stored mail at most once.
  std::int64_t swap_newest_message(std::int64_t newest) { return newest_message_.exchange(newest); }

 private:
  struct State;  // engine.cpp
  std::unique_ptr<State> state_;
  std::atomic<bool> locked_{false};
  std::atomic<std::int64_t> newest_message_{0};
};

namespace engine {

// The refusal of every gated command while the app is locked.
CoreError locked_error();

// The lock file's name in the data folder: present while the app is locked.
inline constexpr std::string_view kLockFile = "app-locked";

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
