/*
 * Clears this computer's account data, choosing the full or partial wipe by the stored identity
 * state. wipe_this_copy makes that choice under a process-wide lock; wipe_local wraps it and drops
 * remembered devices afterwards. Steps run in a fixed order and stop at the first error, because
 * later steps depend on what earlier ones read.
 */
#include "identity/wipe.h"

#include <map>
#include <mutex>
#include <string>

#include "identity/identity.h"
#include "identity/kept.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/settings.h"

namespace velmio::identity {
namespace {

std::mutex& wipe_mutex() {
  static std::mutex m;
  return m;
}

Result<void> remove_secrets(SecretStore& secrets, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (auto done = secrets.remove(kWipedSecrets[i]); !done) return done;
  }
  return {};
}

Result<void> full_wipe(const Services& s) {
  auto accounts = store::list_accounts(s.store);
  if (!accounts) return fail(accounts.error());
  for (const Account& a : *accounts) {
    // The secrets are named by account id, and the ids come from rows that the store wipe below
    // deletes, so this loop has to come first.
    if (auto done = s.secrets.remove(secrets::account_secret(a.id)); !done) return done;
  }
  auto settings = store::all_settings(s.store);
  if (!settings) return fail(settings.error());
  std::map<std::string, std::string> kept;
  for (std::string_view key : kKeptSettings) {
    if (auto it = settings->find(std::string(key)); it != settings->end()) kept.insert(*it);
  }
  if (auto done = store::wipe_identity_and_mail(s.store); !done) return done;
  for (const auto& [key, value] : kept) {
    if (auto done = store::set_setting(s.store, key, value); !done) return done;
  }
  remove_all_draft_files(s.host.data_dir);
  return remove_secrets(s.secrets, kWipedSecrets.size());
}

Result<void> partial_wipe(const Services& s) {
  if (auto done = store::clear_identity(s.store); !done) return done;
  // The count ties this to the order of kWipedSecrets: its first three entries must stay the ones
  // a partial wipe deletes.
  return remove_secrets(s.secrets, 3);
}

}  // namespace

Result<void> wipe_this_copy(const Services& s) {
  // The mutex is not recursive, so nothing called while it is held may call this function again.
  const std::lock_guard lock(wipe_mutex());
  auto row = store::identity(s.store);
  if (!row) return fail(row.error());
  if (*row && (*row)->state == kReady) return full_wipe(s);
  return partial_wipe(s);
}

Result<void> wipe_local(const Services& s) {
  auto row = store::identity(s.store);
  if (!row) return fail(row.error());
  // Noted before the wipe, which deletes the row; the local copy still supplies the e-mail for the
  // last step.
  const bool was_ready = *row && (*row)->state == kReady;
  if (auto done = wipe_this_copy(s); !done) return done;
  if (!was_ready) return {};
  return forget_kept(s.secrets, (*row)->email);
}

}  // namespace velmio::identity
