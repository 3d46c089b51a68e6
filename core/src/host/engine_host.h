// The engine as a desktop program runs it: the start-up steps (data folder, secret store, store,
// engine with the shell's hooks) and the `call` entry that runs each command on a worker of a pool
// that grows on demand, with its timing line.
//
// Shared by the app, velmio-call and the test core host of the front end: each starts one
// EngineHost and sends every engine command through `call`, so all write the same start-up lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "host/folders.h"
#include "host/open_mail.h"
#include "model/read.h"
#include "secrets/secrets.h"
#include "services/avatar_service.h"
#include "services/host.h"

namespace velmio::mcp {
struct Agent;
class Server;
}  // namespace velmio::mcp

namespace velmio::host {

// An event for every window: its name and JSON payload. Called on whichever thread raised it.
using EventSink = std::function<void(std::string_view event, const Json& payload)>;

// The client id of the Microsoft mail sign-in this build registers.
inline constexpr const char* kMicrosoftClientId = "6c1f3b2e-94d7-4a85-b0e3-5f2a7d8c41e9";

// The account server this build talks to, from the build setting VELMIO_ACCOUNT_SERVER; empty:
// none, and every command that would reach it answers "No account server is set up.". Never read
// from the environment, a setting or a file, so nothing can point the session elsewhere.
extern const char* const kAccountServer;
// The address its sign-in code mails come from (VELMIO_ACCOUNT_SERVER_SENDER); empty: none.
extern const char* const kAccountServerSender;

// Tests only: a fake account server in place of the build's one.
struct TestAccountServer {
  std::string base;    // its address (http to this machine, or https)
  std::string ca_pem;  // the CA its certificate comes from; empty for none
  std::string code_sender = {};  // the address its code mails come from; empty for none
};

struct HostOptions {
  // Where mail.db and the engine's files live (created when missing). Empty: data_folder().
  std::filesystem::path data_dir = {};
  // Where saved attachments go. Empty: saved_files_folder().
  std::filesystem::path saved_files_dir = {};
  // The secret store. Null: the desktop's Secret Service under the app's identifier, the data
  // folder's own item (folder_identity), which in the default data folder takes over the secrets
  // kept before each folder had its own.
  std::shared_ptr<SecretStore> secrets = nullptr;
  // "new-mail" (null) and "ai-writing" ({"id", "text"}) go here.
  EventSink events = nullptr;
  // Opens an address with the desktop's default handler. The engine gets it behind the rule of
  // guarded_url_opener (links.h): http, https and the local one-click page only.
  UrlOpener url_opener = nullptr;
  // Opens a saved file (true) or shows it in its folder (false).
  FileOpener file_opener = nullptr;
  // The notification hook: each alert the engine raises, with the engine that raised it (the
  // hook reads its settings). Called on whichever worker raised the alert. Null: no notifications
  // (alert_test then says they aren't available).
  std::function<void(Engine& engine, const Alert& alert)> alert_sender = nullptr;
  // Start-up and timing lines. Null: standard error.
  LineSink log = nullptr;

  // Tests only: the account server to use instead of the build's (kAccountServer).
  std::optional<TestAccountServer> account_server_for_testing = std::nullopt;
  // Tests only: where the sender pictures are asked and how they are reached (the program's
  // services by default).
  AvatarOptions avatars = {};
  // Tests only: a sentence embedder for search by meaning, and its identity (services/host.h).
  // This system has none of its own.
  Embedder embedder = nullptr;
  std::string embedder_identity = {};
  // Tests only: runs in the worker in place of Engine::call (a command that takes a set time,
  // throws, or holds its worker).
  std::function<Result<Json>(Engine& engine, std::string_view cmd, const Json& args)> run_for_testing = nullptr;
  // Tests only: the clock that measures the wait and the run of a command.
  std::function<std::chrono::steady_clock::time_point()> clock_for_testing = nullptr;
};

// Threads that run jobs: a job starts at once on an idle thread, or on a new one when all are
// busy (a command may hold its thread for minutes). Threads are kept for later jobs; the
// destructor lets queued and running jobs finish and joins every thread.
class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void run(std::function<void()> job);
  std::size_t threads() const;

 private:
  void work();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  std::size_t idle_ = 0;                    // threads waiting for a job; guarded by mutex_
  bool closing_ = false;                    // guarded by mutex_
  std::vector<std::thread> threads_;        // guarded by mutex_
};

class EngineHost {
 public:
  using Answer = std::function<void(Result<Json>)>;

  // The start-up steps in order: data folder, secret store, launch instant, open_mail (writing its
  // lines and "mail database opened in <time>"), the in-memory store when the file can't be
  // opened (the reason kept as cant_start), device name, saved-files folder, the engine with its
  // hooks, aimed at the account server when there is one. Errors are fatal for the caller: no data
  // folder, no in-memory store, an account server address the client refuses.
  [[nodiscard]] static Result<std::unique_ptr<EngineHost>> start(HostOptions options);
  ~EngineHost();

  // The reason the store could not be opened, when it could not: every `call` then answers
  // {"code": "invalid", "message": reason} without touching the engine.
  const std::optional<std::string>& cant_start() const { return cant_start_; }
  // Whether the store started fresh because its key was missing.
  bool key_missing() const { return key_missing_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::string& device() const { return device_; }
  Engine& engine() { return *engine_; }

  // Runs one engine command on a worker and calls `answer` there with the engine's answer or its
  // error; a job that throws answers Invalid with the exception's text. Writes the timing line
  // (name and durations only) when the run took 400 ms or more or VELMIO_TIMING is set. Any
  // thread. What the command queued for after its answer (base/after_answer.h) runs on the same
  // worker once `answer` has returned. `repeated_key`: the arguments' text named a key twice (see `Engine::call`); the
  // window's calls come from script objects, which cannot.
  void call(std::string cmd, Json args, Answer answer, bool repeated_key = false);

  std::size_t worker_threads() const { return pool_.threads(); }

  // Starts the MCP server for outside AI apps at `socket` (mcp_socket_path), serving on threads
  // of its own as long as this host lives; not when the store could not be opened (no socket is
  // made, so the bridge says the app isn't open). A socket that can't be made is one line on the
  // log and no server. False without a server. Call once, after the app lock has started.
  bool serve_mcp(const std::filesystem::path& socket);

 private:
  EngineHost() = default;
  std::chrono::steady_clock::time_point now() const;

  HostOptions options_;
  std::filesystem::path data_dir_;
  std::optional<std::string> cant_start_;
  bool key_missing_ = false;
  std::string device_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<mcp::Agent> agent_;       // what the MCP server's tool calls use
  std::unique_ptr<mcp::Server> mcp_server_;  // ended before the engine and the agent go
  WorkerPool pool_;  // declared last: its threads are joined before the engine goes
};

}  // namespace velmio::host
