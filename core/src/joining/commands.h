// The commands of joining the service account: the code sign-in with its search of the user's
// own inbox, the sign-in with a Google mail sign-in's proof, Sign in with Google, the first
// computer's vault, linking a new computer from both sides, getting back in with the recovery key
// or a fresh start, and leaving: erasing, signing out and deleting the account.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "joining/leaving.h"
#include "joining/link.h"
#include "joining/recovery.h"
#include "model/read.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::joining {

struct EmailArg {
  std::string email;
};
struct VerifyArg {
  std::string email;
  std::string code;
};
// A waiting device and the number the person typed for it, as text.
struct ApproveArg {
  std::int64_t id = 0;
  std::string number;
};
const std::array<rd::Field<EmailArg>, 1>& record_fields(EmailArg*);
const std::array<rd::Field<VerifyArg>, 2>& record_fields(VerifyArg*);
const std::array<rd::Field<ApproveArg>, 2>& record_fields(ApproveArg*);
inline std::string_view record_name(EmailArg*) { return "EmailArg"; }
inline std::string_view record_name(VerifyArg*) { return "VerifyArg"; }
inline std::string_view record_name(ApproveArg*) { return "ApproveArg"; }

// What "auth_options" answers.
struct AuthOptions {
  bool google = false;
};
const std::array<rd::Field<AuthOptions>, 1>& record_fields(AuthOptions*);
inline std::string_view record_name(AuthOptions*) { return "AuthOptionsReply"; }

namespace cmd {

// "auth_start": POST /auth/start {"email"} as typed; a success notes the code request time and
// passes the server's reply on.
Result<Json> auth_start(const Services& s, EmailArg a);
// "auth_verify": the mailed code with new link keys; the reply of begin_session. A refused code
// is the server's code and message, and nothing here changes.
Result<Json> auth_verify(const Services& s, VerifyArg a);
// "find_signin_code": {"code": six digits or null} from the inbox of that address, when a code
// was asked for in this run and this computer is signed out (identity/signin_code.h).
Result<Json> find_signin_code(const Services& s, EmailArg a);
// "auth_with_mail_sign_in": the kept proof of a Google mail sign-in of that address, taken out
// whatever follows; {"signed_in": false} when there is none or the server refuses it, else
// begin_session's reply (with the address the server names) and "signed_in": true.
Result<Json> auth_with_mail_sign_in(const Services& s, EmailArg a);
// "finish_setup": the first vault (joining/session.h).
Result<Json> finish_setup(const Services& s);
// "auth_options": {"google": true} when Sign in with Google can be offered; never fails.
Result<AuthOptions> auth_options(const Services& s);
// "google_sign_in": joining/google.h.
Result<Json> google_sign_in(const Services& s);
// "link_status", "pending_devices" and "approve_device": joining/link.h.
Result<Json> link_status(const Services& s);
Result<std::vector<WaitingDevice>> pending_devices(const Services& s);
Result<DeviceApproved> approve_device(const Services& s, WrongNumbers& wrong, ApproveArg a);
// "new_recovery_key", "link_with_recovery" and "start_fresh": joining/recovery.h.
Result<Json> new_recovery_key(const Services& s);
Result<Json> link_with_recovery(const Services& s, RecoveryArg a);
Result<Json> start_fresh(const Services& s);
// "erase_device", "sign_out", "account_delete_start" and "account_delete": joining/leaving.h.
Result<Json> erase_device(const Services& s);
Result<Json> sign_out(const Services& s);
Result<Json> account_delete_start(const Services& s);
Result<Json> account_delete(const Services& s, CodeArg a);

}  // namespace cmd
}  // namespace velmio::joining
