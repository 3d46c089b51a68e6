/*
 * Puts one AI question to an installed command-line program and turns what it prints into an
 * answer or an AI error. ask_plan drives the run: it finds the program, takes a permit, prepares
 * folder, environment and arguments, then pumps the prompt in and standard output through
 * OutputLines, which separates live preview text from the lines kept for judging. The codex answer
 * comes from a file that take_answer reads and deletes; claude's is the JSON document on the last
 * kept line, which claude_answer unpacks. When a finished run gives no usable answer,
 * limit_or_failure picks the error from the phrases in its text.
 */
#include "plans/plans.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "ai/answer.h"
#include "ai/errors.h"
#include "allowance/allowance.h"
#include "base/ascii.h"
#include "base/fd.h"
#include "base/text.h"
#include "base/utf8.h"
#include "crypto/crypto.h"
#include "services/ai_service.h"
#include "services/services.h"
#include "store/ai_usage.h"
#include "store/settings.h"

namespace velmio::plans {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCouldntWork = "The AI couldn't work that one out.";
constexpr std::string_view kCouldntStart = "Couldn't start the AI program.";
constexpr std::string_view kTooLong = "The AI took too long to answer.";

// The first `n` characters of `text` (a view into it); ill-formed bytes count as one character each
// maximal subpart, as the decoder reads them.
std::string_view first_chars(std::string_view text, std::size_t n) {
  // A byte offset that moves by whole characters, so the cut never splits one: for "é1x" and n = 2
  // it goes 0, 2, 3 and the view holds three bytes.
  std::size_t at = 0;
  for (std::size_t count = 0; count < n && at < text.size(); ++count) utf8::next_char(text, at);
  return text.substr(0, at);
}

std::string lossy(const fs::path& p) { return utf8::repaired(p.native()); }

// The program's exit as the diagnostics write it: "Some(code)" after a normal exit, else "None".
std::string exit_text(const process::Exit& exit) {
  return exit.code ? "Some(" + std::to_string(*exit.code) + ")" : std::string("None");
}

void diagnostic(const std::string& line) { (void)fd::write_all(STDERR_FILENO, line + "\n"); }

// Reads the answer file as UTF-8 text and deletes it; none when it could not be read.
std::optional<std::string> take_answer(const fs::path& answer) {
  std::optional<std::string> text;
  // A missing file is the normal case after a claude run, which is given no answer path; the
  // result is then none.
  if (const int file = ::open(answer.c_str(), O_RDONLY | O_CLOEXEC); file >= 0) {
    fd::Fd closing(file);
    std::string bytes;
    // A read that fails or text that isn't UTF-8 counts as no answer, so ask_plan treats a codex
    // run as failed even when its exit was clean.
    if (fd::read_all(file, bytes) == 0 && utf8::is_valid(bytes)) text = std::move(bytes);
  }
  std::error_code ec;
  fs::remove(answer, ec);
  return text;
}

// "ai-empty" in the data folder, made readable by the user only, so that no other user of the
// computer can put files where the program starts.
bool make_work_folder(const fs::path& work) {
  std::error_code ec;
  // An error here isn't tested, because the mkdir below then fails and reports it.
  fs::create_directories(work.parent_path(), ec);
  // The mode is given at creation, so the folder is never open to others, even briefly. EEXIST is
  // the usual outcome from the second request on.
  if (::mkdir(work.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // symlink_status doesn't follow links, so a link at this name is refused even when it leads to a
  // folder. Otherwise the next step would change the mode of the link's target.
  if (!fs::is_directory(fs::symlink_status(work, ec))) return false;
  // mkdir's mode applies only to a folder it creates; this brings one that was already there to
  // the same owner-only mode.
  fs::permissions(work, fs::perms::owner_all, fs::perm_options::replace, ec);
  return !ec;
}

Result<std::string> claude_answer(const std::string& out, const std::string& err, const process::Exit& exit,
                                  std::string_view system, std::string_view user,
                                  std::chrono::nanoseconds elapsed) {
  // Trimming first removes the final line end, so the search finds the break before the last line
  // with content: "a\n{}\n" becomes "a\n{}" and then "{}". Empty output stays empty, fails to
  // parse and takes the unreadable branch.
  std::string_view last = text::trim(out);
  if (std::size_t nl = last.rfind('\n'); nl != std::string_view::npos) last.remove_prefix(nl + 1);
  if (!last.empty() && last.back() == '\r') last.remove_suffix(1);
  const Json doc = Json::parse(last, nullptr, false);
  if (doc.is_discarded()) {
    diagnostic("claude: answer not readable (exit " + exit_text(exit) + ", " + std::to_string(out.size()) +
               " chars out): " + std::string(first_chars(err, 300)));
    // With no document to read, standard error is the only text left to judge; the failure branch
    // further down judges the document's "result" instead.
    return fail(limit_or_failure(false, err));
  }
  // Comes before the failure test, so an exchange that failed with a readable document is logged
  // too.
  log_for_measuring(system, user, elapsed, doc);
  const Json none;
  // Yields a null value when the document isn't an object or lacks the key, so the tests below
  // simply come out false. Indexing a const document by an absent key isn't allowed, hence the
  // contains test first.
  auto field = [&](const char* key) -> const Json& { return doc.is_object() && doc.contains(key) ? doc[key] : none; };
  const std::string result = field("result").is_string() ? field("result").get<std::string>() : std::string();
  const bool is_error = field("is_error") == true;
  // Either sign is enough: the document can report an error after a clean exit, and a bad exit can
  // follow a document that reports none.
  if (is_error || !exit.clean()) {
    // Only a result marked as an error and starting with "API Error" is quoted. Any other may hold
    // answer text, so just its length in bytes is written.
    const std::string detail = is_error && result.starts_with("API Error")
                                   ? std::string(first_chars(result, 200))
                                   : std::to_string(result.size()) + " chars";
    diagnostic("claude: failed (exit " + exit_text(exit) + ", " +
               field("subtype").dump(-1, ' ', false, Json::error_handler_t::replace) + "): " + detail);
    return fail(limit_or_failure(false, result));
  }
  return std::string(ai::without_code_fence(result));
}

}  // namespace

// Pieces can end anywhere, so pending_ carries the unfinished line to the next call: "ab\ncd" then
// "e\n" gives the lines "ab" and "cde".
void OutputLines::feed(std::string_view bytes) {
  if (stopped_) return;
  pending_.append(bytes);
  std::size_t start = 0;
  for (std::size_t end; !stopped_ && (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
    line(std::string_view(pending_).substr(start, end - start));
  // Erasing waits until the loop is done, because line() receives views into pending_. For
  // "ab\ncd" start is 3 and "cd" stays; once stopped, nothing is kept.
  pending_.erase(0, stopped_ ? pending_.size() : start);
}

void OutputLines::finish() {
  if (!stopped_ && !pending_.empty()) line(pending_);
  pending_.clear();
}

void OutputLines::line(std::string_view l) {
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  // Tested on whole lines rather than on arriving pieces, so a character split between two pieces
  // isn't taken for ill-formed text.
  if (!utf8::is_valid(l)) {
    stopped_ = true;
    return;
  }
  // A line that isn't JSON parses to a discarded value, which is no object, and so is kept below.
  // That is how a plain-text complaint reaches limit_or_failure.
  const Json doc = Json::parse(l, nullptr, false);
  if (doc.is_object() && doc.value("type", Json()) == "stream_event") {
    const Json* text = &doc;
    // Walks down event, delta, text: {"type":"stream_event","event":{"delta":{"text":"Hi"}}} leads
    // to "Hi". A missing step leaves a null pointer, and the event is dropped without a call to
    // live_.
    for (const char* key : {"event", "delta", "text"}) {
      text = text->is_object() && text->contains(key) ? &(*text)[key] : nullptr;
      if (text == nullptr) break;
    }
    if (text != nullptr && text->is_string() && live_) {
      // Pieces add up: "Hel" then "lo" calls live_ with "Hel" and then "Hello". live_ is a
      // reference, so the caller's callback must outlive this object.
      running_ += text->get_ref<const std::string&>();
      live_(running_);
    }
    return;
  }
  text_.append(l);
  text_ += '\n';
}

const PlanFacts& facts(AiPlan plan) {
  // Built on the first call and kept until the program ends, so the returned reference and the
  // views inside stay valid.
  static const PlanFacts claude{"claude_code", "claude", "Claude", {"auth", "status"}, {"auth", "login"},
                                "https://docs.claude.com/en/docs/claude-code/setup"};
  static const PlanFacts codex{"codex", "codex", "ChatGPT", {"login", "status"}, {"login"},
                               "https://developers.openai.com/codex/cli"};
  return plan == AiPlan::Codex ? codex : claude;
}

Result<std::optional<AiPlan>> ai_plan(const Store& store) {
  auto via = store::effective_setting(store, "ai_via");
  if (!via) return fail(via.error());
  if (*via == facts(AiPlan::ClaudeCode).id) return AiPlan::ClaudeCode;
  if (*via == facts(AiPlan::Codex).id) return AiPlan::Codex;
  // No plan is a success that holds none, so a caller has to test the result and then the value
  // inside it.
  return std::optional<AiPlan>();
}

// The order decides which copy runs when several are installed: folders under the home come before
// the system's. For "codex" the second one is ~/.codex/local.
std::vector<fs::path> program_folders(const fs::path& home, std::string_view program) {
  return {home / ".local/bin", home / ("." + std::string(program)) / "local", home / ".npm-global/bin",
          "/usr/local/bin", "/usr/bin"};
}

std::optional<fs::path> find_program(const fs::path& home, std::string_view program,
                                     const std::optional<fs::path>& only) {
  auto regular = [](const fs::path& p) {
    // The error code keeps a missing or unreadable folder from throwing; it just counts as not
    // found, and the search goes on.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
  };
  if (only) {
    fs::path p = *only / program;
    return regular(p) ? std::optional(p) : std::nullopt;
  }
  for (const fs::path& folder : program_folders(home, program)) {
    if (fs::path p = folder / program; regular(p)) return p;
  }
  return std::nullopt;
}

std::optional<fs::path> plan_program(const Services& services, AiPlan plan) {
  return find_program(services.host.home_dir, facts(plan).program, services.ai.programs_dir());
}

void with_quiet_env(process::Command& command, const fs::path& home, const fs::path& program) {
  // USER may be unset, and a string can't be built from a null pointer; both variables are then
  // passed with an empty value.
  const char* user_env = std::getenv("USER");
  const std::string user = user_env != nullptr ? user_env : "";
  const fs::path folder = program.parent_path();
  // The program's own folder leads PATH: /opt/x/claude gives
  // "/opt/x:/usr/local/bin:/usr/bin:/bin". A bare file name has no folder, and "/" stands in
  // because an empty PATH entry would mean the current folder.
  command.env = std::vector<std::string>{
      "HOME=" + home.string(),
      "USER=" + user,
      "LOGNAME=" + user,
      "LANG=en_US.UTF-8",
      "PATH=" + (folder.empty() ? std::string("/") : folder.string()) + ":/usr/local/bin:/usr/bin:/bin",
      "CLAUDE_CODE_DISABLE_CLAUDE_MDS=1",
      "CLAUDE_CODE_DISABLE_AUTO_MEMORY=1",
  };
  command.input_pipe = false;
}

// Options and their values are separate elements, so each pair must stay together. No argument
// carries the system text; ask_plan puts it at the head of standard input instead.
std::vector<std::string> codex_args(const fs::path& answer, const fs::path& work, bool smart) {
  return {"exec",
          "--ephemeral",
          "--skip-git-repo-check",
          "--ignore-user-config",
          "--ignore-rules",
          "--sandbox",
          "read-only",
          "-c",
          "approval_policy=\"never\"",
          "-c",
          "web_search=\"disabled\"",
          "-c",
          std::string("model_reasoning_effort=\"") + (smart ? "medium" : "low") + "\"",
          "--disable",
          "shell_tool",
          "--disable",
          "apps",
          "--disable",
          "browser_use",
          "--disable",
          "computer_use",
          "--disable",
          "plugins",
          "-o",
          lossy(answer),
          "-C",
          lossy(work),
          "-"};
}

// The empty strings are the values of the options before them; without them the next option would
// be taken as the value. OutputLines and claude_answer depend on the output options: one JSON
// document a line, the result last.
std::vector<std::string> claude_args(std::string_view system, std::string_view model) {
  return {"-p",
          "--tools",
          "",
          "--strict-mcp-config",
          "--mcp-config",
          "{\"mcpServers\":{}}",
          "--setting-sources",
          "",
          "--disable-slash-commands",
          "--no-session-persistence",
          "--output-format",
          "stream-json",
          "--verbose",
          "--include-partial-messages",
          "--model",
          std::string(model),
          "--system-prompt",
          std::string(system)};
}

Result<std::string> ask_plan(const Services& services, const ai::LiveCallback& live, AiPlan plan, bool smart,
                             std::string_view system, std::string_view user) {
  const bool codex = plan == AiPlan::Codex;
  const auto program = plan_program(services, plan);
  if (!program)
    return fail(ai::ai_error(ai::kKey, std::string(facts(plan).program) + " isn't installed on this computer any more."));

  // Taken after the program is found, so a missing one fails without waiting, and before the clock
  // starts, so the wait doesn't use up the time limit. Declared before the child, it is released
  // after the child is gone.
  const AiService::PlanPermit permit = services.ai.plan_permit();
  const fs::path work = services.host.data_dir / "ai-empty";
  if (!make_work_folder(work)) return fail(ai::ai_error(ai::kFailed, kCouldntWork));
  // The work folder is shared by all runs, so the answer goes beside it under a random name that
  // keeps simultaneous requests apart.
  const fs::path answer = services.host.data_dir / ("ai-answer-" + crypto::random_hex(8));

  process::Command command;
  command.program = *program;
  with_quiet_env(command, services.host.home_dir, *program);
  command.working_dir = work;
  // Has to follow with_quiet_env, which turns the input pipe off; the prompt travels through it.
  command.input_pipe = true;
  std::string input;
  if (codex) {
    command.args = codex_args(answer, work, smart);
    input.append(system).append("\n\n").append(user);
  } else {
    auto model = services.ai.plan_model(services.store, smart);
    if (!model) return fail(model.error());
    command.args = claude_args(system, *model);
    input = user;
  }

  const auto started = process::Clock::now();
  auto started_child = process::Child::start(command);
  if (!started_child) return fail(ai::ai_error(ai::kFailed, kCouldntStart));
  // Held in an optional so that reset() can end the program at a chosen point below, not just when
  // the function returns.
  std::optional<process::Child> child(std::move(*started_child));
  const auto deadline = started + services.ai.plan_limit();

  OutputLines out(live);
  std::string err;
  const process::Pumped pumped = child->pump(
      input, deadline, [&out](std::string_view bytes) { out.feed(bytes); },
      [&err](std::string_view bytes) { err.append(bytes); });
  out.finish();
  // A program that closed its input has chosen to answer without the rest (EPIPE): its answer is
  // judged as any other. Any other failure to write is a program that could not be started.
  const bool input_failed = pumped.write_error != 0 && pumped.write_error != EPIPE;
  bool time_up = pumped.time_up;
  tl::expected<std::optional<process::Exit>, int> exit = std::optional<process::Exit>();
  if (!time_up && !input_failed) {
    // Three outcomes: an error when waiting failed, an empty value when the deadline passed, or
    // the exit. Only the empty value counts as time up.
    exit = child->wait(deadline);
    time_up = exit && !*exit;
  }
  // The program and all it started are gone before its answer file is, so that nothing writes
  // the file again afterwards.
  std::optional<process::Exit> ended = exit ? *exit : std::nullopt;
  child.reset();
  const std::optional<std::string> answer_text = take_answer(answer);
  if (time_up || input_failed) return fail(ai::ai_error(ai::kFailed, time_up ? kTooLong : kCouldntStart));
  if (!ended) return fail(ai::ai_error(ai::kFailed, kCouldntWork));

  // After the returns for a run without a usable exit and before the answer is judged, so a failed
  // answer is counted but a timed-out run isn't.
  allowance::note_ai_usage(services, TokenUsage{}, "", false);
  if (codex) {
    if (answer_text && ended->clean()) return std::string(ai::without_code_fence(*answer_text));
    // Both streams are searched, since the complaint may be on either one.
    return fail(limit_or_failure(true, out.text() + err));
  }
  return claude_answer(out.text(), err, *ended, system, user, process::Clock::now() - started);
}

CoreError limit_or_failure(bool codex, std::string_view text) {
  // Matched as substrings of lowered text, so entries must be lower case, and a stem such as
  // "authenticat" covers "authentication" and "authenticated".
  static constexpr std::array<std::string_view, 10> kSignIn = {
      "logged in", "/login", "sign in", "log in", "authenticat", "oauth", "expired", "unauthorized", "credentials",
      "api key"};
  static constexpr std::array<std::string_view, 3> kLimit = {"limit", "usage", "quota"};
  const std::string lower = ascii::lower(text);
  auto any = [&lower](const auto& phrases) {
    for (std::string_view p : phrases)
      if (lower.find(p) != std::string::npos) return true;
    return false;
  };
  const std::string name(codex ? "ChatGPT" : "Claude");
  // The order settles texts that match both lists: "Session expired, usage unknown" contains
  // "expired" and "usage" and asks for a new sign-in.
  if (any(kSignIn)) return ai::ai_error(ai::kKey, "Sign in to " + name + " again in Settings › AI.");
  if (any(kLimit)) return ai::ai_error(ai::kLimit, "You've reached your " + name + " plan's limit for now.");
  return ai::ai_error(ai::kFailed, kCouldntWork);
}

std::string log_line(std::string_view system, std::string_view user, std::chrono::nanoseconds elapsed,
                     const Json& result) {
  auto looked_up = [&result](const char* key) { return result.is_object() && result.contains(key) ? result[key] : Json(); };
  // nlohmann's objects keep their keys sorted, which is the order the line needs.
  Json line = Json::object();
  line["api_ms"] = looked_up("duration_api_ms");
  line["cost_usd"] = looked_up("total_cost_usd");
  line["sent_chars"] = static_cast<std::uint64_t>(system.size() + user.size());
  line["usage"] = looked_up("usage");
  // The cast drops the fraction: 1,999,999 ns is written as 1.
  line["wall_ms"] = static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  line["what"] = std::string(first_chars(system, 60));
  // Line breaks inside strings are escaped, so a record stays on one line. Ill-formed bytes are
  // replaced, where the default handler would throw.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void log_for_measuring(std::string_view system, std::string_view user, std::chrono::nanoseconds elapsed,
                       const Json& result) {
  const char* path = std::getenv("ZIBBO_AI_LOG");
  if (path == nullptr) return;
  try {
    // The line and its end are joined before writing and the file is opened for appending, so new
    // records go after those already there.
    const std::string line = log_line(system, user, elapsed, result) + "\n";
    // Owner-only: the log names what the user asked the AI about.
    const int file = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) return;
    fd::Fd closing(file);
    (void)fd::write_all(file, line);
  } catch (...) {
    // The log is for measuring only; it never makes a request fail.
  }
}

}  // namespace velmio::plans
