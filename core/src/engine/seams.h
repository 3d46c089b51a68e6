// What a test may put in place of the engine's real parts, given once at construction. Every
// field left empty means the real part; the program passes an empty record.
#pragma once

#include <memory>
#include <span>

#include "engine/commands.h"
#include "engine/pipeline.h"

namespace velmio {

struct Seams {
  // The new-mail pipeline's steps; null: the real ones.
  std::shared_ptr<NewMailPipeline> pipeline = nullptr;
  // The command table; empty: the program's table (to run rows the program does not have).
  std::span<const CommandRow> commands = {};
};

}  // namespace velmio
