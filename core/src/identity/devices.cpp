/*
 * Asks the account server about the account's devices and turns its replies into what callers use.
 * Requests go out through cloud_send, so they need a session token, and the field tables here
 * describe how the records are read and written. Listing filters the server's rows into shorter
 * entries, and refusing a device also drops the link nonce kept for it in the local store. The
 * nonce check sends nothing: it decides from the values it is given.
 */
#include "identity/devices.h"

#include <utility>

#include "crypto/crypto.h"
#include "identity/account_server.h"
#include "services/services.h"
#include "store/accounts.h"

namespace velmio::identity {

const std::array<rd::Field<DeviceRow>, 9>& record_fields(DeviceRow*) {
  using rd::field;
  using P = rd::Presence;
  // The array's length is deduced from the entries and must equal the count in the return type, so
  // a new field changes the declaration in the header too.
  static const std::array f{
      field<&DeviceRow::id>("id", P::Required),
      field<&DeviceRow::name>("name", P::Required),
      field<&DeviceRow::status>("status", P::Required),
      field<&DeviceRow::created_at>("created_at", P::Required),
      field<&DeviceRow::commitment>("commitment", P::Required),
      field<&DeviceRow::nonce>("nonce", P::OptionalDefaulted),
      field<&DeviceRow::public_key>("public_key", P::OptionalDefaulted),
      field<&DeviceRow::salt>("salt", P::OptionalDefaulted),
      field<&DeviceRow::is_self>("is_self", P::Required),
  };
  return f;
}

const std::array<rd::Field<DevicesReply>, 1>& record_fields(DevicesReply*) {
  static const std::array f{rd::field<&DevicesReply::devices>("devices", rd::Presence::Required)};
  return f;
}

const std::array<rd::Field<SelfReply>, 6>& record_fields(SelfReply*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{
      field<&SelfReply::status>("status", P::Required),
      field<&SelfReply::nonce>("nonce", P::OptionalDefaulted),
      field<&SelfReply::revealed>("revealed", P::Required),
      field<&SelfReply::sealed_key>("sealed_key", P::OptionalDefaulted),
      field<&SelfReply::other_devices>("other_devices", P::Defaulted),
      field<&SelfReply::fresh_after>("fresh_after", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<DeviceEntry>, 5>& record_fields(DeviceEntry*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{
      field<&DeviceEntry::created_at>("created_at", P::Required),
      field<&DeviceEntry::id>("id", P::Required),
      field<&DeviceEntry::is_self>("is_self", P::Required),
      field<&DeviceEntry::name>("name", P::Required),
      field<&DeviceEntry::signed_out>("signed_out", P::Required),
  };
  return f;
}

// The tail is appended as it stands and must bring its own slash: id 7 with "/reject" gives
// "/devices/7/reject", and without a tail "/devices/7".
std::string device_path(std::int64_t id, std::string_view tail) {
  std::string path = "/devices/" + std::to_string(id);
  path += tail;
  return path;
}

std::optional<std::string> trusted_link_nonce(std::string_view vault_key, std::int64_t device_id,
                                              const std::optional<std::string>& stored,
                                              const std::optional<std::string>& offered) {
  if (!offered) return std::nullopt;
  if (stored && *stored == *offered) return offered;
  // Reached when nothing is stored or the stored nonce differs, so a mismatch alone does not
  // refuse the offer: the tag can still vouch for it, but only for this device id.
  if (crypto::link_nonce_is_ours(vault_key, device_id, *offered)) return offered;
  return std::nullopt;
}

CoreError link_again() { return CoreError::invalid("That device needs to start signing in again."); }

Result<DevicesReply> devices(const Services& s) { return cloud_send<DevicesReply>(s, "GET", "/devices", nullptr); }

Result<Json> reject_device(const Services& s, std::int64_t id) {
  auto reply = cloud_send(s, "POST", device_path(id, "/reject"), nullptr);
  if (!reply) return fail(reply.error());
  // The nonce goes only after the server has accepted the refusal. If deleting it fails, that
  // error replaces the reply, although the device is already refused there.
  if (auto gone = store::delete_link_nonce(s.store, id); !gone) return fail(gone.error());
  return reply;
}

// Rows with the statuses "approved", "pending" and "signed_out" give two entries, the first with
// signed_out false and the second with it true.
Result<std::vector<DeviceEntry>> cmd::list_devices(const Services& s) {
  auto listed = devices(s);
  if (!listed) return fail(listed.error());
  std::vector<DeviceEntry> out;
  for (const DeviceRow& d : listed->devices) {
    const bool signed_out = d.status == "signed_out";
    // A device still waiting to be linked, refused, or in a state this program doesn't know is
    // not one of the person's computers yet.
    if (!signed_out && d.status != "approved") continue;
    out.push_back(DeviceEntry{d.created_at, d.id, d.is_self, d.name, signed_out});
  }
  return out;
}

Result<Json> cmd::remove_device(const Services& s, DeviceArg a) {
  return cloud_send(s, "DELETE", device_path(a.id), nullptr);
}

Result<Json> cmd::reject_device(const Services& s, DeviceArg a) { return identity::reject_device(s, a.id); }

}  // namespace velmio::identity
