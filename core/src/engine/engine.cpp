// The engine object and the command entry with its lock gate.
#include "engine/engine.h"

#include <cmath>
#include <cstdlib>

#include "base/crypto.h"
#include "engine/engine_internal.h"
#include "newmail/meanings.h"
#include "services/services.h"
#include "imap/connection.h"
#include "signin/signin.h"

namespace velmio {

// ---------------------------------------------------------------- construction

Engine::State::State(Store store_in, std::shared_ptr<SecretStore> secrets_in, Host host_in, sync::Limits options_in,
                     Seams seams_in)
    : store(std::move(store_in)),
      secrets(std::move(secrets_in)),
      host(std::move(host_in)),
      options(options_in),
      commands(seams_in.commands.empty() ? command_table() : seams_in.commands),
      pipeline(seams_in.pipeline ? std::move(seams_in.pipeline) : std::make_shared<NewMailPipeline>()) {
  seams.connect = std::move(seams_in.connect);
  seams.clock = std::move(seams_in.clock);
  seams.server_search_budget = seams_in.server_search_budget;
  seams.smtp = std::move(seams_in.smtp);
}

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
  // Without folders from the shell, files go to a private temporary folder, not created here.
  // Two engines in one process never share it.
  if (s.host.data_dir.empty())
    s.host.data_dir = std::filesystem::temp_directory_path() / ("velmio-" + crypto::random_hex(8));
  if (s.host.downloads_dir.empty()) s.host.downloads_dir = s.host.data_dir / "downloads";
  s.sign_in = std::make_unique<SignInService>(s.store, *s.secrets, [this] { return token_now(); });
  // A folder's sync time is read against this engine's clock (the follow-up runner's freshness).
  if (!s.options.wall_clock) s.options.wall_clock = [this] { return token_now(); };
  s.mail = std::make_unique<MailAccess>(
      s.store, *s.sign_in, [this](const Account& account, const MailAccess::Secret& secret) {
        return reach_mailbox(account, secret);
      });
  s.saved_files = std::make_unique<files::SavedFiles>(s.host.downloads_dir);
}

Engine::~Engine() = default;

Services Engine::services() {
  State& s = *state_;
  return Services{s.store,        *s.secrets, *s.sign_in, *s.mail,
                  *s.saved_files, s.host,     s.options,  s.check_server_addresses};
}

const Store& Engine::store() const { return state_->store; }
SecretStore& Engine::secrets() const { return *state_->secrets; }
SignInService& Engine::sign_in() { return *state_->sign_in; }
MailAccess& Engine::mail() { return *state_->mail; }
files::SavedFiles& Engine::saved_files() { return *state_->saved_files; }
engine::SendingDrafts& Engine::sending_drafts() { return state_->sending_drafts; }
engine::HeldRuns& Engine::held_runs() { return state_->held_runs; }
engine::UploadAttempts& Engine::upload_attempts() { return state_->upload_attempts; }
const Host& Engine::host() const { return state_->host; }
const sync::Limits& Engine::options() const { return state_->options; }
const std::filesystem::path& Engine::data_dir() const { return state_->host.data_dir; }

Result<std::int64_t> Engine::work_out_meanings() {
  return newmail::work_out_meanings(state_->store, state_->host.embedder, state_->meaning_run);
}

newmail::Context Engine::new_mail_context() {
  State& s = *state_;
  MailAccess& mail = *s.mail;
  return newmail::Context{
      s.store,
      *s.pipeline,
      s.gates,
      [&mail](std::int64_t account_id) { return mail.connect(account_id); },
      s.host.alert_sender,
      s.host.new_mail_listener,
      [this] { return unix_now(); },
  };
}

sync::Limits Engine::news_options(const Account& account) {
  sync::Limits out = state_->options;
  // A shared inbox takes few bodies in the quick check. Rules that read bodies would raise the
  // count for other accounts; until rules exist no rule reads a body.
  out.inbox_bodies = out.quick_look_bodies;
  (void)account;
  return out;
}

// ---------------------------------------------------------------- credentials and connections

Engine& Engine::with_mail_sign_in(MailSignIn config) {
  state_->sign_in->add(std::move(config));
  return *this;
}

Engine& Engine::with_alert_sender(AlertSender sender) {
  state_->host.alert_sender = std::move(sender);
  return *this;
}

Result<std::string> Engine::password(std::int64_t account_id) { return state_->sign_in->password(account_id); }

void Engine::forget_token(std::int64_t account_id) { state_->sign_in->forget_token(account_id); }

Result<ImapConnection> Engine::connect_account(std::int64_t account_id) { return state_->mail->connect(account_id); }

std::int64_t Engine::token_now() const {
  const auto clock = seams().clock;
  const auto now = (clock ? clock() : std::chrono::system_clock::now()).time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return seconds < 0 ? 0 : seconds;
}

Result<ImapConnection> Engine::reach_mailbox(const Account& account, const Secret& secret) {
  if (auto connect = seams().connect) return connect(account, secret);
  auto read = secret();
  if (!read) return fail(read.error());
  // The connection refuses an unencrypted remote server itself; asking first keeps that answer
  // ahead of the provider rule, which only the engine knows: a provider's token goes to its own
  // servers and nowhere else.
  const auto endpoint = imap::endpoint_of(account);
  if (auto r = imap::check_security(endpoint.host, endpoint.security == Security::Plain); !r) return fail(r.error());
  if (auto r = signin::check_token_server(account, endpoint.host); !r) return fail(r.error());
  return ImapConnection::connect(endpoint, credential_for(account, *read), state_->check_server_addresses);
}

Engine& Engine::with_seams_for_testing(Seams seams) {
  std::lock_guard lock(state_->seams_mutex);
  state_->seams.connect = std::move(seams.connect);
  state_->seams.clock = std::move(seams.clock);
  state_->seams.server_search_budget = seams.server_search_budget;
  state_->seams.smtp = std::move(seams.smtp);
  return *this;
}

Seams Engine::seams() const {
  std::lock_guard lock(state_->seams_mutex);
  return state_->seams;
}

// ---------------------------------------------------------------- the entry

namespace engine {
CoreError locked_error() {
  return CoreError::cloud("locked", "Velmio is locked. Unlock it with your password.");
}
}  // namespace engine

Result<Json> Engine::call(std::string_view name, Json args) { return call(name, std::move(args), false); }

Result<Json> Engine::call(std::string_view name, Json args, bool repeated_key) {
  const CommandRow* row = find_command(state_->commands, name);
  if (is_locked() && (row == nullptr || !row->has(kReadableWhileLocked))) return fail(engine::locked_error());
  if (row == nullptr || row->handler == nullptr) {
    return fail(CoreError::invalid("Unknown command: " + std::string(name)));
  }
  if (repeated_key && row->has(kRefusesRepeatedKeys)) return fail(CoreError::bad_request());
  return row->handler(*this, std::move(args));
}

Result<Json> Engine::call_text(std::string_view name, std::string_view args) {
  const CommandRow* row = find_command(state_->commands, name);
  if (is_locked() && (row == nullptr || !row->has(kReadableWhileLocked))) return fail(engine::locked_error());
  if (row == nullptr || row->handler == nullptr) return call(name, Json());
  auto doc = rd::parse_strict(args);
  if (!doc) return fail(CoreError::bad_request());
  return call(name, Json(doc->root()), !doc->repeated().empty());
}

// ---------------------------------------------------------------- timing line

namespace engine {

std::string short_duration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  const double ns = static_cast<double>(d.count());
  auto whole = [](double v) { return std::to_string(static_cast<long long>(std::llround(v))); };
  if (d >= seconds(1)) return whole(ns / 1e9) + "s";
  if (d >= milliseconds(1)) return whole(ns / 1e6) + "ms";
  if (d >= microseconds(1)) return whole(ns / 1e3) + "\xC2\xB5s";
  return whole(ns) + "ns";
}

std::string timing_line(std::chrono::nanoseconds since_launch, std::string_view name, std::chrono::nanoseconds waited,
                        std::chrono::nanoseconds ran) {
  std::string since = short_duration(since_launch);
  // Right-aligned in seven characters (the micro sign counts as one).
  std::size_t shown = since.size();
  if (since.find("\xC2\xB5") != std::string::npos) --shown;
  if (shown < 7) since.insert(0, 7 - shown, ' ');
  std::string line = "[" + since + " since launch] ";
  line += name;
  line += ": waited " + short_duration(waited) + ", ran " + short_duration(ran) + "\n";
  return line;
}

bool wants_timing_line(std::chrono::nanoseconds ran) {
  return ran >= std::chrono::milliseconds(400) || std::getenv("VELMIO_TIMING") != nullptr;
}

}  // namespace engine

}  // namespace velmio
