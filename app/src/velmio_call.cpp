// velmio-call: runs one engine command from the command line, for developers, tests and scripts.
//
//   velmio-call [--data-dir DIR] COMMAND [ARGS_JSON | -]
//
// Opens the encrypted store in DIR (default: the folder the app uses) exactly as the app does, with
// the store key from the system keyring, builds the engine, runs COMMAND through Engine::call with
// the JSON arguments (default {}), and prints the answer as one line of JSON: exit 0 on success, or
// the {"code", "message"} object and exit 1. A command line it can't use (missing command, an
// empty DIR) prints the same {"code", "message"} line and exits 2. Long commands (a sync) run to
// their end. The timing line goes to standard error as the app writes it (the wait for a worker is
// 0 here).
//
// "-" as ARGS_JSON reads the arguments from standard input: arguments on the command line are
// visible to every user in the process list (a password) and limited in size by the system.
//
// This interface is relied on by scripts and tests outside the core: keep it stable.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "engine/engine.h"
#include "host/folders.h"
#include "secrets/secrets.h"
#include "store/store.h"

namespace {

using velmio::CoreError;
using velmio::Json;

std::filesystem::path downloads_dir() {
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : ".") / "Downloads";
}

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
  const auto launched = std::chrono::steady_clock::now();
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
  if (data_dir.empty()) {
    // The folder the app uses, created as the app creates it.
    auto folder = velmio::host::data_folder();
    if (!folder) return answer_error(folder.error());
    data_dir = *folder;
  }
  const std::string command = argv[i];
  std::string args_text = "{}";
  if (i + 1 < argc) args_text = std::strcmp(argv[i + 1], "-") == 0 ? read_standard_input() : argv[i + 1];

  Json args = Json::parse(args_text, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return answer_error(CoreError::bad_request());

  auto secrets = std::make_shared<velmio::KeychainStore>(std::string(velmio::secrets::kService));
  auto opened = velmio::Store::open_protected(data_dir / "mail.db", *secrets);
  if (!opened) {
    // As in the app: without a store every command answers with the reason.
    return answer_error(CoreError::invalid(opened.error().message()));
  }
  // The store's start-up outcome, as the app notes it on standard error.
  const auto& opening = opened->opening.value;
  if (const auto* plain = std::get_if<velmio::Opening::Unprotected>(&opening)) {
    std::fprintf(stderr, "mail database not encrypted: %s\n", plain->reason.c_str());
  } else if (std::holds_alternative<velmio::Opening::EncryptedNow>(opening)) {
    std::fprintf(stderr, "mail database encrypted\n");
  } else if (const auto* fresh = std::get_if<velmio::Opening::StartedFresh>(&opening)) {
    std::fprintf(stderr, "mail database could not be read; it was kept as %s\n", fresh->moved_to.c_str());
  }
  velmio::Engine engine(std::move(opened->store), secrets,
                        velmio::Host{.data_dir = data_dir, .downloads_dir = downloads_dir()});

  const auto started = std::chrono::steady_clock::now();
  auto answer = engine.call(command, std::move(args));
  const auto ran = std::chrono::steady_clock::now() - started;
  if (velmio::engine::wants_timing_line(ran)) {
    std::fputs(velmio::engine::timing_line(started - launched, command, std::chrono::nanoseconds(0), ran).c_str(), stderr);
  }
  if (!answer) return answer_error(answer.error());
  std::printf("%s\n", velmio::dump_json(*answer).c_str());
  return 0;
}
