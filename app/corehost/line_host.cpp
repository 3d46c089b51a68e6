/*
 * Turns each input line into an engine command, a fixture job or a clock change, and writes the
 * outcome as a JSON line. handle() parses on the caller's thread, then passes commands to the
 * engine host with a callback, starts a thread per fixture and moves the clock in place. Commands
 * and fixtures are bracketed by started() and finished(), whose count under mutex_ is what
 * wait_idle() and the destructor wait on. All output goes through LineOut, which has a lock of its
 * own.
 */
#include "line_host.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>

#include "base/base64.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "identity/identity.h"
#include "mailbox/mailbox.h"
#include "model/read.h"
#include "parse/parse.h"
#include "secrets/secrets.h"
#include "services/ai_service.h"
#include "services/host.h"
#include "services/scripted_model.h"
#include "services/services.h"
#include "settings/follow.h"
#include "store/store.h"

namespace velmio::corehost {

// Serialises before taking the lock, so that only the sink call is serialised between threads. The
// replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw and the answer
// would be lost.
void LineOut::write(const Json& value) {
  std::string line = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  line += '\n';
  std::lock_guard lock(mutex_);
  sink_(line);
}

// The sink holds a bare pointer to this LineOut, which must therefore outlive whoever keeps the
// sink.
host::EventSink LineOut::event_sink() {
  return [this](std::string_view event, const Json& payload) {
    write(Json{{"event", std::string(event)}, {"payload", payload}});
  };
}

LineHost::LineHost(host::EngineHost& engine_host, LineOut& out) : host_(engine_host), out_(out) {
  // Every AI request of this host goes to a scripted model, with no AI set up until a script is
  // loaded: the browser tests of the AI features then need no service.
  AiService& ai = host_.engine().services().ai;
  // A scripted model that is already installed stays, along with its state.
  if (!ai.scripted()) ai.with_scripted_for_testing(std::make_shared<ScriptedModel>(std::nullopt));
}

// A count of zero does not mean the fixture threads have ended, as each calls finished() just
// before it returns. They are joined here because destroying a joinable std::thread terminates the
// process.
LineHost::~LineHost() {
  wait_idle();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(fixtures_);
  }
  for (auto& t : threads) t.join();
}

void LineHost::started() {
  std::lock_guard lock(mutex_);
  ++running_;
}

// Notifies with the mutex held, so a waiting destructor can't go on and destroy idle_ while
// notify_all is still running.
void LineHost::finished() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

void LineHost::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

// The error's JSON text is parsed again so that "err" holds an object, not a quoted string.
void LineHost::answer(const Json& id, Result<Json> result) {
  if (result) {
    out_.write(Json{{"id", id}, {"ok", std::move(*result)}});
  } else {
    out_.write(Json{{"id", id}, {"err", Json::parse(result.error().to_json_text())}});
  }
}

// The first key found decides the route: "fixture", then "advance_clock", then "cmd". A line with
// both "fixture" and "cmd" runs as a fixture.
void LineHost::handle(std::string_view line) {
  // Read strictly: the commands that refuse a key given twice in their arguments need to know.
  auto doc = rd::parse_strict(line);
  if (!doc || !doc->root().is_object()) {
    answer(nullptr, fail(CoreError::invalid("Bad request line: not a JSON object.")));
    return;
  }
  // Asked of the strict document, and only about "args"; the flag travels beside the arguments to
  // the engine host.
  const auto given = doc->root().find("args");
  const bool repeated_key = given != doc->root().end() && rd::repeats_within(*doc, *given);
  Json request = doc->root();
  Json id = request.contains("id") ? request["id"] : Json(nullptr);
  if (request.contains("fixture")) {
    // Counted before the thread exists, so finished() can't run first and take the unsigned count
    // below zero. started() locks mutex_ itself, so it has to come before the lock_guard.
    started();
    std::lock_guard lock(mutex_);
    fixtures_.emplace_back([this, request = std::move(request)]() mutable {
      run_fixture(std::move(request));
      finished();
    });
    return;
  }
  // Answered before handle() returns, so the next line handled already sees the new time.
  if (request.contains("advance_clock")) {
    answer(id, advance_clock(request["advance_clock"]));
    return;
  }
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    answer(id, fail(CoreError::invalid("Bad request line: no command name.")));
    return;
  }
  Json args = request.contains("args") ? request["args"] : Json::object();
  started();
  host_.call(
      cmd->get<std::string>(), std::move(args),
      [this, id](Result<Json> result) {
        // Answer first, then finished(): once wait_idle() returns, the line has been written.
        answer(id, std::move(result));
        finished();
      },
      repeated_key);
}

// Advances add up: 3600 and then 60 leave the clock 3660 seconds ahead. Zero is accepted and just
// reads the time; negative values are refused.
Result<Json> LineHost::advance_clock(const Json& seconds) {
  if (!seconds.is_number_integer() || seconds.get<std::int64_t>() < 0)
    return fail(CoreError::invalid("Bad request line: no number of seconds."));
  Engine& engine = host_.engine();
  {
    std::lock_guard lock(mutex_);
    if (!ahead_) {
      ahead_ = std::make_shared<std::atomic<std::int64_t>>(0);
      // Installed on the first advance only, starting from the engine's current seams so that the
      // others are kept. The clock shares ownership of the counter, so later calls need only add
      // to it.
      Seams seams = engine.seams();
      seams.clock = [ahead = ahead_] { return std::chrono::system_clock::now() + std::chrono::seconds(ahead->load()); };
      engine.with_seams_for_testing(std::move(seams));
    }
    ahead_->fetch_add(seconds.get<std::int64_t>());
  }
  return Json{{"now", engine.unix_now()}};
}

Result<Json> LineHost::ai_fixture(std::string_view kind, const Json& request) {
  const std::shared_ptr<ScriptedModel> script = host_.engine().services().ai.scripted();
  if (!script) return fail(CoreError::invalid("Bad request line: no scripted AI."));
  if (kind == "ai_requests") {
    Json requests = Json::array();
    for (const ScriptedModel::Request& r : script->requests()) requests.push_back(ScriptedModel::to_json(r));
    return Json{{"requests", std::move(requests)}};
  }
  return load_ai_script_for_testing(host_.engine().services().ai, host_.engine().secrets(), request,
                                    "Bad request line: ");
}

Result<Json> LineHost::ai_peer_fixture(std::string_view kind, const Json& request) {
  AiService& ai = host_.engine().services().ai;
  // Missing, non-text and empty values all count as not given.
  auto text = [&request](const char* key) -> std::optional<std::string> {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  if (kind == "ai_http") {
    const auto base = text("base");
    const auto ca = text("ca_pem");
    if (!base || !ca) return fail(CoreError::invalid("Bad request line: no base or CA."));
    ai.with_ai_http_for_testing(*base, *ca, std::chrono::seconds(10));
  } else {
    const auto dir = text("dir");
    if (!dir) return fail(CoreError::invalid("Bad request line: no programs folder."));
    // The current limit is handed back along with the new folder.
    ai.with_plans_for_testing(std::filesystem::path(*dir), ai.plan_limit());
  }
  return Json{{"home", host_.engine().host().home_dir.string()}};
}

Result<Json> LineHost::team_shared(const Json& request) {
  const auto id = request.find("account_id");
  if (id == request.end() || !id->is_number_integer()) return fail(CoreError::invalid("Bad request line: no account id."));
  // The stored team field, which an edit of the preferences keeps as it is.
  auto db = host_.engine().store().db();
  // json('true') stores a JSON boolean; a bare 'true' would store a string. SQLite counts matched
  // rows, so marking an inbox twice still succeeds, and zero means no such account.
  auto changed = db->execute("UPDATE accounts SET prefs_json = json_set(prefs_json, '$.team_shared', json('true')) WHERE id = ?1",
                             id->get<std::int64_t>());
  if (!changed) return fail(changed.error());
  if (*changed == 0) return fail(CoreError::not_found("account"));
  return Json{{"team_shared", true}};
}

Result<Json> LineHost::cloud_session(const Json& request) {
  const auto token = request.find("token");
  if (token == request.end() || !token->is_string() || token->get_ref<const std::string&>().empty())
    return fail(CoreError::invalid("Bad request line: no session token."));
  // Checked before the write, so a refused request leaves the stored session as it was.
  if (host_.engine().services().ai.cloud() == nullptr)
    return fail(CoreError::invalid("Bad request line: no account server (start with --account-server)."));
  auto stored = host_.engine().secrets().set(identity::kSessionSecret, token->get<std::string>());
  if (!stored) return fail(stored.error());
  return Json{{"signed_in", true}};
}

// Runs on a fixture thread, where an escaping exception would end the process, so exceptions
// become error answers. For example, "fixture": 5 makes value() throw a type error, which is
// answered with its text.
void LineHost::run_fixture(Json request) {
  const Json id = request.contains("id") ? request["id"] : Json(nullptr);
  auto result = [&]() -> Result<Json> {
    const auto kind = request.value("fixture", std::string());
    if (kind == "ai_script" || kind == "ai_requests") return ai_fixture(kind, request);
    if (kind == "ai_http" || kind == "ai_programs") return ai_peer_fixture(kind, request);
    if (kind == "team_shared") return team_shared(request);
    if (kind == "cloud_session") return cloud_session(request);
    // The remaining kinds work on a stored message, so an unknown kind without an id is reported
    // as a missing message id.
    const auto message_id = request.find("message_id");
    if (message_id == request.end() || !message_id->is_number_integer()) {
      return fail(CoreError::invalid("Bad request line: no message id."));
    }
    auto raw = mailbox::raw_message(host_.engine().store(), host_.engine().mail(), message_id->get<std::int64_t>());
    if (!raw) return fail(raw.error());
    if (kind == "original") {
      // Base64 keeps the bytes exact; raw mail need not be valid UTF-8, and LineOut::write would
      // replace what is not.
      return Json{{"name", "message.eml"}, {"mime", "message/rfc822"}, {"data", base64::encode(*raw)}};
    }
    if (kind == "attachment") {
      const auto part = request.find("part");
      // Refuses negative and fractional part numbers before the conversion to unsigned.
      if (part == request.end() || !part->is_number_unsigned()) return fail(CoreError::invalid("Bad request line: no part."));
      auto data = parse::attachment_part(*raw, part->get<std::uint32_t>());
      if (!data) return fail(CoreError::not_found("attachment"));
      const std::string bytes(data->bytes.begin(), data->bytes.end());
      return Json{{"name", data->name}, {"mime", data->mime}, {"data", base64::encode(bytes)}};
    }
    return fail(CoreError::invalid("Bad request line: unknown fixture request."));
  };
  try {
    answer(id, result());
  } catch (const std::exception& e) {
    answer(id, fail(CoreError::invalid(e.what())));
  }
}

}  // namespace velmio::corehost
