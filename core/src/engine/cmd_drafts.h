// The commands of drafts: their argument record, its field table (cmd_drafts.cpp) and the
// handlers.
#pragma once

#include <array>
#include <cstdint>

#include "base/error.h"
#include "model/model.h"
#include "model/read.h"

namespace velmio {

struct Services;

struct DraftArg {
  std::int64_t id = 0;
};

const std::array<rd::Field<DraftArg>, 1>& record_fields(DraftArg*);

namespace engine::cmd {

Result<Json> draft_get(const Services& s, DraftArg a);
Result<Json> draft_list(const Services& s);

}  // namespace engine::cmd
}  // namespace velmio
