// The engine object, the command entry with its lock gate, and the router.
#include "engine/engine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "classify/alerts.h"
#include "base/crypto.h"
#include "engine/commands.h"
#include "engine/on_device.h"
#include "secrets/secrets.h"

namespace velmio {

// ---------------------------------------------------------------- WakeSignal

std::uint64_t WakeSignal::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void WakeSignal::raise() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  raised_.notify_all();
}

bool WakeSignal::wait_until(std::uint64_t seen, std::chrono::steady_clock::time_point until) const {
  std::unique_lock lock(mutex_);
  return raised_.wait_until(lock, until, [&] { return generation_ != seen; });
}

// ---------------------------------------------------------------- construction

Engine::Engine(Store store, std::shared_ptr<SecretStore> secrets) : Engine(std::move(store), std::move(secrets), {}) {}

Engine::Engine(Store store, std::shared_ptr<SecretStore> secrets, sync::Limits options)
    : store_(std::move(store)), secrets_(std::move(secrets)), options_(options) {
  // Files go to a private temporary folder until the shell names the real ones; the folder is
  // not created here. Two engines in one process never share it.
  data_dir_ = std::filesystem::temp_directory_path() / ("velmio-" + crypto::random_hex(8));
  downloads_dir_ = data_dir_ / "downloads";
  if (const char* home = std::getenv("HOME")) home_ = home;
}

Engine::~Engine() = default;

Engine& Engine::with_embedder(Embedder hook) {
  embedder_ = std::move(hook);
  return *this;
}
Engine& Engine::with_on_device(std::shared_ptr<OnDeviceAi> model) {
  on_device_ = std::move(model);
  return *this;
}
Engine& Engine::with_url_opener(UrlOpener hook) {
  url_opener_ = std::move(hook);
  return *this;
}
Engine& Engine::with_file_opener(FileOpener hook) {
  file_opener_ = std::move(hook);
  return *this;
}
Engine& Engine::with_alert_sender(AlertSender hook) {
  alert_sender_ = std::move(hook);
  return *this;
}
Engine& Engine::with_new_mail_listener(NewMailListener hook) {
  new_mail_listener_ = std::move(hook);
  return *this;
}
Engine& Engine::with_writing_listener(WritingListener hook) {
  writing_listener_ = std::move(hook);
  return *this;
}
Engine& Engine::with_command_table_for_testing(const CommandTable* table) {
  commands_ = table;
  return *this;
}

Engine& Engine::with_folders(std::filesystem::path data_dir, std::filesystem::path downloads_dir) {
  data_dir_ = std::move(data_dir);
  downloads_dir_ = std::move(downloads_dir);
  return *this;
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

// ---------------------------------------------------------------- the entry and the router

namespace engine {
CoreError locked_error() {
  return CoreError::cloud("locked", "Velmio is locked. Unlock it with your password.");
}
}  // namespace engine

Result<Json> Engine::call(std::string_view name, Json args) {
  if (name == "app_lock_state") return Json{{"locked", is_locked()}};
  if (name == "app_lock_set") {
    auto arg = from_json<LockArg>(args);
    if (!arg) return fail(arg.error());
    if (!arg->locked) {
      // Only the shell unlocks, after the user has proved who they are.
      return fail(CoreError::invalid("Only your password can unlock Velmio."));
    }
    set_locked(true);
    return Json{{"locked", true}};
  }
  if (is_locked() && name != "list_accounts" && name != "app_settings" && name != "auth_status") {
    return fail(engine::locked_error());
  }
  return run_command(name, std::move(args));
}

Result<Json> Engine::run_command(std::string_view name, Json args) {
  const CommandTable& table = commands_ != nullptr ? *commands_ : command_table();
  const CommandTable::Handler* row = table.find(name);
  if (row == nullptr) return fail(CoreError::invalid("Unknown command: " + std::string(name)));
  return (*row)(*this, std::move(args));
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

// ---------------------------------------------------------------- the command table

void CommandTable::add(std::string_view name, Handler run) {
  const bool fresh = rows_.emplace(std::string(name), std::move(run)).second;
  if (!fresh) {
    std::fprintf(stderr, "command routed twice: %.*s\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
}

const CommandTable::Handler* CommandTable::find(std::string_view name) const {
  auto it = rows_.find(name);
  return it == rows_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(rows_.size());
  for (const auto& [name, row] : rows_) out.push_back(name);
  return out;
}

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    commands::add_settings_commands(t);
    commands::add_account_commands(t);
    commands::add_thread_commands(t);
    commands::add_draft_commands(t);
    commands::add_sync_commands(t);
    commands::add_watch_commands(t);
    commands::add_mailbox_commands(t);
    commands::add_signin_commands(t);
    return t;
  }();
  return table;
}

}  // namespace velmio
