// A team's vault: one document per team, sealed under the team key and kept on the account
// server, listing the team's shared inboxes with their connection settings and their password or
// OAuth refresh token, each under the sync id of the account it was shared from. The server
// stores it without being able to read it.
//
// This file reads it, writes it (the one writer, change_team_vault) and applies it here, where
// every listed inbox becomes an ordinary local account marked team-shared. Sync, sending and
// every mail feature then treat it as any inbox.
//
//   change_team_vault (team, change)
//     1. the team's key (none: no_team());
//     2. up to 8 tries, each at once after the last:
//        GET /team/vault; read_team_vault; put or remove the one entry; version = reply's + 1;
//        sealed ("Could not save the team's inboxes." when the JSON cannot be written);
//        PUT /team/vault {"blob", "expected_version": the reply's version};
//        stored: vault_seen raised to the new version, done; "vault_changed" (a teammate wrote
//        first): the next try; any other failure ends it;
//     3. 8 refusals: CoreError::Network "Your team is changing its inboxes right now. Try again
//        shortly.".
//   A team that never wrote its vault has no blob and version 0: its first write is version 1
//   with "expected_version" 0.
//
//   team_vault_apply (team)
//     1. the key, GET /team/vault, read_team_vault: any failure is returned and nothing changes;
//     2. other teams' vaults, fetched only when some inbox here is shared with a team not known
//        yet (team id 0) and this vault does not list it: each held key of another team, in the
//        list's order; a request or reading that fails leaves that vault unknown;
//     3. apply_team_vault;
//     4. vault_seen raised to the reply's version, only after the whole apply.
//
//   apply_team_vault, over the local accounts in list order:
//     pass A, shared inboxes this vault does not list: one of this team is removed; one whose
//       team is not known yet is removed on a computer holding no other team's key when this team
//       is the first here; with other teams' keys held it goes to the first other team whose
//       vault lists it, is removed when every other vault was read and none does, and stays
//       while one is unknown; one of another team stays;
//     pass B, each entry in key order against the accounts as they are now: the account of the
//       same sync id, else of the same e-mail and IMAP host (exact). None: one is made. A shared
//       one of this team or of a team not known yet: with the same connection only its team id
//       is put right (not counted as a change), else it takes the entry. One of another team
//       stays. A personal one takes the entry only with the same connection and the same secret,
//       else it stays and the entry gets no account here.
//     Taking the entry: a new sync id first notes the old one in "team_moved"; the entry's
//     connection, display name, auth and updated_at (as settings_updated_at) are copied, shared
//     with this team, saved (the e-mail never changes); the entry's secret is stored when it is a
//     password, the account was personal or new, or the entry is newer than the account was;
//     then the cached access token is dropped unless the cache is busy at that moment.
//   A failure ends the apply with it; what was done stays done (applying again finishes it).
//
// The secrets travel only inside the sealed text and the secret store: no log line, error text
// or debug form holds one (TeamInbox prints its secret as ***). Opened and written vault texts
// are wiped once read. No local lock guards the vault: writers on different computers are
// ordered by the server's version check. Every function may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "team/records.h"
#include "team/server.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::team {

// How many times the writer reads and writes before it gives up on a busy vault.
inline constexpr int kVaultTries = 8;

// The one change a write makes: the entry put under the sync id (replacing one of the same key),
// or, without an entry, the sync id removed (nothing when it is not listed).
struct VaultChange {
  std::string sync_id;
  std::optional<TeamInbox> put;
};

// The vault of a GET /team/vault reply, checked against the reply and what this computer saw:
//   no blob: an empty vault of version 0 when the reply's version and vault_seen are both below
//     1, else CoreError::Invalid "The account server didn't send the team's inboxes, so nothing
//     was changed.";
//   a blob that does not open under the key: the opening error, unchanged;
//   opened text that is no TeamVault: CoreError::Invalid "The team's inbox list could not be
//     read.";
//   its own version not the reply's, or below vault_seen: CoreError::Invalid "The account server
//     sent an out-of-date copy of the team's inboxes, so it was ignored.".
[[nodiscard]] Result<TeamVault> read_team_vault(const Services& s, const TeamKey& key, const VaultReply& reply);

// The one writer of the team's vault (see above).
[[nodiscard]] Result<void> change_team_vault(const Services& s, std::int64_t team_id, const VaultChange& change);

// The entry of a local account: its connection, display name and auth, its secret
// ("account-<id>"; missing: CoreError::Secret "This inbox's password is missing.") and
// updated_at now.
[[nodiscard]] Result<TeamInbox> team_inbox_entry(const Services& s, const Account& account);

// Whether the account reaches the entry's mailbox the same way: IMAP host, port, security,
// username, SMTP host, port, security, auth and display name equal byte for byte (the e-mail is
// not compared); then, for a password entry or one newer than the account, the stored secret
// must equal the entry's (a missing one is not the same). An OAuth entry not newer than the
// account is the same without its token being read. Secret-store failures are returned.
[[nodiscard]] Result<bool> same_connection(const Services& s, const Account& account, const TeamInbox& entry);

// Another team's vault as apply_team_vault needs it: none when it was not fetched or could not be
// fetched or read.
struct OtherVault {
  std::int64_t team_id = 0;
  std::optional<TeamVault> vault;
};

// Applies the team's vault here (passes A and B above); `others` holds every other team whose key
// is held, in the key list's order. Whether any account was made, changed or removed.
[[nodiscard]] Result<bool> apply_team_vault(const Services& s, std::int64_t team_id, const TeamVault& vault,
                                            const std::vector<OtherVault>& others);

// Fetches the team's vault and applies it here (see above); whether anything changed.
[[nodiscard]] Result<bool> team_vault_apply(const Services& s, std::int64_t team_id);

}  // namespace velmio::team
