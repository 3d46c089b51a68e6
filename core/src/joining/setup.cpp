// The first computer of an account makes the vault.
#include <utility>

#include "crypto/crypto.h"
#include "identity/account_server.h"
#include "identity/identity.h"
#include "joining/session.h"
#include "secrets/secrets.h"
#include "services/services.h"
#include "store/accounts.h"
#include "team/inboxes.h"
#include "team/keys.h"
#include "vault/follow.h"
#include "vault/sync.h"

namespace velmio::joining {
namespace {

// Everything this computer holds that the vault carries, as its first document.
Result<vault::Vault> first_document(const Services& s) {
  auto settings = vault::shared_settings(s.store, s.secrets);
  if (!settings) return fail(settings.error());
  auto keys = team::team_keys(s.secrets, s.store);
  if (!keys) return fail(keys.error());
  auto left = team::teams_left(s.store);
  if (!left) return fail(left.error());
  const auto older = vault::OlderTeamFields::from(*keys, *left);
  auto entries = vault::local_entries(s.store, s.secrets);
  if (!entries) return fail(entries.error());
  auto removed = store::tombstones(s.store);
  if (!removed) return fail(removed.error());
  auto moved = team::team_moved(s.store);
  if (!moved) return fail(moved.error());
  vault::Vault doc;
  doc.version = 1;
  doc.entries = std::move(*entries);
  doc.removed = std::move(*removed);
  doc.settings = std::move(settings->first);
  doc.settings_at = settings->second;
  doc.team_keys = std::move(*keys);
  doc.teams_left = std::move(*left);
  doc.team_key = older.team_key;
  doc.team_key_at = older.team_key_at;
  doc.team_left = older.team_left;
  doc.team_moved = std::move(*moved);
  return doc;
}

}  // namespace

Result<Json> finish_setup(const Services& s) {
  // Only a computer waiting for the first vault makes one: a linked or linking computer that
  // asked would be turned to "linking" by the server's "vault_exists" and lose its place.
  auto row = store::identity(s.store);
  if (!row) return fail(row.error());
  if (*row && (*row)->state != identity::kNeedsSetup)
    return fail(CoreError::invalid("This device is already part of your Velmio account."));
  const std::string recovery_key = crypto::new_recovery_key();
  auto parts = crypto::recovery_parts(recovery_key);
  if (!parts) return fail(parts.error());
  const std::string vault_key = crypto::random_hex(32);

  auto doc = first_document(s);
  if (!doc) return fail(doc.error());
  auto blob = vault::seal_vault(vault_key, *doc);
  if (!blob) return fail(blob.error());
  auto sealed_key = crypto::recovery_seal(parts->wrap, vault_key);
  if (!sealed_key) return fail(sealed_key.error());

  const Json body{{"blob", std::move(*blob)},
                  {"recovery_auth_hash", crypto::proof_hash(parts->proof)},
                  {"recovery_sealed", std::move(*sealed_key)}};
  auto sent = identity::cloud_send(s, "POST", "/vault/init", &body);
  if (!sent) {
    const CoreError& e = sent.error();
    if (e.kind() != CoreError::Kind::Cloud || e.code() != "vault_exists") return fail(e);
    // Another computer made the vault first: this one links to it like any other.
    if (auto set = store::set_identity_state(s.store, identity::kLinking); !set) return fail(set.error());
    return Json{{"state", identity::kLinking}};
  }
  if (auto kept = s.secrets.set(vault::kVaultKeySecret, vault_key); !kept) return fail(kept.error());
  if (auto gone = s.secrets.remove(identity::kLinkKeysSecret); !gone) return fail(gone.error());
  if (auto raised = store::set_vault_version(s.store, 1); !raised) return fail(raised.error());
  if (auto set = store::set_identity_state(s.store, identity::kReady); !set) return fail(set.error());
  return Json{{"recovery_key", recovery_key}, {"state", identity::kReady}};
}

}  // namespace velmio::joining
