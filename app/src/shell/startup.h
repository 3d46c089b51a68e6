// The app's start-up before any window: the engine host with the shell's hooks.
#pragma once

#include <memory>

#include "host/engine_host.h"
#include "shell/app.h"

namespace velmio::shell {

// Starts the engine host as the app does, writing the host's start-up lines (the store's outcome
// among them) on standard error: the desktop's default handlers open links and saved files,
// `events` gets the engine's events, and test builds add their test jobs. An error is fatal for
// the app.
[[nodiscard]] Result<std::unique_ptr<host::EngineHost>> start_engine(Kind kind, host::EventSink events);

}  // namespace velmio::shell
