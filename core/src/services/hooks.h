// The shell's hooks that new mail reaches: the notification sender, the new-mail listener and the
// text embedder behind search by meaning. The shell hands them to the engine in its Host record
// (services/host.h), which names these same types. Every hook may be empty: the shell offers
// nothing of the kind.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace velmio {

struct Alert;

using Embedder = std::function<std::optional<std::vector<float>>(std::string_view text)>;
using AlertSender = std::function<void(const Alert&)>;
using NewMailListener = std::function<void(std::int64_t account_id)>;

}  // namespace velmio
