// The command table behind Engine::run_command: one row per command name, each row reading its
// argument record and running its steps. Every feature adds its rows in its own source file
// through one registration function, listed once in engine_commands.cpp.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "engine/args.h"

namespace velmio {

class CommandTable {
 public:
  using Handler = std::function<Result<Json>(Engine&, Json&& args)>;

  // A row without an argument record: its arguments are ignored, whatever they are.
  void add(std::string_view name, Handler run);

  // A row with an argument record: a misfit answers "Bad request." and never reaches `run`.
  template <class Arg, class F>
  void add_with(std::string_view name, F run) {
    add(name, [run = std::move(run)](Engine& engine, Json&& args) -> Result<Json> {
      auto record = from_json<Arg>(args);
      if (!record) return fail(record.error());
      return run(engine, std::move(*record));
    });
  }

  const Handler* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Handler, std::less<>> rows_;
};

// Every command name the router knows when complete, in one place.
std::span<const std::string_view> all_command_names();

// The table, built once on first use (thread-safe).
const CommandTable& command_table();

// Registration functions, one per feature file.
namespace commands {
void add_settings_commands(CommandTable& table);
void add_account_commands(CommandTable& table);
void add_thread_commands(CommandTable& table);
void add_draft_commands(CommandTable& table);
void add_sync_commands(CommandTable& table);     // engine_cmd_sync.cpp
void add_watch_commands(CommandTable& table);    // engine_watch.cpp
void add_mailbox_commands(CommandTable& table);  // engine_cmd_mailbox.cpp
void add_signin_commands(CommandTable& table);   // engine_cmd_signin.cpp
}  // namespace commands

}  // namespace velmio
