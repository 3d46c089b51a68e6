#include "host/engine_host.h"

#include <exception>

#include "base/after_answer.h"
#include "cloud/cloud.h"
#include "engine/seams.h"
#include "host/links.h"
#include "mcp/calls.h"
#include "mcp/server.h"
#include "mcp/wire.h"
#include "services/sign_in_service.h"
#include "host/system_ai.h"
#include "sync/limits.h"
#include "signin/signin.h"

#ifndef VELMIO_ACCOUNT_SERVER
#define VELMIO_ACCOUNT_SERVER ""
#endif
#ifndef VELMIO_ACCOUNT_SERVER_SENDER
#define VELMIO_ACCOUNT_SERVER_SENDER ""
#endif

namespace velmio::host {

const char* const kAccountServer = VELMIO_ACCOUNT_SERVER;
const char* const kAccountServerSender = VELMIO_ACCOUNT_SERVER_SENDER;

// ---------------------------------------------------------------- worker pool

WorkerPool::~WorkerPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

void WorkerPool::run(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // A woken thread takes its job off the queue only when it runs, so more queued jobs than
  // waiting threads means one more thread is needed.
  if (jobs_.size() > idle_) threads_.emplace_back([this] { work(); });
  wake_.notify_one();
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // closing, nothing left to run
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // whatever the job holds goes before the thread waits again
    lock.lock();
  }
}

// ---------------------------------------------------------------- engine host

Result<std::unique_ptr<EngineHost>> EngineHost::start(HostOptions options) {
  std::unique_ptr<EngineHost> host(new EngineHost());
  if (!options.log) options.log = standard_error();
  const LineSink& log = options.log;

  if (options.data_dir.empty()) {
    auto folder = data_folder();
    if (!folder) return fail(folder.error());
    host->data_dir_ = *folder;
  } else {
    // A folder given by the caller (a test's temporary one) is made as the data folder would be.
    host->data_dir_ = options.data_dir;
    std::error_code ec;
    if (std::filesystem::create_directories(host->data_dir_, ec)) {
      std::filesystem::permissions(host->data_dir_, std::filesystem::perms::owner_all, ec);
    }
    if (!std::filesystem::is_directory(host->data_dir_)) {
      return fail(CoreError::invalid("The data folder " + host->data_dir_.string() + " isn't a folder."));
    }
  }
  std::shared_ptr<SecretStore> secrets = options.secrets;
  // Each data folder keeps its own secrets; the default one also takes over those kept before.
  if (!secrets) {
    secrets = folder_secrets(host->data_dir_);
  }

  (void)launched();
  const auto opening_started = std::chrono::steady_clock::now();
  auto opened = open_mail(host->data_dir_ / "mail.db", *secrets, log);
  log("mail database opened in " + engine::short_duration(std::chrono::steady_clock::now() - opening_started) + "\n");

  std::optional<Store> store;
  if (auto* ok = std::get_if<MailOpened>(&opened)) {
    store.emplace(std::move(ok->store));
    host->key_missing_ = ok->key_missing;
  } else {
    host->cant_start_ = std::get<std::string>(opened);
    auto memory = Store::open_in_memory();
    if (!memory) return fail(memory.error());
    store.emplace(std::move(*memory));
  }

  host->device_ = device_name();
  const std::filesystem::path saved = options.saved_files_dir.empty() ? saved_files_folder() : options.saved_files_dir;

  Host hooks;
  hooks.data_dir = host->data_dir_;
  hooks.downloads_dir = saved;
  hooks.home_dir = home_folder().value_or(std::filesystem::path());
  hooks.file_opener = options.file_opener;
  hooks.url_opener = guarded_url_opener(options.url_opener);
  // The system's own model, which this system does not have: the engine learns that from its
  // state and answers as on any computer without one. No sentence embedder is given (a test's
  // aside), so meaning search answers that it is not available.
  hooks.on_device = std::make_shared<SystemAi>();
  hooks.embedder = options.embedder;
  hooks.embedder_identity = options.embedder_identity;
  if (options.events) {
    EventSink events = options.events;
    // The account id is not passed on: the front end reloads its lists whatever the account.
    hooks.new_mail_listener = [events](std::int64_t) { events("new-mail", Json(nullptr)); };
    hooks.writing_listener = [events](std::string_view id, std::string_view text) {
      events("ai-writing", Json{{"id", std::string(id)}, {"text", std::string(text)}});
    };
  }
  Seams seams;
  seams.avatars = std::move(options.avatars);
  host->engine_ = std::make_unique<Engine>(std::move(*store), secrets, std::move(hooks), sync::Limits{}, std::move(seams));
  if (options.alert_sender) {
    Engine* engine = host->engine_.get();
    host->engine_->with_alert_sender(
        [engine, sender = options.alert_sender](const Alert& alert) { sender(*engine, alert); });
  }
  host->engine_->with_mail_sign_in(MailSignIn::microsoft(kMicrosoftClientId));
  // The account server is the build's, or in a test the fake it names; an address the client
  // refuses stops the start, as a build pointed at an unencrypted server must not run.
  std::string account_server = kAccountServer;
  std::string code_sender = kAccountServerSender;
  if (options.account_server_for_testing) {
    account_server = options.account_server_for_testing->base;
    code_sender = options.account_server_for_testing->code_sender;
    host->engine_->with_cloud_for_testing(options.account_server_for_testing->ca_pem, cloud::kAiTimeLimit);
  }
  host->engine_->sign_in().with_code_sender(std::move(code_sender));
  if (!account_server.empty()) {
    if (auto aimed = host->engine_->with_cloud(account_server, host->device_); !aimed) return fail(aimed.error());
  }
  host->options_ = std::move(options);
  return host;
}

EngineHost::~EngineHost() = default;

bool EngineHost::serve_mcp(const std::filesystem::path& socket) {
  if (cant_start_ || mcp_server_) return false;
  auto listener = mcp::Listener::open(socket);
  if (!listener) {
    options_.log("The MCP server didn't start: " + listener.error().message() + "\n");
    return false;
  }
  Engine& engine = *engine_;
  agent_ = std::make_unique<mcp::Agent>(mcp::Agent{engine.services(), engine.mcp_sends(), [&engine]() -> Result<void> {
                                                     if (engine.is_locked()) return fail(engine::locked_error());
                                                     return {};
                                                   }});
  mcp::ServeOptions options;
  options.log = options_.log;
  mcp_server_ = std::make_unique<mcp::Server>(
      std::move(*listener),
      [methods = mcp::methods_of(*agent_)](std::string_view line, std::string& client) {
        return mcp::answer_line(methods, line, client);
      },
      std::move(options));
  return true;
}

std::chrono::steady_clock::time_point EngineHost::now() const {
  return options_.clock_for_testing ? options_.clock_for_testing() : std::chrono::steady_clock::now();
}

void EngineHost::call(std::string cmd, Json args, Answer answer, bool repeated_key) {
  if (cant_start_) {
    answer(fail(CoreError::invalid(*cant_start_)));
    return;
  }
  const auto received = now();
  pool_.run([this, cmd = std::move(cmd), args = std::move(args), answer = std::move(answer), received,
             repeated_key]() mutable {
    // What the command leaves for after its answer runs here once the answer is handed over,
    // on this worker: the pool's end waits for it, and a failure is a line on the log.
    after_answer::Scope later(options_.log);
    const auto started = now();
    Result<Json> result = Json(nullptr);
    try {
      result = options_.run_for_testing ? options_.run_for_testing(*engine_, cmd, args)
                                        : engine_->call(cmd, std::move(args), repeated_key);
    } catch (const std::exception& e) {
      result = fail(CoreError::invalid(e.what()));
    } catch (...) {
      result = fail(CoreError::invalid("The command stopped unexpectedly."));
    }
    const auto ran = now() - started;
    if (engine::wants_timing_line(ran)) {
      options_.log(engine::timing_line(std::chrono::steady_clock::now() - launched(), cmd, started - received, ran));
    }
    answer(std::move(result));
    later.run();
  });
}

}  // namespace velmio::host
