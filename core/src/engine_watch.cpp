// The IMAP IDLE watch behind "mail_wait" and "mail_wait_stop".
#include "engine.h"
#include "engine_commands.h"

namespace velmio {

void Engine::stop_mail_watch(std::int64_t) {}

namespace commands {
void add_watch_commands(CommandTable&) {}
}  // namespace commands

}  // namespace velmio
