// Joining the service account on this computer: the sign-in replies, the common end of every
// sign-in (begin_session), the step that makes a computer linked (finish_link), the return of a
// remembered computer (come_back) and the making of the first vault (finish_setup).
//
//   begin_session (e-mail, reply, link keys), each failure returned with the steps before it kept:
//     1. secret "session" = the reply's token; 2. secret "link-keys" = the keys' stored form;
//     3. the state: "linking" when the account has a vault, else "needs_setup";
//     4. the address trimmed, ASCII A-Z lower-cased (other letters keep their case);
//     5. the identity row replaced (vault version 0), whatever it held;
//     6. the first kept device of exactly that address: let back by the server -> come_back;
//        not let back -> forgotten, and the state answered; none -> the state answered.
//
//   finish_link (vault key text): the text must be a vault key (crypto::key32), else its opening
//     error and nothing changes; then "vault-key" stored, "link-keys" deleted, state "ready",
//     vault_sync (its failure is finish_link's; the computer stays ready).
//
//   come_back (kept device): finish_link with the kept key; when that fails but the computer is
//     ready (only the vault read failed) it carries on; the kept records of that address are
//     forgotten; {"state": "ready"}.
//
//   finish_setup (only in "needs_setup"; a linked or linking computer is refused and keeps its
//     state, signed out is the server's "signed_out"): a new recovery key and vault key, the first vault (version 1) from everything
//     this computer holds (accounts with a stored secret only, never team inboxes), POST
//     /vault/init; success: "vault-key" stored, "link-keys" deleted, applied version 1, "ready",
//     {"recovery_key", "state": "ready"}. "vault_exists" (another computer made it first): state
//     "linking", {"state": "linking"}, both new keys dropped. Any failure before the request sends
//     nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "identity/kept.h"
#include "identity/link_keys.h"
#include "model/read.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::joining {

// The account server's answer to a sign-in; also the array [token, device_id, has_vault,
// returned?].
struct VerifyReply {
  std::string token;
  std::int64_t device_id = 0;
  bool has_vault = false;
  bool returned = false;  // a kept device of this address was let back
};

// The answer to a sign-in with a Google identity: the signed-in address beside the same members.
struct GoogleReply {
  std::string email;
  std::string token;
  std::int64_t device_id = 0;
  bool has_vault = false;
  bool returned = false;

  VerifyReply session() const { return VerifyReply{token, device_id, has_vault, returned}; }
};

const std::array<rd::Field<VerifyReply>, 4>& record_fields(VerifyReply*);
const std::array<rd::Field<GoogleReply>, 5>& record_fields(GoogleReply*);
inline std::string_view record_name(VerifyReply*) { return "VerifyReply"; }
inline std::string_view record_name(GoogleReply*) { return "GoogleReply"; }

// The address as the identity row keeps it: white space trimmed, ASCII A-Z lower-cased.
std::string row_address(std::string_view email);

// The sign-in request body's members every sign-in sends beside its own: "commitment",
// "device_name" and "returns" (the kept devices' return proofs, whose error is returned).
[[nodiscard]] Result<Json> sign_in_body(const Services& s, const identity::LinkKeys& keys);

[[nodiscard]] Result<Json> begin_session(const Services& s, std::string_view email, const VerifyReply& reply,
                                         const identity::LinkKeys& keys);
[[nodiscard]] Result<void> finish_link(const Services& s, std::string_view vault_key);
[[nodiscard]] Result<Json> come_back(const Services& s, const identity::KeptDevice& kept);
[[nodiscard]] Result<Json> finish_setup(const Services& s);

}  // namespace velmio::joining
