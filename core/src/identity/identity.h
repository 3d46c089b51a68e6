// This computer's place in the service account: the states it passes through, the session token,
// whether it is ready, and the program's clock for stored times.
//
// The state is the identity row's text (store/accounts.h); no row is the fourth state. Which
// command needs which state, for every later step of the service account to follow:
//
//   state          stored  meaning
//   "signed_out"   no row  no session on this computer
//   "needs_setup"  yes     signed in; the account has no vault yet and this computer may make it
//   "linking"      yes     signed in; the account has a vault this computer cannot open yet: it
//                          waits for a linked device, a recovery key, a kept-device return or a
//                          fresh start
//   "ready"        yes     linked: the secret "vault-key" is present and the vault kept in step
//
//   command                                        needs
//   auth_start, auth_verify, auth_with_mail_sign_in,
//   google_sign_in                                 nothing; a sign-in replaces any row
//   find_signin_code                               signed out; with a row it answers {"code": null}
//   sign_out                                       "ready" keeps the device remembered; any other
//                                                  state forgets it
//   erase_device                                   nothing
//   account_delete_start, account_delete           "ready", else "Sign in to your Velmio account
//                                                  first."
//   link_status, start_fresh, link_with_recovery   "linking"
//   finish_setup                                   "needs_setup"
//   vault_sync, pending_devices, team polling      is_ready; when false they do nothing
//
// Replies may also carry "fresh_booked" and "fresh_waiting", never stored. Every change of the
// row goes through the store's identity functions; the session token is never cached.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret_text.h"
#include "model/model.h"

namespace velmio {
class SecretStore;
class Store;
struct CloudClient;
}  // namespace velmio

namespace velmio::identity {

inline constexpr std::string_view kSignedOut = "signed_out";
inline constexpr std::string_view kNeedsSetup = "needs_setup";
inline constexpr std::string_view kLinking = "linking";
inline constexpr std::string_view kReady = "ready";

// The secret that holds the session token exactly as the account server sent it.
inline constexpr std::string_view kSessionSecret = "session";

// Whole seconds since the Unix epoch, the fraction dropped; a time before the epoch gives 0.
std::int64_t unix_seconds(std::chrono::system_clock::time_point at);
// unix_seconds of the system clock now: the program's clock for stored times. Never negative.
std::int64_t unix_now();

// "password": the sign-in kind of a vault entry that names none.
std::string_view password_auth();

// The session token, read from the secret store on every call. Absent: CoreError::Cloud
// "signed_out" "You are signed out."; a keyring failure as it is.
[[nodiscard]] Result<SecretText> token(SecretStore& secrets);

// Whether this computer is linked and in step: false without reading the store when there is no
// account-server client, else whether the identity row says "ready". A store failure is returned.
[[nodiscard]] Result<bool> is_ready(const Store& store, const CloudClient* account_server);

}  // namespace velmio::identity
