// The AI back end as the features reach it, in its least form: which credential the user set up,
// and the gate every AI feature passes first. No AI back end exists in this build, so there is
// never a credential; the gate still tells a feature switched off from one without an AI, in the
// words the user sees. Any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/model.h"

namespace velmio {

class Store;

// The credential of the AI the user set up ("on-device" names the system's own model).
struct AiCredential {
  std::string service;
};

namespace ai {

// The credential of the AI the user set up, or none: none in this build.
[[nodiscard]] Result<std::optional<AiCredential>> ai_credential();
// The credential for the feature whose on/off setting is `feature` ("ai_rules", "ai_replies"):
// Ai "ai_off" "This is turned off in Settings › AI." while the setting is not "on", Ai "ai_key"
// "Connect an AI plan or key in Settings › AI first." when no AI is set up; a store failure
// reading the setting as it comes.
[[nodiscard]] Result<AiCredential> ai_key_for(const Store& store, std::string_view feature);
// The same gate over another source of the credential (the new-mail pipeline's step, which a test
// replaces): asked only once the setting reads "on"; its failure is returned as it comes.
[[nodiscard]] Result<AiCredential> ai_key_for(
    const Store& store, std::string_view feature,
    const std::function<Result<std::optional<AiCredential>>()>& credential);

// Whether the AI may read mail of the account's folder with this role and path: never drafts,
// trash or junk; only while the account's AI switch is on (the shared-inbox switch for a team
// inbox); never a folder the user left out.
bool ai_may_read(const Account& account, std::string_view role, std::string_view path);

}  // namespace ai
}  // namespace velmio
