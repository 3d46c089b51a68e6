// How the user writes: the writing-style profile of an account, which the drafting features add
// to their prompts so that what the assistant writes sounds like the user. The fast model learns
// it from the account's own sent mail; the user may replace it with their own words (`edited`),
// which nothing here ever replaces behind their back.
//
// The profile for a draft keeps itself fresh: a learned profile is made again once it is 30 days
// old and forgotten as soon as the account's sent mail may no longer be read by the AI. No lock is
// held over a model request: two makings for one account both ask the model and the later save
// wins (one row per account).
//
// Threads: any, several at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/style_profiles.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::style {

struct Limits {
  // Sent texts asked for as samples: enough to show habits, few enough for a small prompt.
  std::int64_t samples = 20;
  // Fewer samples than this say too little about how someone writes.
  std::size_t least_samples = 3;
  // The longest profile, in characters: the model's answer is cut to it, a longer text of the
  // user's is refused. Drafting prompts carry it whole.
  std::size_t max_chars = 2000;
  // The greatest age of a learned profile that drafts use unchanged; at 30 days it is remade.
  std::int64_t max_age_secs = 2'591'999;
};
inline constexpr Limits kLimits{};

// The user text of that request: "Emails written by " and the name ("this person" when empty),
// a colon, a blank line, then each sample in the given order as an <email> element, one line
// break apart. Inside a sample the "<" of every "</email" in any letter case becomes "[", so no
// sample can close its own element and have what follows read as the prompt's own words.
std::string user_text(std::string_view display_name, const std::vector<std::string>& samples);

// Learns a new profile for the account with `credential`, stores it (edited false, made now by
// the services' clock) and returns it. Fails with the account's read error (not found); "ai_blocked"
// while the account's AI switch is off; "ai_style_short" with fewer than three usable sent texts;
// "ai_failed" "The AI couldn't work that one out." for an answer without a usable "profile";
// the model request's and the store's errors as they are. A failure stores nothing.
[[nodiscard]] Result<store::StyleProfile> make_style_profile(const Services& services, std::string_view credential,
                                                             std::int64_t account_id);

// The profile text a draft made with `credential` should follow, or none; never fails. On the
// on-device model only the user's own profile is given and nothing is made or forgotten.
// Otherwise the user's own profile is always given; a learned one while it is younger than 30
// days and sent mail is readable; one is made when none is stored or the learned one is 30 days
// old; a learned one is forgotten once sent mail is unreadable. A making refused for the inbox
// ("ai_blocked") or for too little mail ("ai_style_short") forgets the stored profile; any other
// failure keeps the row and gives the text stored before.
std::optional<std::string> style_for_drafts(const Services& services, std::string_view credential,
                                            std::int64_t account_id);

// Whether the AI may read the account's sent mail: a folder of role "sent" whose path is not
// skipped for AI while the account's AI switch is on. False when the account or its folders
// can't be read.
bool sent_mail_readable(const Store& store, std::int64_t account_id);

}  // namespace velmio::style
