// The JSON-lines front of the test core host: one request per input line, one answer line per
// request, written as each finishes (so in any order), and event lines from the engine's hooks.
//
//   in:  {"id": any, "cmd": text, "args": object (optional)}
//        {"id": any, "fixture": "original", "message_id": int}
//        {"id": any, "fixture": "attachment", "message_id": int, "part": int}
//        {"id": any, "fixture": "ai_script", "answers": [text | {"pieces": [text]} |
//                                                        {"error": {"code", "message"}}],
//                                            "piece_ms": int (optional)}
//        {"id": any, "fixture": "ai_requests"}
//        {"id": any, "fixture": "ai_http", "base": text, "ca_pem": text}
//        {"id": any, "fixture": "ai_programs", "dir": text}
//        {"id": any, "fixture": "team_shared", "account_id": int}
//        {"id": any, "fixture": "cloud_session", "token": text}
//        {"id": any, "advance_clock": int seconds}
//   out: {"id": same, "ok": answer} or {"id": same, "err": {"code", "message"}}
//        {"event": name, "payload": json}
//
// Engine commands run on the engine host's workers; the fixture requests run on threads of their
// own. Two serve the browser page's downloads (the bytes of a whole message, or of one
// attachment, as {name, mime, data (base64)}). Every AI request the features route goes to a
// scripted model: "ai_script" loads its answers, given out in order, with a pause of "piece_ms"
// (0 to 10000, none unless given) before each streamed piece after the first, and stores a
// placeholder key under "ai-key" (answers {"credential"}); "ai_requests" answers {"requests": [{"credential",
// "smart", "system", "user", "schema", "live"}]}, the requests so far. Settings › AI talks to the
// real back ends (a key's model list and test, the AI programs): "ai_http" sends the API-key
// requests to a test's fake service at `base`, trusting its CA, and "ai_programs" looks for the
// claude and codex programs in `dir` alone; both answer {"home": the folder the programs get as
// HOME} and are sent before any AI command runs. "team_shared" marks an inbox as a team's shared
// inbox, as joining a team would (answers {"team_shared": true}). "cloud_session" stores a
// session token in this host's throw-away keyring, as signing in to the service account would, so
// the cloud AI service answers through the account server the host was started with
// (--account-server; answers {"signed_in": true}). "advance_clock" moves the engine's clock that many
// seconds (in all) ahead of the system's, so a page's test need not wait out the core's waiting
// times; it answers {"now": the engine's Unix seconds}. A line that can't be read is answered with an
// error (its id when one could be read, else null) and the host goes on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/engine_host.h"

namespace velmio::corehost {

// Writes whole lines from any thread, one at a time.
class LineOut {
 public:
  using Sink = std::function<void(const std::string& line)>;
  explicit LineOut(Sink sink) : sink_(std::move(sink)) {}
  void write(const Json& value);
  // The engine hooks' events as {"event", "payload"} lines.
  host::EventSink event_sink();

 private:
  std::mutex mutex_;
  Sink sink_;
};

class LineHost {
 public:
  // Hands the engine's AI requests to a scripted model (see the "ai_script" fixture).
  LineHost(host::EngineHost& engine_host, LineOut& out);
  // Waits for every request still running.
  ~LineHost();
  LineHost(const LineHost&) = delete;
  LineHost& operator=(const LineHost&) = delete;

  // Handles one input line; returns at once, the answer comes when the work is done.
  void handle(std::string_view line);
  // Blocks until every request handled so far has been answered.
  void wait_idle();

 private:
  void answer(const Json& id, Result<Json> result);
  void run_fixture(Json request);
  // "ai_script": loads {"answers": [...]} (ScriptedModel::read_script) and stores a placeholder
  // key as "ai-key"; "ai_requests": the requests the scripted model has had.
  Result<Json> ai_fixture(std::string_view kind, const Json& request);
  // "ai_http" and "ai_programs": where the engine's real AI back ends reach.
  Result<Json> ai_peer_fixture(std::string_view kind, const Json& request);
  // "team_shared": the inbox marked as a team's shared inbox.
  Result<Json> team_shared(const Json& request);
  // "cloud_session": the secret "session" set to the token given.
  Result<Json> cloud_session(const Json& request);
  Result<Json> advance_clock(const Json& seconds);
  void started();
  void finished();

  host::EngineHost& host_;
  LineOut& out_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;             // guarded by mutex_
  std::vector<std::thread> fixtures_;   // guarded by mutex_
  // How far the engine's clock runs ahead; shared with the clock given to the engine.
  std::shared_ptr<std::atomic<std::int64_t>> ahead_;  // guarded by mutex_ (the pointer)
};

}  // namespace velmio::corehost
