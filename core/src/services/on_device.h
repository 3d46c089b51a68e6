// The on-device language model, reached through a small bridge the host provides.
//
// On this platform there is no system model: the host's bridge reports it as not available, the
// way an ineligible machine does, behind the same interface.
#pragma once

#include <string>

#include "base/error.h"

namespace velmio {

class OnDeviceAi {
 public:
  virtual ~OnDeviceAi() = default;
  // Whether the model can answer now ("available", or a reason such as "not_eligible").
  virtual std::string state() = 0;
  // Asks the model; fails when it is not available.
  [[nodiscard]] virtual Result<std::string> ask(const std::string& instructions, const std::string& prompt) = 0;
};

}  // namespace velmio
