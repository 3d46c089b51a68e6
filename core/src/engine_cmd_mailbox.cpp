#include "engine_commands.h"

namespace velmio::commands {

void add_mailbox_commands(CommandTable&) {}

}  // namespace velmio::commands
