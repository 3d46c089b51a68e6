// The engine object, the services it builds and keeps, and the command entry with its lock gate.
#include "engine/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "connections/connections.h"
#include "crypto/crypto.h"
#include "engine/commands.h"
#include "engine/seams.h"
#include "imap/connection.h"
#include "joining/link.h"
#include "mailsync/sync.h"
#include "mcp/sends.h"
#include "newmail/pipeline.h"
#include "secrets/secrets.h"
#include "services/ai_service.h"
#include "services/avatar_service.h"
#include "services/held.h"
#include "services/mail_access.h"
#include "services/outside.h"
#include "services/saved_files.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "services/team_presence.h"
#include "services/upload_attempts.h"
#include "store/store.h"
#include "sync/limits.h"
#include "sync/watch.h"
#include "team/membership.h"
#include "vault/sync.h"

namespace velmio {

// ---------------------------------------------------------------- the services

// Shared state sits next to the mutex that guards it; each service locks itself.
struct Engine::State {
  State(Store store, std::shared_ptr<SecretStore> secrets, Host host, sync::Limits options, Seams seams);

  Store store;
  std::shared_ptr<SecretStore> secrets;
  Host host;
  sync::Limits options;
  bool check_server_addresses = false;  // off in this system; no operation turns it on
  // A view and not a copy, so a table given through Seams must outlive the engine.
  std::span<const CommandRow> commands;  // the program's table unless a test gave one
  // The clock functions made in the Engine constructor refer to this member, so it must keep its
  // address. It does, as State lives on the heap behind state_; sign_in is declared later and so
  // is destroyed first.
  Outside outside;
  // The lock file every program on the data folder sees; empty without a folder from the shell.
  std::filesystem::path lock_file;

  // The next three stay null until the Engine constructor's body builds them, because they need
  // the folders and clock that it fills in first.
  std::unique_ptr<SignInService> sign_in;
  std::unique_ptr<MailAccess> mail;
  std::unique_ptr<SavedFiles> saved_files;
  HeldIds sending_drafts;
  UploadAttempts upload_attempts;
  HeldIds held_runs;
  HeldIds syncing;
  sync::WatchService watches;
  AiService ai;
  AvatarService avatars;
  std::mutex vault_runs;
  TeamPresence team_presence;
  mailsync::State sync_state;
  mcp::Sends mcp_sends;
  team::State team_state;
  joining::WrongNumbers wrong_numbers;
};

Engine::State::State(Store store_in, std::shared_ptr<SecretStore> secrets_in, Host host_in, sync::Limits options_in,
                     Seams seams_in)
    : store(std::move(store_in)),
      secrets(std::move(secrets_in)),
      host(std::move(host_in)),
      options(options_in),
      commands(seams_in.commands.empty() ? command_table() : seams_in.commands),
      outside(seams_in.stand_ins()),
      avatars(std::move(seams_in.avatars)) {
  // A missing pipeline is replaced by the real one, so the sync state always starts with one.
  sync_state.pipeline = seams_in.pipeline ? std::move(seams_in.pipeline) : std::make_shared<NewMailPipeline>();
  if (seams_in.scripted_ai) ai.with_scripted_for_testing(std::move(seams_in.scripted_ai));
  // The result is dropped on purpose of the signature: team code that triggers a vault sync
  // through this callback is not told whether it worked.
  team_state.vault_sync = [](const Services& s) { (void)vault::vault_sync(s); };
}

// The shorter constructors all end in the five-argument one, where the setup is done. An empty
// Host here means a temporary data folder and no lock file.
Engine::Engine(Store store, std::shared_ptr<SecretStore> secrets)
    : Engine(std::move(store), std::move(secrets), Host{}, sync::Limits{}, Seams{}) {}

Engine::Engine(Store store, std::shared_ptr<SecretStore> secrets, Host host)
    : Engine(std::move(store), std::move(secrets), std::move(host), sync::Limits{}, Seams{}) {}

Engine::Engine(Store store, std::shared_ptr<SecretStore> secrets, Host host, sync::Limits options)
    : Engine(std::move(store), std::move(secrets), std::move(host), options, Seams{}) {}

Engine::Engine(Store store, std::shared_ptr<SecretStore> secrets, Host host, sync::Limits options, Seams seams)
    : state_(std::make_unique<State>(std::move(store), std::move(secrets), std::move(host), options,
                                     std::move(seams))) {
  State& s = *state_;
  // This must come before data_dir gets its temporary value below. Done later, an engine without a
  // folder from the shell would get a lock file path too, and the empty path is what marks it as
  // locked by its flag alone.
  if (!s.host.data_dir.empty()) s.lock_file = s.host.data_dir / engine::kLockFile;
  // Without folders from the shell, files go to a private temporary folder, not created here.
  // Two engines in one process never share it.
  if (s.host.data_dir.empty())
    s.host.data_dir = std::filesystem::temp_directory_path() / ("velmio-" + crypto::random_hex(8));
  // Relies on data_dir being filled by now, so an engine without folders puts downloads inside its
  // own temporary folder.
  if (s.host.downloads_dir.empty()) s.host.downloads_dir = s.host.data_dir / "downloads";
  if (s.host.home_dir.empty()) {
    // HOME may be unset, and a path can't be built from a null pointer; home_dir then stays empty.
    if (const char* home = std::getenv("HOME")) s.host.home_dir = home;
  }
  if (s.host.application_dirs.empty()) {
    s.host.application_dirs =
        connections::application_dirs(s.host.home_dir, std::getenv("XDG_DATA_HOME"), std::getenv("XDG_DATA_DIRS"));
  }
  // Refers to the member inside State, not to a local object, so the lambdas that capture it stay
  // valid after the constructor returns.
  const Outside& outside = s.outside;
  s.sign_in = std::make_unique<SignInService>(s.store, *s.secrets, [&outside] { return outside.unix_now(); });
  // A folder's sync time is read against this engine's clock (the follow-up runner's freshness).
  if (!s.options.wall_clock) s.options.wall_clock = [&outside] { return outside.unix_now(); };
  // Takes *s.sign_in, so the sign-in service has to exist first.
  s.mail = std::make_unique<MailAccess>(s.store, *s.sign_in, reach_through(s.outside, s.check_server_addresses));
  s.saved_files = std::make_unique<SavedFiles>(s.host.downloads_dir);
}

// Defined here because destroying the unique_ptr needs the full State type, which other files see
// only as a declaration.
Engine::~Engine() = default;

Services Engine::services() {
  State& s = *state_;
  // Values are matched by position, so a change to the order of members in Services has to be
  // repeated here.
  return Services{s.store,          *s.secrets,   *s.sign_in, *s.mail,   *s.saved_files,
                  s.host,           s.options,    s.outside,  s.sending_drafts,
                  s.upload_attempts, s.held_runs, s.syncing,  s.watches, s.ai,
                  s.avatars,        s.vault_runs, s.team_presence, s.check_server_addresses};
}

const Store& Engine::store() const { return state_->store; }
SecretStore& Engine::secrets() const { return *state_->secrets; }
SignInService& Engine::sign_in() { return *state_->sign_in; }
MailAccess& Engine::mail() { return *state_->mail; }
SavedFiles& Engine::saved_files() { return *state_->saved_files; }
HeldIds& Engine::sending_drafts() { return state_->sending_drafts; }
HeldIds& Engine::held_runs() { return state_->held_runs; }
UploadAttempts& Engine::upload_attempts() { return state_->upload_attempts; }
mailsync::State& Engine::sync_state() { return state_->sync_state; }
newmail::InboxGates& Engine::inbox_gates() { return state_->sync_state.gates; }
mcp::Sends& Engine::mcp_sends() { return state_->mcp_sends; }
team::State& Engine::team_state() { return state_->team_state; }
joining::WrongNumbers& Engine::wrong_numbers() { return state_->wrong_numbers; }
const Host& Engine::host() const { return state_->host; }
const sync::Limits& Engine::options() const { return state_->options; }
const std::filesystem::path& Engine::data_dir() const { return state_->host.data_dir; }
Outside& Engine::outside() { return state_->outside; }

Engine& Engine::with_mail_sign_in(MailSignIn config) {
  state_->sign_in->add(std::move(config));
  return *this;
}

Engine& Engine::with_alert_sender(AlertSender sender) {
  state_->host.alert_sender = std::move(sender);
  return *this;
}

Result<void> Engine::with_cloud(std::string_view base, std::string_view device_name) {
  return state_->ai.with_cloud(base, device_name, state_->secrets);
}

std::shared_ptr<const PaidAi> Engine::paid_ai() const { return state_->ai.paid_ai(state_->host); }

Engine& Engine::with_cloud_for_testing(std::string extra_ca_pem, std::chrono::milliseconds paid_limit) {
  state_->ai.with_cloud_for_testing(std::move(extra_ca_pem), paid_limit);
  return *this;
}

Result<std::string> Engine::password(std::int64_t account_id) { return state_->sign_in->password(account_id); }

void Engine::forget_token(std::int64_t account_id) { state_->sign_in->forget_token(account_id); }

Result<ImapConnection> Engine::connect_account(std::int64_t account_id) { return state_->mail->connect(account_id); }

Engine& Engine::with_seams_for_testing(Seams seams) {
  state_->outside.replace(seams.stand_ins());
  return *this;
}

Seams Engine::seams() const {
  const StandIns now = state_->outside.stand_ins();
  Seams seams;
  seams.connect = now.connect;
  seams.smtp = now.smtp;
  seams.clock = now.clock;
  seams.server_search_budget = now.server_search_budget;
  seams.dns_servers = now.dns_servers;
  seams.signature_program = now.signature_program;
  seams.one_click = now.one_click;
  return seams;
}

Engine& Engine::with_watch_round_for_testing(std::chrono::milliseconds round) {
  state_->watches.set_round(round);
  return *this;
}

Engine& Engine::with_sent_copy_pause_for_testing(std::chrono::milliseconds pause) {
  state_->outside.set_sent_copy_pause(pause);
  return *this;
}

std::int64_t Engine::unix_now() const { return state_->outside.unix_now(); }

// ---------------------------------------------------------------- the lock

// The lock file is looked at on every gated call: one stat, so a lock raised by another program
// holds from that program's next moment on. A file that can't be made leaves this process locked
// by its flag alone.
bool Engine::is_locked() const {
  // The flag is tried first, which saves the file lookup when this process is itself locked. The
  // acquire load pairs with the release store in set_locked.
  if (locked_.load(std::memory_order_acquire)) return true;
  const auto& file = state_->lock_file;
  struct stat st {};
  // Existence is the whole signal and the content is never read. lstat looks at the entry itself,
  // so even a link that points nowhere counts as locked.
  return !file.empty() && ::lstat(file.c_str(), &st) == 0;
}

void Engine::set_locked(bool locked) {
  // The flag is set before the file is touched, so locking holds in this process even if the file
  // can't be made. When unlocking, is_locked still answers true until the file is gone; another
  // program whose own flag is set stays locked after that.
  locked_.store(locked, std::memory_order_release);
  const auto& file = state_->lock_file;
  if (file.empty()) return;
  if (!locked) {
    (void)::unlink(file.c_str());
    return;
  }
  // Without O_EXCL an existing file is accepted, so locking twice is harmless. O_NOFOLLOW keeps a
  // link at this path from creating a file elsewhere, and mode 0600 limits the file to its owner.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

// ---------------------------------------------------------------- the entry

namespace engine {
CoreError locked_error() {
  return CoreError::cloud("locked", "Velmio is locked. Unlock it with your password.");
}
}  // namespace engine

// A parsed Json object holds one value per key, so repeats can't be seen here and the flag is
// false; call_text is the entry that detects them.
Result<Json> Engine::call(std::string_view name, Json args) { return call(name, std::move(args), false); }

Result<Json> Engine::call(std::string_view name, Json args, bool repeated_key) {
  const CommandRow* row = find_command(state_->commands, name);
  // The lock is tested before the name, so while locked an unknown command gets the same answer as
  // a known one that needs unlocking.
  if (is_locked() && (row == nullptr || !row->has(kReadableWhileLocked))) return fail(engine::locked_error());
  if (row == nullptr || row->handler == nullptr) {
    return fail(CoreError::invalid("Unknown command: " + std::string(name)));
  }
  if (repeated_key && row->has(kRefusesRepeatedKeys)) return fail(CoreError::bad_request());
  return row->handler(*this, std::move(args));
}

// Lock and name are checked before the text is parsed, so malformed arguments to a locked or
// unknown command report that reason and not "Bad request."
Result<Json> Engine::call_text(std::string_view name, std::string_view args) {
  const CommandRow* row = find_command(state_->commands, name);
  if (is_locked() && (row == nullptr || !row->has(kReadableWhileLocked))) return fail(engine::locked_error());
  // Reuses call for its error reply; the empty arguments reach no handler, as there is none.
  if (row == nullptr || row->handler == nullptr) return call(name, Json());
  auto doc = rd::parse_strict(args);
  if (!doc) return fail(CoreError::bad_request());
  // call looks up the row and tests the lock again, so a lock raised during parsing still stops
  // the command.
  return call(name, Json(doc->root()), !doc->repeated().empty());
}

// ---------------------------------------------------------------- timing line

namespace engine {

// Picks the largest unit of which there is at least one, then rounds to a whole number: 1.5 s
// gives "2s" and 450 ms gives "450ms". The unit is chosen before rounding, so 999.6 ms reads
// "1000ms".
std::string short_duration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  const double ns = static_cast<double>(d.count());
  auto whole = [](double v) { return std::to_string(static_cast<long long>(std::llround(v))); };
  if (d >= seconds(1)) return whole(ns / 1e9) + "s";
  if (d >= milliseconds(1)) return whole(ns / 1e6) + "ms";
  if (d >= microseconds(1)) return whole(ns / 1e3) + "\xC2\xB5s";
  return whole(ns) + "ns";
}

// With 12 ms since launch, 3 ms waited and 450 ms run, the line for sync_account is "[   12ms
// since launch] sync_account: waited 3ms, ran 450ms" and a line break.
std::string timing_line(std::chrono::nanoseconds since_launch, std::string_view name, std::chrono::nanoseconds waited,
                        std::chrono::nanoseconds ran) {
  std::string since = short_duration(since_launch);
  // Right-aligned in seven characters (the micro sign counts as one).
  std::size_t shown = since.size();
  // The micro sign takes two bytes in UTF-8 but one column: "15µs" is five bytes, counted as four,
  // and gets three spaces.
  if (since.find("\xC2\xB5") != std::string::npos) --shown;
  // The test also guards the subtraction, which is unsigned and would wrap to a huge count for a
  // longer text.
  if (shown < 7) since.insert(0, 7 - shown, ' ');
  std::string line = "[" + since + " since launch] ";
  line += name;
  line += ": waited " + short_duration(waited) + ", ran " + short_duration(ran) + "\n";
  return line;
}

// Runs of 400 ms or more always qualify; if VELMIO_TIMING is set, even to an empty value, shorter
// ones do too.
bool wants_timing_line(std::chrono::nanoseconds ran) {
  return ran >= std::chrono::milliseconds(400) || std::getenv("VELMIO_TIMING") != nullptr;
}

}  // namespace engine

}  // namespace velmio
