// Getting back in without another computer: a new recovery key made on a linked computer, a
// linking computer let in with the key the person saved, and a fresh start for one who lost the
// key too, after a waiting time that keeps a thief who signed in from taking the account over.
//
//   new_recovery_key (linked computer): the vault key first (missing: its error before anything
//     is made or sent); a new key and its parts; PUT /recovery {"recovery_auth_hash": the proof's
//     hash, "recovery_sealed": the vault key sealed under the wrap key}. A failure loses the key,
//     which is never shown; success answers {"recovery_key"} in its grouped form. Nothing of it
//     is stored here: the key lives only in the person's hands.
//   link_with_recovery (linking computer): the typed key's parts first ("wrong_recovery_key"
//     with no request); POST /recovery {"auth": proof}; a reply without a string
//     "recovery_sealed" is CoreError::Network "unexpected reply"; the sealed key opened (its
//     opening error) and handed to finish_link, which stores only a real vault key (a damaged
//     record leaves the computer "linking"); {"state": "ready"}.
//   start_fresh (linking computer): POST /vault/reset with no body.
//     success (the reset is done): "fresh_due_at" deleted, the kept devices of the identity's
//       e-mail forgotten and the state "needs_setup" when there is a row; {"state": "needs_setup"};
//     "fresh_booked": due = now + 48 hours, stored in "fresh_due_at" as decimal text,
//       {"state": "fresh_booked", "due_at": due};
//     "fresh_waiting": the stored due time, left as it is, or null when it is absent, no whole
//       number or not later than now: {"state": "fresh_waiting", "due_at"};
//     any other failure unchanged. A store or keyring failure on the way is returned; the steps
//     before it stay done.
// "fresh_due_at" is this computer's own reckoning and does not follow the person.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/read.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::joining {

// The setting of a booked fresh start's due time (Unix seconds as decimal text).
inline constexpr std::string_view kFreshDueAt = "fresh_due_at";
// How long a booked fresh start waits, by this computer's reckoning.
inline constexpr std::int64_t kFreshWait = 48 * 3600;

struct RecoveryArg {
  std::string recovery_key;
};
const std::array<rd::Field<RecoveryArg>, 1>& record_fields(RecoveryArg*);
inline std::string_view record_name(RecoveryArg*) { return "RecoveryArg"; }

[[nodiscard]] Result<Json> new_recovery_key(const Services& s);
[[nodiscard]] Result<Json> link_with_recovery(const Services& s, std::string_view typed);
[[nodiscard]] Result<Json> start_fresh(const Services& s);

}  // namespace velmio::joining
