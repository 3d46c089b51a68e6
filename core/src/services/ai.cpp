// The AI back end's least form: no credential, and the gate's two refusals.
#include "services/ai.h"

#include "ai/errors.h"
#include "store/settings.h"

namespace velmio::ai {

Result<std::optional<AiCredential>> ai_credential() { return std::optional<AiCredential>{}; }

// The lambda hands over to ai_credential, which always answers with none here, so through this
// overload a feature whose setting is "on" still ends at the kKey refusal.
Result<AiCredential> ai_key_for(const Store& store, std::string_view feature) {
  return ai_key_for(store, feature, [] { return ai_credential(); });
}

Result<AiCredential> ai_key_for(const Store& store, std::string_view feature,
                                const std::function<Result<std::optional<AiCredential>>()>& credential_of) {
  auto value = store::effective_setting(store, feature);
  if (!value) return fail(value.error());
  // Only the exact text "on" passes; any other stored value counts as off.
  if (*value != "on") return fail(ai_error(kOff, "This is turned off in Settings › AI."));
  auto credential = credential_of();
  if (!credential) return fail(credential.error());
  // A failed lookup was returned above; this is a lookup that worked and found nothing.
  if (!*credential) return fail(ai_error(kKey, "Connect an AI plan or key in Settings › AI first."));
  return std::move(**credential);
}

bool ai_may_read(const Account& account, std::string_view role, std::string_view path) {
  if (role == "drafts" || role == "trash" || role == "junk") return false;
  // One switch replaces the other: a shared inbox with ai_allowed true and shared_ai_allowed false
  // is refused.
  const bool allowed = account.prefs.team_shared ? account.prefs.shared_ai_allowed : account.prefs.ai_allowed;
  if (!allowed) return false;
  for (const std::string& skipped : account.prefs.ai_skip_folders) {
    // Whole paths are compared, so leaving out "Work" does not leave out "Work/2024".
    if (skipped == path) return false;
  }
  return true;
}

}  // namespace velmio::ai
