// The handlers of the writing-style profile.
#include "style/commands.h"

#include "assist/material.h"
#include "base/text.h"
#include "services/services.h"
#include "store/accounts.h"
#include "style/style.h"

namespace velmio {

// Answers the requests to read, save and make an account's writing-style profile. Reading and
// saving look the account up first, so an unknown id gives an error rather than an empty profile.
// Making gets its AI credential first and leaves the account check to make_style_profile.
const std::array<rd::Field<StyleArg>, 2>& record_fields(StyleArg*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{field<&StyleArg::account_id>("account_id", P::Required),
                            field<&StyleArg::text>("text", P::Required)};
  return f;
}

namespace style::cmd {

Result<std::optional<store::StyleProfile>> style_get(const Services& s, AccountArg a) {
  if (auto account = store::account(s.store, a.account_id); !account) return fail(account.error());
  return store::style_profile(s.store, a.account_id);
}

Result<std::optional<store::StyleProfile>> style_save(const Services& s, StyleArg a) {
  if (auto account = store::account(s.store, a.account_id); !account) return fail(account.error());
  const std::string_view trimmed = text::trim(a.text);
  // Blank text deletes the row even when the user wrote it, so a later draft is free to learn a
  // new one.
  if (trimmed.empty()) {
    if (auto forgotten = store::forget_style_profile(s.store, a.account_id); !forgotten) {
      return fail(forgotten.error());
    }
    return std::optional<store::StyleProfile>{};
  }
  // Counted after trimming, so outer white space costs nothing: 2000 characters pass, 2001 are
  // refused.
  if (text::char_count(trimmed) > kLimits.max_chars) {
    return fail(CoreError::invalid("Keep it under " + std::to_string(kLimits.max_chars) + " letters."));
  }
  // The `true` marks the text as edited, which stops style_for_drafts from ageing it out or
  // relearning it.
  if (auto saved = store::save_style_profile(s.store, a.account_id, trimmed, true, s.unix_now()); !saved) {
    return fail(saved.error());
  }
  return store::style_profile(s.store, a.account_id);
}

Result<store::StyleProfile> style_make(const Services& s, AccountArg a) {
  auto credential = assist::ai_key_for(s, "ai_replies");
  if (!credential) return fail(credential.error());
  return make_style_profile(s, *credential, a.account_id);
}

}  // namespace style::cmd
}  // namespace velmio
