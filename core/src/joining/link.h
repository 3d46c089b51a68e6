// Linking a new computer to the person's other computers: the vault key travels sealed to the
// new computer's linking key, and the person checks that both screens show the same six-digit
// number before allowing it. Both sides are driven by the front end's polling; nothing here keeps
// a timer.
//
// N is the new computer (state "linking"), A a linked one of the same person, S the server:
//   1. N signs in with the commitment of its link keys; S lists it "pending".
//   2. A (pending_devices) hands N a link nonce: 32 random hex characters and their tag under the
//      vault key over N's id, kept in A's link_nonces. Another linked computer that got there
//      first makes S answer "nonce_taken"; A drops its stored nonce and trusts the winner's by its
//      tag.
//   3. N (link_status) sees the nonce, reveals its public key and salt once, and shows the number
//      over (public key, salt, nonce).
//   4. A lists N with the same number, once the nonce is one of the person's own; an untrusted
//      nonce gets N refused without asking anybody.
//   5. On Allow, A (approve_device) checks the revealed key against the commitment, the nonce and
//      the typed number, then seals the vault key to N's public key; S marks N "approved".
//   6. N opens the sealed key and finishes the link (finish_link): it reads the vault.
//
//   link_status (N): GET /devices/self. "session_revoked" (this copy already wiped) answers
//     {"state": "signed_out"}. "approved" without a sealed key: the first kept device of the
//     identity's e-mail comes back (come_back), none goes on as pending. Any status but "pending"
//     or "approved": wipe_local, {"state": "signed_out"}. A sealed key is opened with the link
//     keys' secret, read as UTF-8 ("The other device sent something unreadable.") and handed to
//     finish_link (which stores only a real key): {"state": "ready"}. No nonce: {"state":
//     "linking", "number": null, "other_devices", "fresh_after"}; a nonce: the reveal (only while
//     the server says it wasn't), then the same with the number.
//   pending_devices (A): nothing sent and [] unless ready; GET /devices and the vault key; per
//     "pending" device in the server's order: a nonce handed when it has none (stored before it is
//     sent; "nonce_taken" deletes it and skips the device; another failure ends the command and
//     the stored nonce stays); not listed until it revealed; its nonce not trusted: refused
//     silently; else {"created_at", "id", "name", "number"}.
//   approve_device (A): the vault key first; the device must still be "pending" ("That device is
//     no longer waiting.") and have revealed with a nonce ("That device isn't ready yet."); a
//     commitment that doesn't match or a nonce not trusted refuses it; the typed number's digits
//     (everything but 0-9 dropped) must be the six expected: a wrong one is counted, and the
//     third refuses the device. A refusal request that fails answers its own error instead.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/read.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::joining {

// The wrong numbers typed for each waiting device in this run, kept by the engine. A count only
// grows: a right number after wrong ones still approves, and nothing forgets a device while the
// program runs.
class WrongNumbers {
 public:
  // Counts one more wrong number for the device; the count now.
  std::uint32_t add_one(std::int64_t device_id);

 private:
  std::mutex mutex_;
  std::map<std::int64_t, std::uint32_t> counts_;
};

// One device waiting to be allowed, as the prompt on a linked computer shows it.
struct WaitingDevice {
  std::int64_t created_at = 0;
  std::int64_t id = 0;
  std::string name;
  std::string number;  // six digits, leading zeros kept
};
// The answer of an approval.
struct DeviceApproved {
  bool approved = true;
};
const std::array<rd::Field<WaitingDevice>, 4>& record_fields(WaitingDevice*);
const std::array<rd::Field<DeviceApproved>, 1>& record_fields(DeviceApproved*);
inline std::string_view record_name(WaitingDevice*) { return "WaitingDevice"; }
inline std::string_view record_name(DeviceApproved*) { return "DeviceApproved"; }

[[nodiscard]] Result<Json> link_status(const Services& s);
[[nodiscard]] Result<std::vector<WaitingDevice>> pending_devices(const Services& s);
[[nodiscard]] Result<DeviceApproved> approve_device(const Services& s, WrongNumbers& wrong, std::int64_t id,
                                                    std::string_view typed);

// The ASCII digits of a typed number, in their order.
std::string typed_digits(std::string_view typed);

}  // namespace velmio::joining
