// The commands of the writing-style profile: reading it, the user's own words saved, and a new
// one learned from sent mail. Their argument record (field table in commands.cpp) and handlers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/read.h"
#include "services/args.h"
#include "store/style_profiles.h"

namespace velmio {

struct Services;

struct StyleArg {
  std::int64_t account_id = 0;
  std::string text;
};

const std::array<rd::Field<StyleArg>, 2>& record_fields(StyleArg*);
inline std::string_view record_name(StyleArg*) { return "StyleArg"; }

namespace style::cmd {

// The account's stored profile, or null. NotFound "account" for an id that names no account.
Result<std::optional<store::StyleProfile>> style_get(const Services& s, AccountArg a);
// Stores the user's own words (trimmed, edited, made now) and answers the row read back; an empty
// text forgets the profile and answers null. Invalid "Keep it under 2000 letters." for a longer
// text, with nothing stored; NotFound "account" for an id that names no account.
Result<std::optional<store::StyleProfile>> style_save(const Services& s, StyleArg a);
// A profile learned now from the account's sent mail, past the "ai_replies" gate.
Result<store::StyleProfile> style_make(const Services& s, AccountArg a);

}  // namespace style::cmd
}  // namespace velmio
