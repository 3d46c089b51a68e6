// velmio-call: runs one engine command from the command line, for developers, tests and scripts.
//
//   velmio-call [--data-dir DIR] COMMAND [ARGS_JSON | -]
//
// Starts the engine through the same host as the app (host::EngineHost): the data folder DIR
// (default: the folder the app uses), the store opened with its key from the system keyring, the
// engine with the app's sign-in providers. So the start-up lines on standard error (the store's
// outcome, "mail database opened in ...") are the app's own, from the same code. It then runs
// COMMAND with the JSON arguments (default {}) on one of the host's workers and prints the answer
// as one line of JSON: exit 0 on success, or the {"code", "message"} object and exit 1 (a store
// that could not be opened answers every command with its reason, as in the app). A command line
// it can't use (missing command, an empty DIR) prints the same {"code", "message"} line and exits
// 2. Long commands (a sync) run to their end. The host writes the timing line as in the app.
//
// "-" as ARGS_JSON reads the arguments from standard input: arguments on the command line are
// visible to every user in the process list (a password) and limited in size by the system.
//
// This interface is relied on by scripts and tests outside the core: keep it stable.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <sstream>
#include <string>

#include "host/engine_host.h"
#include "model/read.h"

namespace {

using velmio::CoreError;
using velmio::Json;

int answer_error(const CoreError& e) {
  std::printf("%s\n", e.to_json_text().c_str());
  return 1;
}

// A command line that can't be used: the error line as for any failure, but exit 2.
int usage(std::string message = "Usage: velmio-call [--data-dir DIR] COMMAND [ARGS_JSON | -]") {
  answer_error(CoreError::invalid(std::move(message)));
  return 2;
}

std::string read_standard_input() {
  std::ostringstream text;
  text << std::cin.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path data_dir;
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--data-dir") == 0) {
    if (i + 1 >= argc) return usage();
    // An empty folder would put the store in whatever folder the command happens to run in.
    if (*argv[i + 1] == '\0') return usage("The data folder can't be empty.");
    data_dir = argv[i + 1];
    i += 2;
  }
  if (i >= argc || argc - i > 2) return usage();
  const std::string command = argv[i];
  std::string args_text = "{}";
  if (i + 1 < argc) args_text = std::strcmp(argv[i + 1], "-") == 0 ? read_standard_input() : argv[i + 1];

  // Read strictly: the commands that refuse a key given twice need to know the text did.
  auto args = velmio::rd::parse_strict(args_text);
  if (!args) return answer_error(CoreError::bad_request());
  const bool repeated_key = !args->repeated().empty();

  // Without DIR the host uses the app's data folder, created as the app creates it.
  velmio::host::HostOptions options;
  options.data_dir = data_dir;
  auto host = velmio::host::EngineHost::start(std::move(options));
  if (!host) return answer_error(host.error());

  std::promise<velmio::Result<Json>> answered;
  auto answer = answered.get_future();
  (*host)->call(
      command, args->root(), [&answered](velmio::Result<Json> result) { answered.set_value(std::move(result)); },
      repeated_key);
  const auto result = answer.get();
  if (!result) return answer_error(result.error());
  std::printf("%s\n", velmio::dump_json(*result).c_str());
  // The answer goes out now; the host's end then waits for what the command left for after it
  // (a fetched body's search words), so the program exits only once that is done.
  std::fflush(stdout);
  return 0;
}
