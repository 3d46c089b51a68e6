#include "joining/recovery.h"

#include <optional>
#include <string>

#include "base/decimal.h"
#include "crypto/crypto.h"
#include "identity/account_server.h"
#include "identity/identity.h"
#include "identity/kept.h"
#include "joining/session.h"
#include "secrets/secrets.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/settings.h"
#include "vault/sync.h"

namespace velmio::joining {

const std::array<rd::Field<RecoveryArg>, 1>& record_fields(RecoveryArg*) {
  static const std::array f{rd::field<&RecoveryArg::recovery_key>("recovery_key", rd::Presence::Required)};
  return f;
}

Result<Json> new_recovery_key(const Services& s) {
  auto vault_key = vault::vault_key(s.secrets);
  if (!vault_key) return fail(vault_key.error());
  const std::string key = crypto::new_recovery_key();
  auto parts = crypto::recovery_parts(key);
  if (!parts) return fail(parts.error());
  auto sealed = crypto::recovery_seal(parts->wrap, vault_key->reveal());
  if (!sealed) return fail(sealed.error());
  const Json body{{"recovery_auth_hash", crypto::proof_hash(parts->proof)}, {"recovery_sealed", std::move(*sealed)}};
  if (auto sent = identity::cloud_send(s, "PUT", "/recovery", &body); !sent) return fail(sent.error());
  return Json{{"recovery_key", key}};
}

Result<Json> link_with_recovery(const Services& s, std::string_view typed) {
  auto parts = crypto::recovery_parts(typed);
  if (!parts) return fail(parts.error());
  const Json body{{"auth", parts->proof}};
  auto reply = identity::cloud_send(s, "POST", "/recovery", &body);
  if (!reply) return fail(reply.error());
  const auto sealed = reply->is_object() ? reply->find("recovery_sealed") : reply->end();
  if (sealed == reply->end() || !sealed->is_string()) return fail(CoreError::network("unexpected reply"));
  auto vault_key = crypto::recovery_open(parts->wrap, sealed->get_ref<const std::string&>());
  if (!vault_key) return fail(vault_key.error());
  if (auto linked = finish_link(s, *vault_key); !linked) return fail(linked.error());
  return Json{{"state", identity::kReady}};
}

namespace {

Result<Json> reset_done(const Services& s) {
  if (auto gone = store::delete_setting(s.store, kFreshDueAt); !gone) return fail(gone.error());
  auto row = store::identity(s.store);
  if (!row) return fail(row.error());
  if (*row) {
    if (auto forgot = identity::forget_kept(s.secrets, (*row)->email); !forgot) return fail(forgot.error());
    if (auto set = store::set_identity_state(s.store, identity::kNeedsSetup); !set) return fail(set.error());
  }
  return Json{{"state", identity::kNeedsSetup}};
}

Result<Json> reset_booked(const Services& s) {
  const std::int64_t due = identity::unix_now() + kFreshWait;
  if (auto kept = store::set_setting(s.store, kFreshDueAt, std::to_string(due)); !kept) return fail(kept.error());
  return Json{{"state", "fresh_booked"}, {"due_at", due}};
}

Result<Json> reset_waiting(const Services& s) {
  auto stored = store::setting(s.store, kFreshDueAt);
  if (!stored) return fail(stored.error());
  const std::optional<std::int64_t> due = *stored ? decimal::parse_signed(**stored) : std::nullopt;
  // A due time already passed is no answer to "when": the server still says it is not due.
  Json due_at = nullptr;
  if (due && *due > identity::unix_now()) due_at = *due;
  return Json{{"state", "fresh_waiting"}, {"due_at", std::move(due_at)}};
}

}  // namespace

Result<Json> start_fresh(const Services& s) {
  auto reset = identity::cloud_send(s, "POST", "/vault/reset", nullptr);
  if (reset) return reset_done(s);
  const CoreError& e = reset.error();
  if (e.kind() == CoreError::Kind::Cloud && e.code() == "fresh_booked") return reset_booked(s);
  if (e.kind() == CoreError::Kind::Cloud && e.code() == "fresh_waiting") return reset_waiting(s);
  return fail(e);
}

}  // namespace velmio::joining
