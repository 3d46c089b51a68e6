// The engine object and the command entry with its lock gate.
#include "engine/engine.h"

#include <cmath>
#include <cstdlib>

#include "base/crypto.h"
#include "engine/mail_access.h"
#include "engine/pipeline.h"
#include "engine/services.h"
#include "engine/sign_in_service.h"
#include "files/files.h"
#include "imap/connection.h"
#include "secrets/secrets.h"
#include "signin/signin.h"

namespace velmio {

// ---------------------------------------------------------------- construction

Engine::Engine(Store store, std::shared_ptr<SecretStore> secrets, Host host, sync::Limits options, Seams seams)
    : store_(std::move(store)),
      secrets_(std::move(secrets)),
      host_(std::move(host)),
      options_(options),
      commands_(seams.commands.empty() ? command_table() : seams.commands),
      pipeline_(seams.pipeline ? std::move(seams.pipeline) : std::make_shared<NewMailPipeline>()) {
  // Without folders from the shell, files go to a private temporary folder, not created here.
  // Two engines in one process never share it.
  if (host_.data_dir.empty()) host_.data_dir = std::filesystem::temp_directory_path() / ("velmio-" + crypto::random_hex(8));
  if (host_.downloads_dir.empty()) host_.downloads_dir = host_.data_dir / "downloads";
  seams_.connect = std::move(seams.connect);
  seams_.clock = std::move(seams.clock);
  sign_in_ = std::make_unique<SignInService>(store_, *secrets_, [this] { return token_now(); });
  mail_ = std::make_unique<MailAccess>(
      store_, *sign_in_, [this](const Account& account, const MailAccess::Secret& secret) {
        return reach_mailbox(account, secret);
      });
  saved_files_ = std::make_unique<files::SavedFiles>(host_.downloads_dir);
}

Engine::~Engine() = default;

Services Engine::services() {
  return Services{store_, *secrets_, *sign_in_, *mail_, *saved_files_, host_, options_, check_server_addresses_};
}

std::shared_ptr<std::mutex> Engine::inbox_gate(std::int64_t account_id) {
  std::lock_guard lock(gates_mutex_);
  auto& gate = inbox_gates_[account_id];
  if (!gate) gate = std::make_shared<std::mutex>();
  return gate;
}

sync::Limits Engine::news_options(const Account& account) {
  sync::Limits out = options_;
  // A shared inbox takes few bodies in the quick check. Rules that read bodies would raise the
  // count for other accounts; until rules exist no rule reads a body.
  out.inbox_bodies = out.quick_look_bodies;
  (void)account;
  return out;
}

// ---------------------------------------------------------------- credentials and connections

Engine& Engine::with_mail_sign_in(MailSignIn config) {
  sign_in_->add(std::move(config));
  return *this;
}

Result<std::string> Engine::password(std::int64_t account_id) { return sign_in_->password(account_id); }

void Engine::forget_token(std::int64_t account_id) { sign_in_->forget_token(account_id); }

Result<ImapConnection> Engine::connect_account(std::int64_t account_id) { return mail_->connect(account_id); }

std::int64_t Engine::token_now() const {
  const auto clock = seams().clock;
  const auto now = (clock ? clock() : std::chrono::system_clock::now()).time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return seconds < 0 ? 0 : seconds;
}

Result<ImapConnection> Engine::reach_mailbox(const Account& account, const Seams::Secret& secret) {
  if (auto connect = seams().connect) return connect(account, secret);
  auto read = secret();
  if (!read) return fail(read.error());
  // The connection refuses an unencrypted remote server itself; asking first keeps that answer
  // ahead of the provider rule, which only the engine knows: a provider's token goes to its own
  // servers and nowhere else.
  const auto endpoint = imap::endpoint_of(account);
  if (auto r = imap::check_security(endpoint.host, endpoint.security == Security::Plain); !r) return fail(r.error());
  if (auto r = signin::check_token_server(account, endpoint.host); !r) return fail(r.error());
  return ImapConnection::connect(endpoint, credential_for(account, *read), check_server_addresses_);
}

Engine& Engine::with_seams_for_testing(Seams seams) {
  std::lock_guard lock(seams_mutex_);
  seams_.connect = std::move(seams.connect);
  seams_.clock = std::move(seams.clock);
  return *this;
}

Seams Engine::seams() const {
  std::lock_guard lock(seams_mutex_);
  return seams_;
}

// ---------------------------------------------------------------- the entry

namespace engine {
CoreError locked_error() {
  return CoreError::cloud("locked", "Velmio is locked. Unlock it with your password.");
}
}  // namespace engine

Result<Json> Engine::call(std::string_view name, Json args) {
  const CommandRow* row = find_command(commands_, name);
  if (is_locked() && (row == nullptr || !row->has(kReadableWhileLocked))) return fail(engine::locked_error());
  if (row == nullptr || row->handler == nullptr) {
    return fail(CoreError::invalid("Unknown command: " + std::string(name)));
  }
  return row->handler(*this, std::move(args));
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
