// Keeping the person's computers in agreement through the vault: the vault key this computer
// holds, sealing and opening the document, this computer's accounts as entries, the merge that
// applies the server's copy here, and the sync run that reads, merges and writes back.
//
//   vault_sync
//     1. not ready (identity::is_ready): {"changed": false}, and nothing is sent;
//     2. the vault key; then up to five attempts of:
//     3. GET /vault (the signed-in send: a revoked session wipes this copy); any error ends the
//        run at once;
//     4. read_vault, merge_and_apply (which changes this computer as it goes);
//     5. the applied version raised to the reply's, whether or not anything differs;
//     6. when the merged document has the server's content: done, nothing written;
//     7. else PUT /vault {"blob": the merged document sealed as version reply + 1,
//        "expected_version": the reply's version}; "vault_changed" (another computer wrote first)
//        starts the next attempt at once, any other error ends the run; a stored copy raises the
//        applied version to reply + 1.
//     After five "vault_changed": CoreError::Network "Your devices are changing accounts at the
//     same time. Try again shortly.". "changed" is true once any attempt changed an account or
//     the followed settings here.
//   A server holding no vault at all reads as version 0: the merged document goes up as version
//   1, and the server's refusal is the answer.
//
// What a merge applied stays applied whatever happens later in the run: the merge is idempotent,
// so the next attempt or run finishes from the newer copy. The clocks of the merge are the times
// each change carries (an account's settings_updated_at, a removal's, a move's, each followed
// setting's, a team key's and a leave's): the later wins, and on equal times each computer keeps
// its own. Removals never expire.
//
// Runs of one computer take turns (Services::vault_runs): a second caller waits for the running
// one and then runs itself. That changes no result; it spares the server rounds of
// "vault_changed" between threads of one computer. Runs of different computers are kept
// consistent by the server's version check.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret_text.h"
#include "model/read.h"
#include "vault/document.h"

namespace velmio {
class SecretStore;
class Store;
struct Services;
}  // namespace velmio

namespace velmio::vault {

inline constexpr std::string_view kVaultKeySecret = "vault-key";

// The answer of "vault_sync".
struct VaultSynced {
  bool changed = false;
  bool operator==(const VaultSynced&) const = default;
};
const std::array<rd::Field<VaultSynced>, 1>& record_fields(VaultSynced*);
inline std::string_view record_name(VaultSynced*) { return "VaultSynced"; }

// The vault key text from the secret store, as stored. Absent: CoreError::Secret "This device's
// vault key is missing."; a keyring failure as it is.
[[nodiscard]] Result<SecretText> vault_key(SecretStore& secrets);

// The document sealed under the key (64 hex characters) with the vault label. A document that
// cannot be written (a text that is not UTF-8) is CoreError::Invalid "Could not prepare the
// vault."; a malformed key is the opening error.
[[nodiscard]] Result<std::string> seal_vault(std::string_view key, const Vault& vault);

// The server's copy opened and checked; none without a reply. The opening error passes through;
// opened bytes that are no Vault are CoreError::Invalid "The vault could not be read."; a document
// whose version is not the reply's, or a reply older than the applied version (equal is fine), is
// CoreError::Invalid "The account server sent an out-of-date copy of your account list, so it was
// ignored.". Changes nothing.
[[nodiscard]] Result<std::optional<Vault>> read_vault(const Store& store, std::string_view key,
                                                      const std::optional<VaultReply>& reply);

// This computer's personal accounts that have a secret, as entries by sync id. Team-shared
// inboxes never enter the personal vault. Store and keyring failures are returned.
[[nodiscard]] Result<std::map<std::string, VaultEntry>> local_entries(const Store& store, SecretStore& secrets);
// The same over accounts already read.
[[nodiscard]] Result<std::map<std::string, VaultEntry>> local_entries(const std::vector<Account>& accounts,
                                                                    SecretStore& secrets);

// The merged document (version 0) and whether an account or the followed settings changed here.
struct Merged {
  Vault vault;
  bool changed = false;
};

// Merges the server's copy (or none) with this computer and applies the result here, in order:
//   1. removals: this computer's tombstones, each replaced by the copy's time where it has one;
//   2. entries: the copy's, where this computer's entry of the same sync id is not strictly older
//      replaced by this computer's (ascending sync ids);
//   3. moves into a team: this computer's, the copy's times replacing; stored on every merge;
//   4. entries under a removed or moved sync id dropped;
//   5. each local personal account whose sync id moved becomes team-shared (team not known yet,
//      0); else one whose sync id was removed goes, with its IDLE watch, secret, draft files,
//      OpenPGP key and summaries (as a removal by hand). Team-shared inboxes are never touched;
//   6. every removal recorded as this computer's tombstone (so it passes the removal on);
//   7. each entry (ascending sync ids) applied to the account with its sync id (only when strictly
//      newer: account saved, secret stored, cached token dropped unless the cache is busy), else
//      to the first personal account with exactly its e-mail and IMAP host (the same mailbox
//      added on two computers: the byte-smaller sync id wins, the account taking it when it is
//      the entry's, and nothing else changes in that run), else added as a new account with its
//      secret;
//   8. the sync ids that lost in step 7 dropped from the entries;
//   9. the followed settings: with a copy, merged by vault::merge_settings and applied only when
//      they differ from this computer's (the change times aside); the merged change times are
//      stored either way;
//  10. the team keys (merge_team_keys).
// Each step's error ends the merge; what the steps before it applied stays.
[[nodiscard]] Result<Merged> merge_and_apply(const Services& s, const std::optional<Vault>& remote);

// The team keys and teams left after the merge. Without a copy, this computer's, unchanged and
// not stored. With one: per team the later leave time; per team the key with the later `at` (this
// computer's on a tie); a key no later than its team's leave time dropped; every team whose key
// this computer held and lost cleared away (team::clear_team_here); the keys stored in ascending
// team order, and the teams left. Errors are returned; what was done before stays.
[[nodiscard]] Result<TeamParts> merge_team_keys(const Services& s, const std::optional<Vault>& remote);

// The run at the top. Any thread; runs of one engine take turns.
[[nodiscard]] Result<VaultSynced> vault_sync(const Services& s);

}  // namespace velmio::vault
