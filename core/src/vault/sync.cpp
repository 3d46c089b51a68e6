/*
 * Brings this computer's accounts, followed settings and team keys into line with the vault on the
 * account server. One round fetches the sealed copy, opens and checks it, merges it with the local
 * state, applies the outcome here, and stores the merged document when its content differs from
 * the server's. The merge steps fill one shared Vault and depend on their order: removals and
 * moves thin out the entries before accounts are added or updated. The vault version kept in the
 * store links the rounds, so that a copy older than the last one merged is refused.
 */
#include "vault/sync.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "identity/account_server.h"
#include "secrets/secrets.h"
#include "services/leftovers.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "store/settings.h"
#include "sync/watch.h"
#include "team/inboxes.h"
#include "team/keys.h"
#include "vault/follow.h"

namespace velmio::vault {
namespace {

// Bounds the rounds of one vault_sync call when other computers keep storing first.
constexpr int kAttempts = 5;

// Tells a lost race for the version, which vault_sync answers with another round, from the errors
// it returns to the caller.
bool is_vault_changed(const CoreError& e) { return e.kind() == CoreError::Kind::Cloud && e.code() == "vault_changed"; }

// The set without its change times: what applying it would change here.
SettingsSet without_times(SettingsSet set) {
  set.erase(std::string(settings::kKeyTimes));
  return set;
}

// Step 5 of the merge: moves into a team, then removals, of this computer's personal accounts.
Result<bool> apply_moves_and_removals(const Services& s, const std::vector<Account>& accounts, const TeamMoved& moved,
                                      const std::map<std::string, std::int64_t>& removed) {
  bool changed = false;
  for (const Account& account : accounts) {
    // An inbox already handed to a team is passed over, so a later sync neither saves the move
    // again nor reports a change, and a removal in the personal vault does not touch it.
    if (account.prefs.team_shared) continue;
    // The move is tested before the removal: an account named in both becomes a team inbox and is
    // not deleted.
    if (moved.contains(account.sync_id)) {
      // The team vault carries it from now on; which team is learnt from there.
      Account shared = account;
      shared.prefs.team_shared = true;
      shared.prefs.team_id = 0;
      if (auto saved = store::save_account(s.store, shared); !saved) return fail(saved.error());
      changed = true;
      continue;
    }
    if (!removed.contains(account.sync_id)) continue;
    // As a removal by hand here: nothing of the account may outlive it under its id.
    s.watches.stop(account.id);
    // The leftovers go before the account row. If this fails, the account is still listed, so a
    // later sync can find it and try again.
    if (auto forgotten = forget_account_leftovers(s, account.id); !forgotten) return fail(forgotten.error());
    if (auto deleted = store::delete_account(s.store, account.id); !deleted) return fail(deleted.error());
    changed = true;
  }
  return changed;
}

// The first personal account with exactly the entry's e-mail and IMAP host (letter case
// included); team-shared inboxes are never matched by address.
Account* same_mailbox(std::vector<Account>& accounts, const VaultEntry& entry) {
  for (Account& a : accounts) {
    if (!a.prefs.team_shared && a.email == entry.email && a.imap_host == entry.imap_host) return &a;
  }
  return nullptr;
}

// Unlike same_mailbox, this also finds team-shared inboxes, so an entry under such an id is never
// inserted as a second account.
Account* with_sync_id(std::vector<Account>& accounts, std::string_view sync_id) {
  for (Account& a : accounts) {
    if (a.sync_id == sync_id) return &a;
  }
  return nullptr;
}

// Step 7 of the merge for one entry; the losing sync id of a mailbox known under two goes to
// `lost`.
Result<bool> apply_entry(const Services& s, std::vector<Account>& accounts, const std::string& sync_id,
                         const VaultEntry& entry, std::set<std::string>& lost) {
  // Three cases: the sync id is known here, the same mailbox is known under another id, or the
  // account is new. Entries that step 2 took from this computer come back here with equal times
  // and change nothing. For example, with a local time of 200, an entry at 200 is skipped and one
  // at 201 replaces both settings and secret.
  if (Account* local = with_sync_id(accounts, sync_id)) {
    // Equal times keep this computer's copy until one of them is edited again.
    if (entry.settings_updated_at <= local->settings_updated_at) return false;
    Account updated = entry.applied_to(*local);
    if (auto saved = store::save_account(s.store, updated); !saved) return fail(saved.error());
    if (auto kept = s.secrets.set(secrets::account_secret(local->id), entry.secret.reveal()); !kept)
      return fail(kept.error());
    // A token renewal in flight keeps its entry; it runs out on its own.
    s.sign_in.drop_token_if_free(local->id);
    *local = std::move(updated);
    return true;
  }
  // Two computers may have added one mailbox separately. Say this one holds it as "b" and the
  // vault has "a": visiting "a" renames the local account and puts "b" in `lost`. On the other
  // computer, which holds "a", visiting "b" puts "b" in `lost` directly.
  if (Account* local = same_mailbox(accounts, entry)) {
    // Both computers arrive at the smaller id, one from each side.
    if (sync_id < local->sync_id) {
      if (auto renamed = store::set_sync_id(s.store, local->id, sync_id); !renamed) return fail(renamed.error());
      // The exchange updates the list in memory along with the store and yields the old id, so
      // entries visited later are matched against the new one.
      lost.insert(std::exchange(local->sync_id, sync_id));
    } else {
      lost.insert(sync_id);
    }
    return false;
  }
  // The insert comes first because the secret is filed under the local id it hands out. It takes
  // only the incoming-mail fields; applied_to and the save below add the rest, such as the SMTP
  // settings, signature and preferences.
  auto added = store::insert_account_with_sync_id(s.store, entry.email, entry.display_name, entry.imap_host,
                                                  entry.imap_port, entry.security, entry.username, sync_id);
  if (!added) return fail(added.error());
  if (auto kept = s.secrets.set(secrets::account_secret(added->id), entry.secret.reveal()); !kept)
    return fail(kept.error());
  Account complete = entry.applied_to(*added);
  if (auto saved = store::save_account(s.store, complete); !saved) return fail(saved.error());
  // Adding the account to the list lets a later entry for the same mailbox match it instead of
  // inserting it twice. The list may move in memory here, so no pointer into it may be kept from
  // one call to the next.
  accounts.push_back(std::move(complete));
  return true;
}

}  // namespace

// The pointer argument only selects the overload. The array is static because callers receive a
// reference to it.
const std::array<rd::Field<VaultSynced>, 1>& record_fields(VaultSynced*) {
  static const std::array f{rd::field<&VaultSynced::changed>("changed", rd::Presence::Required)};
  return f;
}

Result<SecretText> vault_key(SecretStore& secrets) {
  auto stored = secrets.get(kVaultKeySecret);
  if (!stored) return fail(stored.error());
  // A store that cannot be read and a key that is not there are separate errors; no new key is
  // made here, since it could not open the existing vault.
  if (!*stored) return fail(CoreError::secret("This device's vault key is missing."));
  return SecretText(std::move(**stored));
}

Result<std::string> seal_vault(std::string_view key, const Vault& vault) {
  auto text = vault_text(vault);
  if (!text) return fail(CoreError::invalid("Could not prepare the vault."));
  const WipeOnExit wipe(*text);  // it holds every account's password
  return crypto::vault_seal(key, *text);
}

Result<std::optional<Vault>> read_vault(const Store& store, std::string_view key,
                                        const std::optional<VaultReply>& reply) {
  // No reply means the server has no vault yet. That is an empty result, not a failure, and the
  // merge then starts from this computer's state alone.
  if (!reply) return std::optional<Vault>();
  auto opened = crypto::vault_open(key, reply->blob);
  if (!opened) return fail(opened.error());
  // The Vault owns its strings, so wiping the opened text on return leaves the result intact.
  const WipeOnExit wipe(*opened);
  auto vault = read_vault_text(*opened);
  if (!vault) return fail(CoreError::invalid("The vault could not be read."));
  // The number inside the sealed text must equal the one sent beside it and must not be below the
  // version recorded here. With 7 recorded, a matching 7 or 8 is accepted and 6 is refused.
  auto applied = store::vault_version(store);
  if (!applied) return fail(applied.error());
  // An older copy would bring back what this computer has since merged away.
  if (vault->version != reply->version || reply->version < *applied)
    return fail(CoreError::invalid("The account server sent an out-of-date copy of your account list, so it was ignored."));
  return std::optional<Vault>(std::move(*vault));
}

Result<std::map<std::string, VaultEntry>> local_entries(const Store& store, SecretStore& secrets) {
  auto accounts = store::list_accounts(store);
  if (!accounts) return fail(accounts.error());
  return local_entries(*accounts, secrets);
}

Result<std::map<std::string, VaultEntry>> local_entries(const std::vector<Account>& accounts, SecretStore& secrets) {
  std::map<std::string, VaultEntry> entries;
  for (const Account& account : accounts) {
    if (account.prefs.team_shared) continue;
    auto secret = secrets.get(secrets::account_secret(account.id));
    if (!secret) return fail(secret.error());
    // An account without a stored secret gets no entry, so step 2 of the merge leaves the vault's
    // copy under that sync id as it is.
    if (!*secret) continue;
    entries.insert_or_assign(account.sync_id, VaultEntry::of(account, SecretText(std::move(**secret))));
  }
  return entries;
}

Result<TeamParts> merge_team_keys(const Services& s, const std::optional<Vault>& remote) {
  auto held = team::team_keys(s.secrets, s.store);
  if (!held) return fail(held.error());
  auto left = team::teams_left(s.store);
  if (!left) return fail(left.error());
  if (!remote) return TeamParts{std::move(*held), std::move(*left)};

  TeamParts theirs = remote->team_parts();
  for (const auto& [team, at] : theirs.left) {
    // A team left on both sides keeps the later leaving time.
    auto [it, added] = left->emplace(team, at);
    if (!added) it->second = std::max(it->second, at);
  }
  // This computer's keys first, so a tie keeps its own.
  std::map<std::int64_t, TeamKey> chosen;
  // The map is ordered by team id, so the merged list comes out in the same order wherever it is
  // built; same_vault compares it as text.
  for (const auto* list : {&*held, &theirs.keys}) {
    for (const TeamKey& k : *list) {
      auto [it, added] = chosen.emplace(k.team_id, k);
      if (!added && k.at > it->second.at) it->second = k;
    }
  }
  // A key received after leaving (the person joined again) stays.
  std::erase_if(chosen, [&](const auto& item) {
    // Leaving wins a tie: with a leaving time of 100, a key from 100 is dropped and one from 101
    // stays.
    auto it = left->find(item.first);
    return it != left->end() && it->second >= item.second.at;
  });
  // Teams whose key was dropped are cleared before the shorter list is saved, because the held
  // list is what names them.
  for (const TeamKey& k : *held) {
    if (chosen.contains(k.team_id)) continue;
    if (auto cleared = team::clear_team_here(s, k.team_id); !cleared) return fail(cleared.error());
  }
  TeamParts merged{{}, std::move(*left)};
  for (auto& [team, key] : chosen) merged.keys.push_back(std::move(key));
  if (auto saved = team::set_team_keys(s.secrets, merged.keys); !saved) return fail(saved.error());
  if (auto saved = team::set_teams_left(s.store, merged.left); !saved) return fail(saved.error());
  return merged;
}

Result<Merged> merge_and_apply(const Services& s, const std::optional<Vault>& remote) {
  Merged out;
  Vault& doc = out.vault;

  // 1. removals
  auto tombstones = store::tombstones(s.store);
  if (!tombstones) return fail(tombstones.error());
  // This is a copy: step 6 still needs the local list on its own to see which removals are new
  // here.
  doc.removed = *tombstones;
  if (remote) {
    for (const auto& [sync_id, at] : remote->removed) doc.removed[sync_id] = at;
  }

  // 2. entries: a tie goes to this computer's
  if (remote) doc.entries = remote->entries;
  // Read once for steps 2 and 5: nothing in between changes an account.
  auto accounts = store::list_accounts(s.store);
  if (!accounts) return fail(accounts.error());
  auto local = local_entries(*accounts, s.secrets);
  if (!local) return fail(local.error());
  // An entry in the vault stays only if it is strictly newer: at 300 against 300 the local one is
  // used, at 301 the vault's is kept.
  for (auto& [sync_id, entry] : *local) {
    auto it = doc.entries.find(sync_id);
    if (it != doc.entries.end() && it->second.settings_updated_at > entry.settings_updated_at) continue;
    doc.entries.insert_or_assign(sync_id, std::move(entry));
  }

  // 3. moves into a team, stored whether or not they changed
  auto moved = team::team_moved(s.store);
  if (!moved) return fail(moved.error());
  doc.team_moved = std::move(*moved);
  if (remote) {
    for (const auto& [sync_id, at] : remote->team_moved) doc.team_moved[sync_id] = at;
  }
  if (auto saved = team::set_team_moved(s.store, doc.team_moved); !saved) return fail(saved.error());

  // 4.
  std::erase_if(doc.entries, [&](const auto& item) {
    return doc.removed.contains(item.first) || doc.team_moved.contains(item.first);
  });

  // 5.
  auto gone = apply_moves_and_removals(s, *accounts, doc.team_moved, doc.removed);
  if (!gone) return fail(gone.error());
  out.changed = *gone;

  // 6. a removal learnt here is passed on from here too
  for (const auto& [sync_id, at] : doc.removed) {
    if (tombstones->contains(sync_id)) continue;
    if (auto noted = store::add_tombstone(s.store, sync_id); !noted) return fail(noted.error());
  }

  // 7. and 8., over the accounts as step 5 left them
  auto now_held = store::list_accounts(s.store);
  if (!now_held) return fail(now_held.error());
  std::set<std::string> lost;
  for (const auto& [sync_id, entry] : doc.entries) {
    auto applied = apply_entry(s, *now_held, sync_id, entry, lost);
    if (!applied) return fail(applied.error());
    out.changed = out.changed || *applied;
  }
  // The losing ids are erased only now, because erasing from the map inside the loop could
  // invalidate its iterator.
  for (const std::string& sync_id : lost) doc.entries.erase(sync_id);

  // 9. followed settings
  auto mine = shared_settings(s.store, s.secrets);
  if (!mine) return fail(mine.error());
  auto& [local_set, local_time] = *mine;
  if (remote) {
    SettingsSet merged = merge_settings(local_set, local_time, remote->settings, remote->settings_at);
    const std::int64_t time = std::max(local_time, remote->settings_at);
    // A difference in change times alone is not applied or reported as a change; the times are
    // still stored below, so the next offer carries them.
    if (without_times(merged) != without_times(local_set)) {
      if (auto applied = apply_shared_settings(s.store, s.secrets, merged, time); !applied)
        return fail(applied.error());
      out.changed = true;
    }
    if (auto times = merged.find(std::string(settings::kKeyTimes)); times != merged.end()) {
      if (auto kept = store::set_setting(s.store, settings::kKeyTimes, times->second); !kept) return fail(kept.error());
    }
    doc.settings = std::move(merged);
    doc.settings_at = time;
  } else {
    doc.settings = std::move(local_set);
    doc.settings_at = local_time;
  }

  // 10. team keys
  auto keys = merge_team_keys(s, remote);
  if (!keys) return fail(keys.error());
  // Built before the lists are moved into the document, since it reads both.
  OlderTeamFields older = OlderTeamFields::from(keys->keys, keys->left);
  doc.team_keys = std::move(keys->keys);
  doc.teams_left = std::move(keys->left);
  doc.team_key = std::move(older.team_key);
  doc.team_key_at = older.team_key_at;
  doc.team_left = older.team_left;
  return out;
}

Result<VaultSynced> vault_sync(const Services& s) {
  // Held for the whole call, network requests included, so two syncs sharing this lock cannot
  // interleave their merges.
  const std::lock_guard turn(s.vault_runs);
  auto ready = identity::is_ready(s);
  if (!ready) return fail(ready.error());
  if (!*ready) return VaultSynced{false};
  auto key = vault_key(s.secrets);
  if (!key) return fail(key.error());

  // Kept across rounds: a round that loses the race has already changed this computer, and the
  // next one may find nothing left to do.
  bool changed = false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto reply = identity::cloud_send<std::optional<VaultReply>>(s, "GET", "/vault", nullptr);
    if (!reply) return fail(reply.error());
    auto remote = read_vault(s.store, key->reveal(), *reply);
    if (!remote) return fail(remote.error());
    auto merged = merge_and_apply(s, *remote);
    if (!merged) return fail(merged.error());
    changed = changed || merged->changed;

    const std::int64_t version = *reply ? (*reply)->version : 0;
    // Without a vault on the server there is nothing to compare, so the first document is always
    // sent.
    const bool same = *remote && same_vault(**remote, merged->vault);
    // The fetched copy is merged in by now, so its version is recorded even if the write below
    // fails or is not needed.
    if (auto raised = store::set_vault_version(s.store, version); !raised) return fail(raised.error());
    if (same) return VaultSynced{changed};

    // The document carries the version it will have once stored. After fetching 7 it says 8 and is
    // sent with expected_version 7; read_vault later insists that the two numbers agree.
    merged->vault.version = version + 1;
    auto sealed = seal_vault(key->reveal(), merged->vault);
    if (!sealed) return fail(sealed.error());
    // Members in byte order, which is the order the server reads them in.
    const Json body{{"blob", std::move(*sealed)}, {"expected_version", version}};
    auto stored = identity::cloud_send(s, "PUT", "/vault", &body);
    if (!stored) {
      // Another computer stored first. The next round fetches its document and merges again rather
      // than overwriting it.
      if (is_vault_changed(stored.error())) continue;
      return fail(stored.error());
    }
    if (auto raised = store::set_vault_version(s.store, version + 1); !raised) return fail(raised.error());
    return VaultSynced{changed};
  }
  return fail(CoreError::network("Your devices are changing accounts at the same time. Try again shortly."));
}

}  // namespace velmio::vault
