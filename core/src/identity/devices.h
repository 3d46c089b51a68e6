// The devices of the service account as the account server lists them: the records it sends
// about them, the list the settings page shows, removing a device, refusing one that waits to be
// linked, and which link nonce a waiting device may be trusted with.
//
//   list_devices: GET /devices; the devices whose status is exactly "approved" or "signed_out", in
//     the server's order, each {created_at, id, is_self, name, signed_out}. A reply without
//     "devices", or a device lacking a required member, is "offline" for the whole list.
//   remove_device: DELETE /devices/{id}; the server's JSON passed on as it came (null too).
//     Nothing here changes: the removed device learns of it on its own next request.
//   reject_device: POST /devices/{id}/reject with no body; on success the stored link nonce of
//     that device goes and the server's JSON is passed on; on failure the nonce stays.
//
// Request paths carry only the device id, in decimal: nothing a server or a caller sent as text
// is ever spliced into one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/read.h"
#include "services/args.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::identity {

// One device of the account as the server lists it (also its array form, in this order).
struct DeviceRow {
  std::int64_t id = 0;
  std::string name;
  std::string status;  // "pending", "approved", "signed_out", or another the server uses
  std::int64_t created_at = 0;
  std::string commitment;               // sent by the device at sign-in
  std::optional<std::string> nonce;     // the link nonce handed to it while it waits
  std::optional<std::string> public_key;  // its linking key, once revealed
  std::optional<std::string> salt;        // its linking salt, once revealed
  bool is_self = false;

  bool operator==(const DeviceRow&) const = default;
};

// GET /devices.
struct DevicesReply {
  std::vector<DeviceRow> devices;

  bool operator==(const DevicesReply&) const = default;
};

// GET /devices/self: the server's view of this device while it links.
struct SelfReply {
  std::string status;
  std::optional<std::string> nonce;
  bool revealed = false;  // its public key and salt were sent already
  std::optional<std::string> sealed_key;
  std::int64_t other_devices = 0;  // passed to the front end as they come
  std::int64_t fresh_after = 0;

  bool operator==(const SelfReply&) const = default;
};

// One entry of the device list the settings page shows.
struct DeviceEntry {
  std::int64_t created_at = 0;
  std::int64_t id = 0;
  bool is_self = false;
  std::string name;
  bool signed_out = false;
};

const std::array<rd::Field<DeviceRow>, 9>& record_fields(DeviceRow*);
const std::array<rd::Field<DevicesReply>, 1>& record_fields(DevicesReply*);
const std::array<rd::Field<SelfReply>, 6>& record_fields(SelfReply*);
const std::array<rd::Field<DeviceEntry>, 5>& record_fields(DeviceEntry*);
inline std::string_view record_name(DeviceRow*) { return "DeviceRow"; }
inline std::string_view record_name(DevicesReply*) { return "DevicesReply"; }
inline std::string_view record_name(SelfReply*) { return "SelfReply"; }
inline std::string_view record_name(DeviceEntry*) { return "DeviceEntry"; }

// "/devices/<id in decimal>" followed by `tail` ("/nonce", "/approve", ...).
std::string device_path(std::int64_t id, std::string_view tail = {});

// The nonce a waiting device may be trusted with: none when it was offered none; the offered one
// when it is byte for byte the one this computer stored for the device, or when it carries the
// tag of the vault key over the device's id (another of the person's computers made it); else
// none.
std::optional<std::string> trusted_link_nonce(std::string_view vault_key, std::int64_t device_id,
                                              const std::optional<std::string>& stored,
                                              const std::optional<std::string>& offered);

// CoreError::Invalid "That device needs to start signing in again.": a waiting device whose
// nonce none of the person's computers made.
CoreError link_again();

// GET /devices read as DevicesReply.
[[nodiscard]] Result<DevicesReply> devices(const Services& s);

// reject_device above, for one device id.
[[nodiscard]] Result<Json> reject_device(const Services& s, std::int64_t id);

namespace cmd {

Result<std::vector<DeviceEntry>> list_devices(const Services& s);
Result<Json> remove_device(const Services& s, DeviceArg a);
Result<Json> reject_device(const Services& s, DeviceArg a);

}  // namespace cmd
}  // namespace velmio::identity
