#include "joining/session.h"

#include "base/ascii.h"
#include "crypto/crypto.h"
#include "identity/account_server.h"
#include "identity/identity.h"
#include "secrets/secrets.h"
#include "services/ai_service.h"
#include "services/services.h"
#include "store/accounts.h"
#include "vault/sync.h"

namespace velmio::joining {

const std::array<rd::Field<VerifyReply>, 4>& record_fields(VerifyReply*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{
      field<&VerifyReply::token>("token", P::Required),
      field<&VerifyReply::device_id>("device_id", P::Required),
      field<&VerifyReply::has_vault>("has_vault", P::Required),
      field<&VerifyReply::returned>("returned", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<GoogleReply>, 5>& record_fields(GoogleReply*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{
      field<&GoogleReply::email>("email", P::Required),
      field<&GoogleReply::token>("token", P::Required),
      field<&GoogleReply::device_id>("device_id", P::Required),
      field<&GoogleReply::has_vault>("has_vault", P::Required),
      field<&GoogleReply::returned>("returned", P::Defaulted),
  };
  return f;
}

std::string row_address(std::string_view email) { return ascii::lower(ascii::trim(email)); }

Result<Json> sign_in_body(const Services& s, const identity::LinkKeys& keys) {
  auto returns = identity::return_proofs(s.secrets);
  if (!returns) return fail(returns.error());
  return Json{{"commitment", keys.commitment()}, {"device_name", s.ai.device_name()}, {"returns", std::move(*returns)}};
}

Result<Json> begin_session(const Services& s, std::string_view email, const VerifyReply& reply,
                           const identity::LinkKeys& keys) {
  if (auto kept = s.secrets.set(identity::kSessionSecret, reply.token); !kept) return fail(kept.error());
  if (auto kept = s.secrets.set(identity::kLinkKeysSecret, keys.stored_form()); !kept) return fail(kept.error());
  const std::string_view state = reply.has_vault ? identity::kLinking : identity::kNeedsSetup;
  const std::string address = row_address(email);
  if (auto saved = store::save_identity(s.store, address, reply.device_id, s.ai.device_name(), state); !saved)
    return fail(saved.error());
  auto kept = identity::kept_devices(s.secrets);
  if (!kept) return fail(kept.error());
  for (const identity::KeptDevice& d : *kept) {
    if (d.email != address) continue;
    if (reply.returned) return come_back(s, d);
    if (auto forgot = identity::forget_kept(s.secrets, address); !forgot) return fail(forgot.error());
    break;
  }
  return Json{{"state", state}};
}

Result<void> finish_link(const Services& s, std::string_view vault_key) {
  // A damaged key would leave a computer that is "ready" but can never open the vault.
  if (auto checked = crypto::key32(vault_key); !checked) return fail(checked.error());
  if (auto kept = s.secrets.set(vault::kVaultKeySecret, vault_key); !kept) return fail(kept.error());
  if (auto gone = s.secrets.remove(identity::kLinkKeysSecret); !gone) return fail(gone.error());
  if (auto set = store::set_identity_state(s.store, identity::kReady); !set) return fail(set.error());
  auto synced = vault::vault_sync(s);
  if (!synced) return fail(synced.error());
  return {};
}

Result<Json> come_back(const Services& s, const identity::KeptDevice& kept) {
  if (auto linked = finish_link(s, kept.vault_key); !linked) {
    auto ready = identity::is_ready(s);
    if (!ready) return fail(ready.error());
    if (!*ready) return fail(linked.error());
  }
  if (auto forgot = identity::forget_kept(s.secrets, kept.email); !forgot) return fail(forgot.error());
  return Json{{"state", identity::kReady}};
}

}  // namespace velmio::joining
