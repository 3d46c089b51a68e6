// The command table: one constant row per command name the engine answers, sorted by name, each
// naming its handler and what the command needs before it may run. `Engine::call` finds the row
// by binary search and applies the lock rule from it; no list of names lives anywhere else.
//
// A row whose handler is empty is a command not built yet: it is refused exactly as a name the
// table does not hold. The table is immutable, so any thread may read it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "model/read.h"

namespace velmio {

class Engine;

// Runs one command: reads its argument record ("Bad request." on a misfit, before any work),
// does the work and answers the JSON reply.
using CommandHandler = Result<Json> (*)(Engine& engine, Json&& args);

// Describes what a command takes and answers (engine/row.h), adding the records it names to the
// schema; the front end's argument and answer types are made from it.
using CommandDescriber = OrderedJson (*)(rd::Schema& schema);

// What a command needs, as bits.
enum CommandNeed : std::uint8_t {
  kNeedsNothing = 0,
  // Answered while the app is locked: what the lock screen itself shows, and the lock commands.
  kReadableWhileLocked = 1u << 0,
  // Arguments given as text that repeat a key in any object are refused ("Bad request."): the
  // search filters are copied whole where a search plan is kept, and a repeated key would
  // silently pick one of two conditions.
  kRefusesRepeatedKeys = 1u << 1,
};

struct CommandRow {
  std::string_view name;
  CommandHandler handler = nullptr;  // nullptr: not built yet
  std::uint8_t needs = kNeedsNothing;
  CommandDescriber describe = nullptr;  // nullptr: not built yet

  bool has(CommandNeed need) const { return (needs & need) != 0; }
};

// The program's table, sorted by name with every name once.
std::span<const CommandRow> command_table();

// The row of `name` in a table sorted by name (exact, case-sensitive match), or nullptr.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name);

}  // namespace velmio
