/*
 * Links a new computer to the account by a number that a person carries from one screen to the
 * other. The new computer calls link_status repeatedly, and each call does the step that the
 * server's row allows: wait for a nonce, reveal the public key and salt, open the sealed vault
 * key. A computer already linked calls pending_devices, which hands out nonces and lists who is
 * waiting, then approve_device, which checks again and seals the vault key. The approving side
 * keeps its nonces in the store and its wrong tries in WrongNumbers.
 */
#include "joining/link.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "crypto/crypto.h"
#include "identity/account_server.h"
#include "identity/devices.h"
#include "identity/identity.h"
#include "identity/kept.h"
#include "identity/link_keys.h"
#include "identity/wipe.h"
#include "joining/session.h"
#include "services/services.h"
#include "store/accounts.h"
#include "vault/sync.h"

namespace velmio::joining {

const std::array<rd::Field<WaitingDevice>, 4>& record_fields(WaitingDevice*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{
      field<&WaitingDevice::created_at>("created_at", P::Required),
      field<&WaitingDevice::id>("id", P::Required),
      field<&WaitingDevice::name>("name", P::Required),
      field<&WaitingDevice::number>("number", P::Required),
  };
  return f;
}

const std::array<rd::Field<DeviceApproved>, 1>& record_fields(DeviceApproved*) {
  static const std::array f{rd::field<&DeviceApproved::approved>("approved", rd::Presence::Required)};
  return f;
}

// A device not met before starts at zero, so its first wrong number returns 1. The new count is
// read under the same lock, so two tries at once get different counts.
std::uint32_t WrongNumbers::add_one(std::int64_t device_id) {
  std::lock_guard lock(mutex_);
  return ++counts_[device_id];
}

// Lets the number be typed with gaps: "123 456" and "123-456" both give "123456". Only ASCII
// digits are kept, and input without any gives an empty string, which approve_device compares like
// any other.
std::string typed_digits(std::string_view typed) {
  std::string digits;
  std::copy_if(typed.begin(), typed.end(), std::back_inserter(digits), [](char c) { return c >= '0' && c <= '9'; });
  return digits;
}

namespace {

const Json kSignedOutReply{{"state", identity::kSignedOut}};

bool is_cloud(const CoreError& e, std::string_view code) {
  return e.kind() == CoreError::Kind::Cloud && e.code() == code;
}

Json linking(const identity::SelfReply& self, Json number) {
  return Json{{"fresh_after", self.fresh_after},
              {"number", std::move(number)},
              {"other_devices", self.other_devices},
              {"state", identity::kLinking}};
}

// Refuses the device, then fails with `then`; a refusal that fails answers its own error.
Result<DeviceApproved> refuse(const Services& s, std::int64_t id, CoreError then) {
  if (auto refused = identity::reject_device(s, id); !refused) return fail(refused.error());
  return fail(std::move(then));
}

}  // namespace

Result<Json> link_status(const Services& s) {
  auto self = identity::cloud_send<identity::SelfReply>(s, "GET", "/devices/self", nullptr);
  if (!self) {
    // The signed-in request has wiped this copy already.
    if (is_cloud(self.error(), "session_revoked")) return kSignedOutReply;
    return fail(self.error());
  }
  if (self->status == "approved" && !self->sealed_key) {
    // Let back as a remembered device: its kept vault key links it again at once.
    auto row = store::identity(s.store);
    if (!row) return fail(row.error());
    const std::string email = *row ? (*row)->email : std::string();
    auto kept = identity::kept_devices(s.secrets);
    if (!kept) return fail(kept.error());
    // When no kept device has this e-mail the loop ends without an answer, and the call goes on
    // below as an ordinary link that waits for another computer.
    for (const identity::KeptDevice& d : *kept) {
      if (d.email == email) return come_back(s, d);
    }
  } else if (self->status != "pending" && self->status != "approved") {
    // Refused, removed or any state this program doesn't know: this copy leaves the account.
    if (auto wiped = identity::wipe_local(s); !wiped) return fail(wiped.error());
    return kSignedOutReply;
  }
  auto keys = identity::link_keys(s.secrets);
  if (!keys) return fail(keys.error());
  // Looked at before the nonce: once a sealed key is there the number has done its work, and only
  // the secret that belongs to this computer's public key opens it.
  if (self->sealed_key) {
    auto opened = crypto::unseal(keys->secret, *self->sealed_key);
    if (!opened) return fail(opened.error());
    // The opened bytes go on to finish_link as text, so anything that isn't UTF-8 is stopped
    // before it gets there.
    if (!utf8::is_valid(*opened)) return fail(CoreError::invalid("The other device sent something unreadable."));
    if (auto linked = finish_link(s, *opened); !linked) return fail(linked.error());
    return Json{{"state", identity::kReady}};
  }
  // Until a nonce has come, the key and salt stay unrevealed and the number is null. The order
  // matters: the other side must pick its nonce without seeing the key, while this side is already
  // bound by its commitment.
  if (!self->nonce) return linking(*self, nullptr);
  // The server's flag keeps later calls from revealing again. When the POST fails no number is
  // shown, and the next call reads the flag afresh.
  if (!self->revealed) {
    const Json body{{"public_key", keys->public_key}, {"salt", keys->salt}};
    if (auto sent = identity::cloud_send(s, "POST", "/devices/self/reveal", &body); !sent) return fail(sent.error());
  }
  // pending_devices computes its number from the same three values, so a key exchanged on the way
  // would show up as two different numbers.
  return linking(*self, crypto::link_number(keys->public_key, keys->salt, *self->nonce));
}

Result<std::vector<WaitingDevice>> pending_devices(const Services& s) {
  auto ready = identity::is_ready(s);
  if (!ready) return fail(ready.error());
  // A computer that isn't linked itself answers with an empty list and no error, so this can be
  // called in any state.
  if (!*ready) return std::vector<WaitingDevice>{};
  auto listed = identity::devices(s);
  if (!listed) return fail(listed.error());
  auto key = vault::vault_key(s.secrets);
  if (!key) return fail(key.error());
  const std::string& vault_key = key->reveal();
  std::vector<WaitingDevice> out;
  for (const identity::DeviceRow& d : listed->devices) {
    if (d.status != "pending") continue;
    if (!d.nonce) {
      // Stored before it is sent: a nonce the server took must be recognised here afterwards
      // even when its answer never arrived.
      const std::string nonce = crypto::new_link_nonce(vault_key, d.id);
      if (auto saved = store::save_link_nonce(s.store, d.id, nonce); !saved) return fail(saved.error());
      const Json body{{"nonce", nonce}};
      if (auto sent = identity::cloud_send(s, "POST", identity::device_path(d.id, "/nonce"), &body); !sent) {
        if (!is_cloud(sent.error(), "nonce_taken")) return fail(sent.error());
        // Another of the person's computers handed one first; its tag is checked next time.
        if (auto gone = store::delete_link_nonce(s.store, d.id); !gone) return fail(gone.error());
        continue;
      }
    }
    // Not revealed yet, so there is nothing to compute a number from. A device usually takes more
    // than one call to be listed: one hands out the nonce, and a later one finds the key and salt.
    if (!d.public_key || !d.salt) continue;
    auto stored = store::link_nonce(s.store, d.id);
    if (!stored) return fail(stored.error());
    // `d` was fetched before the POST above, so a nonce handed out just now is missing from it and
    // the stored one stands in. The vault key goes in as well, because a nonce from another of the
    // person's computers isn't in this store.
    const auto nonce = identity::trusted_link_nonce(vault_key, d.id, *stored, d.nonce ? d.nonce : *stored);
    if (!nonce) {
      // A nonce none of the person's computers made: nobody is asked about this device.
      (void)identity::reject_device(s, d.id);
      // The refusal's result is dropped so that one failure doesn't hide the other waiting
      // devices; a device still pending is met again on the next call.
      continue;
    }
    out.push_back(WaitingDevice{d.created_at, d.id, d.name, crypto::link_number(*d.public_key, *d.salt, *nonce)});
  }
  return out;
}

// Fetches the list again and repeats the checks, since the device may have changed after
// pending_devices showed it. Commitment, nonce and number must all hold before the vault key is
// sealed.
Result<DeviceApproved> approve_device(const Services& s, WrongNumbers& wrong, std::int64_t id, std::string_view typed) {
  auto key = vault::vault_key(s.secrets);
  if (!key) return fail(key.error());
  const std::string& vault_key = key->reveal();
  auto listed = identity::devices(s);
  if (!listed) return fail(listed.error());
  const auto& all = listed->devices;
  const auto it = std::find_if(all.begin(), all.end(),
                               [&](const identity::DeviceRow& d) { return d.id == id && d.status == "pending"; });
  if (it == all.end()) return fail(CoreError::invalid("That device is no longer waiting."));
  const identity::DeviceRow& d = *it;
  if (!d.public_key || !d.salt || !d.nonce) return fail(CoreError::invalid("That device isn't ready yet."));
  // The key and salt must match the commitment made before the nonce was known; a mismatch means
  // they were changed afterwards. pending_devices doesn't test this, so such a device can be
  // listed there and is refused only here.
  if (crypto::commitment(*d.public_key, *d.salt) != d.commitment)
    return refuse(s, id, CoreError::invalid("That device failed a security check, so it was refused."));
  auto stored = store::link_nonce(s.store, id);
  if (!stored) return fail(stored.error());
  const auto nonce = identity::trusted_link_nonce(vault_key, id, *stored, d.nonce);
  if (!nonce) return refuse(s, id, identity::link_again());
  if (typed_digits(typed) != crypto::link_number(*d.public_key, *d.salt, *nonce)) {
    // Counted under the lock, which is let go before the refusal goes out.
    if (wrong.add_one(id) > 2u)
      return refuse(s, id, CoreError::invalid("Too many wrong numbers, so that device was refused."));
    // Counts 1 and 2 end here with the device still waiting; count 3 is the first above 2 and gets
    // it refused.
    return fail(CoreError::invalid("That number doesn't match. Check the number on the new device."));
  }
  // Sealed to the very key that passed the checks above, so the server only passes on a box that
  // the waiting computer opens in link_status.
  auto sealed = crypto::seal_to(*d.public_key, vault_key);
  if (!sealed) return fail(sealed.error());
  const Json body{{"sealed_key", std::move(*sealed)}};
  if (auto sent = identity::cloud_send(s, "POST", identity::device_path(id, "/approve"), &body); !sent)
    return fail(sent.error());
  // Dropped only once the server has taken the approval: after a failed POST the nonce is still
  // here, and the same number can be typed again.
  if (auto gone = store::delete_link_nonce(s.store, id); !gone) return fail(gone.error());
  return DeviceApproved{};
}

}  // namespace velmio::joining
