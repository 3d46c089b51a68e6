// The engine object and the command entry with its lock gate.
#include "engine/engine.h"

#include <cmath>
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

Engine::Engine(Store store, std::shared_ptr<SecretStore> secrets, Host host, sync::Limits options, Seams seams)
    : store_(std::move(store)),
      secrets_(std::move(secrets)),
      data_dir_(std::move(host.data_dir)),
      downloads_dir_(std::move(host.downloads_dir)),
      embedder_(std::move(host.embedder)),
      on_device_(std::move(host.on_device)),
      url_opener_(std::move(host.url_opener)),
      file_opener_(std::move(host.file_opener)),
      alert_sender_(std::move(host.alert_sender)),
      new_mail_listener_(std::move(host.new_mail_listener)),
      writing_listener_(std::move(host.writing_listener)),
      options_(options),
      commands_(seams.commands.empty() ? command_table() : seams.commands),
      pipeline_(seams.pipeline ? std::move(seams.pipeline) : std::make_shared<NewMailPipeline>()) {
  // Without folders from the shell, files go to a private temporary folder, not created here.
  // Two engines in one process never share it.
  if (data_dir_.empty()) data_dir_ = std::filesystem::temp_directory_path() / ("velmio-" + crypto::random_hex(8));
  if (downloads_dir_.empty()) downloads_dir_ = data_dir_ / "downloads";
  if (const char* home = std::getenv("HOME")) home_ = home;
  seams_.connect = std::move(seams.connect);
  seams_.clock = std::move(seams.clock);
}

Engine::~Engine() = default;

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
