// The host's included AI key: an API key a host that embeds the engine may offer for the user's
// requests, with its own say over how much may be spent on it. The desktop application offers
// none, so in it nothing here restricts anything; the engine side stands ready for a host that
// does.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace velmio {

// Implemented by the host; called on any worker thread, several at once.
class IncludedAi {
 public:
  virtual ~IncludedAi() = default;
  // The included API key, or none while the host has none to offer.
  virtual std::optional<std::string> key() = 0;
  // Whether a request may run on the key: the smartness granted (true lets it use the smart
  // model, false makes it use the fast one), or an error that refuses it and reaches the user as
  // it is. The dollars spent this month and today already count the estimates of requests on the
  // key still running. Called while the engine holds its allowance lock, so it must not ask the
  // engine's gate again.
  [[nodiscard]] virtual Result<bool> permit(bool smart_asked, double month_dollars, double today_dollars) = 0;
};

}  // namespace velmio
