// A team's vault: reading, the one writer, and applying it to this computer's accounts.
#include "team/team_vault.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "crypto/crypto.h"
#include "identity/account_server.h"
#include "secrets/secrets.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "store/team.h"
#include "team/inboxes.h"
#include "team/keys.h"
#include "team/membership.h"

namespace velmio::team {
namespace {

CoreError not_sent() {
  return CoreError::invalid("The account server didn't send the team's inboxes, so nothing was changed.");
}
CoreError unreadable() { return CoreError::invalid("The team's inbox list could not be read."); }
CoreError out_of_date() {
  return CoreError::invalid("The account server sent an out-of-date copy of the team's inboxes, so it was ignored.");
}
CoreError unwritable() { return CoreError::invalid("Could not save the team's inboxes."); }
CoreError busy() { return CoreError::network("Your team is changing its inboxes right now. Try again shortly."); }

bool is_vault_changed(const CoreError& e) { return e.kind() == CoreError::Kind::Cloud && e.code() == "vault_changed"; }

Result<VaultReply> fetch(const Services& s, std::int64_t team_id) {
  return identity::cloud_send_for_team<VaultReply>(s, "GET", "/team/vault", team_id, nullptr);
}

// Whether the account's stored secret is `secret`; a missing one is not.
Result<bool> secret_is(const Services& s, std::int64_t account_id, const SecretText& secret) {
  auto stored = s.secrets.get(secrets::account_secret(account_id));
  if (!stored) return fail(stored.error());
  if (!*stored) return false;
  const WipeOnExit wipe(**stored);
  return **stored == secret.reveal();
}

// The local account an entry belongs to: the one of its sync id, else the first of its e-mail
// and IMAP host, exactly as written.
const Account* account_of(const std::vector<Account>& accounts, const std::string& sync_id, const TeamInbox& entry) {
  for (const Account& a : accounts)
    if (a.sync_id == sync_id) return &a;
  for (const Account& a : accounts)
    if (a.email == entry.email && a.imap_host == entry.imap_host) return &a;
  return nullptr;
}

// The account takes the vault's entry: its sync id, connection and secret become the team's.
Result<void> take_entry(const Services& s, std::int64_t team_id, const std::string& sync_id, Account account,
                        const TeamInbox& entry) {
  const bool was_shared = account.prefs.team_shared;
  const std::int64_t was_updated_at = account.settings_updated_at;
  if (sync_id != account.sync_id) {
    // The person's other computers learn through the personal vault that their copy of this
    // inbox now belongs to a team, and leave it to their next apply of the team's vault.
    if (auto noted = note_team_moved(s, account.sync_id); !noted) return noted;
    if (auto set = store::set_sync_id(s.store, account.id, sync_id); !set) return set;
    account.sync_id = sync_id;
  }
  account.display_name = entry.display_name;
  account.imap_host = entry.imap_host;
  account.imap_port = entry.imap_port;
  account.security = entry.security;
  account.username = entry.username;
  account.smtp_host = entry.smtp_host;
  account.smtp_port = entry.smtp_port;
  account.smtp_security = entry.smtp_security;
  account.auth = entry.auth;
  account.settings_updated_at = entry.updated_at;
  account.prefs.team_shared = true;
  account.prefs.team_id = team_id;
  if (auto saved = store::save_account(s.store, account); !saved) return saved;
  // An OAuth refresh token renewed here is newer than the one the entry carries unless the entry
  // itself is newer. A password entry always wins: it is how a changed password reaches everyone.
  if (entry.auth != "password" && was_shared && entry.updated_at <= was_updated_at) return {};
  if (auto kept = s.secrets.set(secrets::account_secret(account.id), entry.secret.reveal()); !kept) return kept;
  // A token of the old secret must not serve the new one; a renewal in flight is left alone.
  s.sign_in.drop_token_if_free(account.id);
  return {};
}

// Pass A: the team-shared accounts this vault does not list.
Result<bool> drop_unlisted(const Services& s, std::int64_t team_id, const TeamVault& vault,
                           const std::vector<OtherVault>& others) {
  auto accounts = store::list_accounts(s.store);
  if (!accounts) return fail(accounts.error());
  bool changed = false;
  std::optional<bool> first_here;  // whether this team is the first here, asked at most once
  for (const Account& account : *accounts) {
    if (!account.prefs.team_shared || lists(vault, account)) continue;
    const std::int64_t owner = account.prefs.team_id;
    bool remove = owner == team_id;
    if (owner == 0 && others.empty()) {
      if (!first_here) {
        auto first = first_team(s);
        if (!first) return fail(first.error());
        first_here = *first == team_id;
      }
      remove = *first_here;
    } else if (owner == 0) {
      bool every_read = true;
      std::optional<std::int64_t> home;
      for (const OtherVault& other : others) {
        if (!other.vault) {
          every_read = false;
          continue;
        }
        if (lists(*other.vault, account)) {
          home = other.team_id;
          break;
        }
      }
      if (home) {
        Account moved = account;
        moved.prefs.team_id = *home;
        if (auto saved = store::save_account(s.store, moved); !saved) return fail(saved.error());
        changed = true;
        continue;
      }
      // While one of the other vaults is unknown, the inbox may still be that team's.
      remove = every_read;
    }
    if (!remove) continue;
    if (auto removed = remove_shared_account(s, account); !removed) return fail(removed.error());
    changed = true;
  }
  return changed;
}

// Pass B: one entry against the accounts as they are now.
Result<bool> apply_entry(const Services& s, std::int64_t team_id, const std::string& sync_id, const TeamInbox& entry) {
  auto accounts = store::list_accounts(s.store);
  if (!accounts) return fail(accounts.error());
  const Account* found = account_of(*accounts, sync_id, entry);
  if (found == nullptr) {
    auto made = store::insert_account_with_sync_id(s.store, entry.email, entry.display_name, entry.imap_host,
                                                   entry.imap_port, entry.security, entry.username, sync_id);
    if (!made) return fail(made.error());
    if (auto taken = take_entry(s, team_id, sync_id, std::move(*made), entry); !taken) return fail(taken.error());
    return true;
  }
  Account account = *found;
  if (account.prefs.team_shared && account.prefs.team_id != 0 && account.prefs.team_id != team_id) return false;
  auto same = same_connection(s, account, entry);
  if (!same) return fail(same.error());
  if (account.prefs.team_shared) {
    if (!*same) {
      if (auto taken = take_entry(s, team_id, sync_id, std::move(account), entry); !taken) return fail(taken.error());
      return true;
    }
    if (account.prefs.team_id == team_id) return false;
    account.prefs.team_id = team_id;
    if (auto saved = store::save_account(s.store, account); !saved) return fail(saved.error());
    return false;
  }
  // A personal inbox becomes the team's only when it already reaches the same mailbox with the
  // same secret: anything else is the person's own copy, which a teammate's entry never changes.
  if (!*same) return false;
  auto same_secret = secret_is(s, account.id, entry.secret);
  if (!same_secret) return fail(same_secret.error());
  if (!*same_secret) return false;
  if (auto taken = take_entry(s, team_id, sync_id, std::move(account), entry); !taken) return fail(taken.error());
  return true;
}

}  // namespace

Result<TeamVault> read_team_vault(const Services& s, const TeamKey& key, const VaultReply& reply) {
  auto seen = store::team_vault_seen(s.store, key.team_id);
  if (!seen) return fail(seen.error());
  if (!reply.blob) {
    if (reply.version < 1 && *seen < 1) return TeamVault{};
    return fail(not_sent());
  }
  auto opened = crypto::vault_open(key.key.reveal(), *reply.blob);
  if (!opened) return fail(opened.error());
  const WipeOnExit wipe(*opened);  // it holds every shared inbox's secret
  auto vault = read_text<TeamVault>(*opened);
  if (!vault) return fail(unreadable());
  if (vault->version != reply.version || vault->version < *seen) return fail(out_of_date());
  return std::move(*vault);
}

Result<void> change_team_vault(const Services& s, std::int64_t team_id, const VaultChange& change) {
  auto key = require_team_key(s, team_id);
  if (!key) return fail(key.error());
  for (int attempt = 0; attempt < kVaultTries; ++attempt) {
    auto reply = fetch(s, team_id);
    if (!reply) return fail(reply.error());
    auto vault = read_team_vault(s, *key, *reply);
    if (!vault) return fail(vault.error());
    // The next version must be representable; a server at the end of the range cannot take one.
    if (reply->version == std::numeric_limits<std::int64_t>::max()) return fail(unwritable());
    if (change.put) {
      vault->inboxes.insert_or_assign(change.sync_id, *change.put);
    } else {
      vault->inboxes.erase(change.sync_id);
    }
    vault->version = reply->version + 1;
    auto sealed = seal_record(key->key.reveal(), *vault, unwritable());
    if (!sealed) return fail(sealed.error());
    const Json body{{"blob", std::move(*sealed)}, {"expected_version", reply->version}};
    auto stored = identity::cloud_send_for_team<Json>(s, "PUT", "/team/vault", team_id, &body);
    if (stored) return store::set_team_vault_seen(s.store, team_id, vault->version);
    // A teammate wrote between the read and the write: read their version and try again.
    if (!is_vault_changed(stored.error())) return fail(stored.error());
  }
  return fail(busy());
}

Result<TeamInbox> team_inbox_entry(const Services& s, const Account& account) {
  auto secret = s.secrets.get(secrets::account_secret(account.id));
  if (!secret) return fail(secret.error());
  if (!*secret) return fail(CoreError::secret("This inbox's password is missing."));
  const WipeOnExit wipe(**secret);
  TeamInbox entry;
  entry.email = account.email;
  entry.display_name = account.display_name;
  entry.imap_host = account.imap_host;
  entry.imap_port = account.imap_port;
  entry.security = account.security;
  entry.username = account.username;
  entry.secret = SecretText(**secret);
  entry.smtp_host = account.smtp_host;
  entry.smtp_port = account.smtp_port;
  entry.smtp_security = account.smtp_security;
  entry.auth = account.auth;
  entry.updated_at = std::max<std::int64_t>(s.unix_now(), 0);
  return entry;
}

Result<bool> same_connection(const Services& s, const Account& account, const TeamInbox& entry) {
  const bool same_fields = account.imap_host == entry.imap_host && account.imap_port == entry.imap_port &&
                           account.security == entry.security && account.username == entry.username &&
                           account.smtp_host == entry.smtp_host && account.smtp_port == entry.smtp_port &&
                           account.smtp_security == entry.smtp_security && account.auth == entry.auth &&
                           account.display_name == entry.display_name;
  if (!same_fields) return false;
  // An OAuth token renewed here is the newer one unless the entry is newer than the account.
  if (entry.auth != "password" && entry.updated_at <= account.settings_updated_at) return true;
  return secret_is(s, account.id, entry.secret);
}

Result<bool> apply_team_vault(const Services& s, std::int64_t team_id, const TeamVault& vault,
                              const std::vector<OtherVault>& others) {
  auto dropped = drop_unlisted(s, team_id, vault, others);
  if (!dropped) return fail(dropped.error());
  bool changed = *dropped;
  for (const auto& [sync_id, entry] : vault.inboxes) {
    auto applied = apply_entry(s, team_id, sync_id, entry);
    if (!applied) return fail(applied.error());
    changed = changed || *applied;
  }
  return changed;
}

Result<bool> team_vault_apply(const Services& s, std::int64_t team_id) {
  // One read of the keyring serves this team's key and the other teams'.
  auto keys = team_keys(s.secrets, s.store);
  if (!keys) return fail(keys.error());
  const auto key = std::find_if(keys->begin(), keys->end(), [team_id](const TeamKey& k) { return k.team_id == team_id; });
  if (key == keys->end()) return fail(no_team());
  auto reply = fetch(s, team_id);
  if (!reply) return fail(reply.error());
  auto vault = read_team_vault(s, *key, *reply);
  if (!vault) return fail(vault.error());

  std::vector<OtherVault> others;
  std::vector<const TeamKey*> other_keys;
  for (const TeamKey& k : *keys) {
    if (k.team_id == team_id) continue;
    others.push_back({k.team_id, std::nullopt});
    other_keys.push_back(&k);
  }
  if (!others.empty()) {
    auto accounts = store::list_accounts(s.store);
    if (!accounts) return fail(accounts.error());
    // Only an inbox whose team is not known yet, and that this vault does not list, needs them.
    const bool wanted = std::any_of(accounts->begin(), accounts->end(), [&](const Account& a) {
      return a.prefs.team_shared && a.prefs.team_id == 0 && !lists(*vault, a);
    });
    for (std::size_t i = 0; wanted && i < others.size(); ++i) {
      // A vault that cannot be fetched or read stays unknown: its inboxes are then left alone.
      auto other_reply = fetch(s, others[i].team_id);
      if (!other_reply) continue;
      auto other_vault = read_team_vault(s, *other_keys[i], *other_reply);
      if (other_vault) others[i].vault = std::move(*other_vault);
    }
  }

  auto changed = apply_team_vault(s, team_id, *vault, others);
  if (!changed) return fail(changed.error());
  if (auto seen = store::set_team_vault_seen(s.store, team_id, reply->version); !seen) return fail(seen.error());
  return *changed;
}

}  // namespace velmio::team
