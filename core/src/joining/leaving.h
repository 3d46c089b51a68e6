// Leaving the service account on this computer: erasing it, signing out with the computer
// remembered, and deleting the account with a mailed code. Each ends with this computer either
// still signed in with nothing lost, or signed out.
//
//   erase_device: with an identity row, DELETE /devices/{own id} ("session_revoked" counts as
//     done, the client having wiped already; any other failure is returned and nothing is
//     wiped); then wipe_local, also without a row; {"state": "signed_out"}.
//   sign_out: no row, or not "ready" -> erase_device (nothing is remembered). Ready: vault_sync
//     (its result ignored: the last changes go up when they can); no longer ready (the sync met
//     "session_revoked" and wiped) -> {"state": "signed_out"}. Then a new pass (32 random bytes
//     as hex) and the kept record of this e-mail replaced by {email, device id, pass, vault key}
//     (the vault key missing: its error, nothing saved, nothing sent); POST
//     /devices/self/sign-out {"return_hash": the pass's hash}. Success: wipe_this_copy,
//     {"state": "signed_out"}; "session_revoked": {"state": "signed_out"} (already wiped, and the
//     kept records of the address forgotten with it); any other failure: the kept records of this
//     e-mail forgotten (that failure returned instead) and the error returned, still "ready".
//   account_delete_start: a "ready" row, else CoreError::Invalid "Sign in to your Velmio account
//     first."; then auth_start of the identity's e-mail (the code request time noted).
//   account_delete (code): "ready" as above; every Unicode white-space character removed; nothing
//     left -> "Enter the code we emailed you." with no request; DELETE /account {"code"} (a
//     failure returned, nothing here changed); then, in order: clear_team_here for every held
//     team key, again for every stored team, remove_shared_account for every remaining team
//     inbox, the kept devices of the e-mail forgotten, clear_identity, the secrets "session",
//     "vault-key", "link-keys", "team-key", "team-keys" deleted; {"deleted": true, "state":
//     "signed_out"}. The person's own accounts, mail, secrets, settings and "ai-key" stay.
//     The account is gone on the server once the request succeeded, so when a later step fails
//     the identity row and "session" are still removed (their own failures dropped) before the
//     first error is returned: a copy left "ready" with a dead session would be fully wiped,
//     own inboxes included, by the next "session_revoked".
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/read.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::joining {

struct CodeArg {
  std::string code;
};
const std::array<rd::Field<CodeArg>, 1>& record_fields(CodeArg*);
inline std::string_view record_name(CodeArg*) { return "CodeArg"; }

[[nodiscard]] Result<Json> erase_device(const Services& s);
[[nodiscard]] Result<Json> sign_out(const Services& s);
[[nodiscard]] Result<Json> account_delete_start(const Services& s);
[[nodiscard]] Result<Json> account_delete(const Services& s, std::string_view typed);

// The typed code without any Unicode white space (ill-formed bytes read as U+FFFD).
std::string code_without_space(std::string_view typed);

}  // namespace velmio::joining
