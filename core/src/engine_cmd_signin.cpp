#include "engine_commands.h"

namespace velmio::commands {

void add_signin_commands(CommandTable&) {}

}  // namespace velmio::commands
