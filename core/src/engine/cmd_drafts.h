// The commands of drafts: their argument record, its field table (cmd_drafts.cpp) and the
// handlers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "model/read.h"

namespace velmio {

struct Services;

struct DraftArg {
  std::int64_t id = 0;
};

const std::array<rd::Field<DraftArg>, 1>& record_fields(DraftArg*);

// The names the command schema gives the argument records.
inline std::string_view record_name(DraftArg*) { return "DraftArg"; }

namespace engine::cmd {

Result<Draft> draft_get(const Services& s, DraftArg a);
Result<std::vector<Draft>> draft_list(const Services& s);

}  // namespace engine::cmd
}  // namespace velmio
