#include "engine_commands.h"

namespace velmio::commands {

void add_sync_commands(CommandTable&) {}

}  // namespace velmio::commands
