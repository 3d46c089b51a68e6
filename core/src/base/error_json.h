// The JSON form of a CoreError, {"code", "message"}.
//
// Kept apart from base/error.h: nearly every file of the core includes that header, and only the
// few that put an error inside a JSON value need the JSON library for it.
#pragma once

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmio {

// {"code": ..., "message": ...}, "code" first. Never fails.
nlohmann::ordered_json to_json(const CoreError& e);

}  // namespace velmio
