// The vault document: one JSON document per service account that carries between the person's
// computers every personal mail account with its secret, the accounts removed, the settings that
// follow the user, the team keys, the teams left and the inboxes moved into a team. A computer
// seals it under the vault key, which the account server never sees; the server keeps the sealed
// text and a version number (VaultReply).
//
// Every version of the program on every computer reads what the others wrote, so the form is
// fixed. The writer puts all eleven members of Vault (and all fourteen of VaultEntry) in the
// order below as compact JSON; every map comes in ascending key order, the team ids of
// "teams_left" (decimal texts) in numeric order, so "9" comes before "10". The reader follows
// model/read.h: members in any order, the array form (values in member order, trailing defaulted
// ones left out), unknown members skipped; a member given twice, a missing required member or a
// value of the wrong kind refuses the document. A map naming one key twice (for "teams_left": one
// team id twice) is refused too: which copy counts must not depend on the parser.
//
//   Vault          when missing         VaultEntry            when missing
//   version        refused              email                 refused
//   entries        refused              display_name          refused
//   removed        refused              imap_host             refused
//   settings       {}                   imap_port             refused
//   settings_at    0                    security              refused
//   team_keys      []                   username              refused
//   teams_left     {}                   secret                refused
//   team_key       null                 smtp_host             ""
//   team_key_at    0                    smtp_port             0
//   team_left      0                    smtp_security         "tls"
//   team_moved     {}                   signature             ""
//                                       settings_updated_at   0
//                                       prefs                 AccountPrefs defaults
//                                       auth                  "password"
//
// "team_key", "team_key_at" and "team_left" are the older layout, which held a single team: the
// program writes them from the lists (OlderTeamFields::from) and folds them back into the lists
// when reading (Vault::team_parts); its own logic works on the lists only.
//
// An entry's secret is the account's password or refresh token, exactly as its secret-store entry
// holds it; it is never printed and only the stored (sealed) form carries it. Everything here is
// pure and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_text.h"
#include "model/model.h"
#include "model/read.h"
#include "settings/follow.h"
#include "team/keys.h"
#include "team/inboxes.h"
#include "team/records.h"

namespace velmio::vault {

using team::TeamKey;
using team::TeamMoved;
using team::TeamsLeft;

// One personal mail account; the entry's key in Vault::entries is the account's sync id.
struct VaultEntry {
  std::string email;
  std::string display_name;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  Security security;
  std::string username;
  SecretText secret;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  SmtpSecurity smtp_security;
  std::string signature;
  std::int64_t settings_updated_at = 0;  // the merge's clock for this account
  AccountPrefs prefs;
  std::string auth = "password";

  // The entry of a local account, with its secret.
  static VaultEntry of(const Account& account, SecretText secret);
  // A copy of `account` with everything the entry carries but its secret; id, sync id and e-mail
  // stay the account's (even when the entry's e-mail differs in letter case).
  Account applied_to(const Account& account) const;

  bool operator==(const VaultEntry&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const VaultEntry& e) {
    return os << "VaultEntry(email=" << e.email << ", imap_host=" << e.imap_host << ", secret=***, settings_updated_at="
              << e.settings_updated_at << ")";
  }
};

// The team keys and the teams left, as the program's logic holds them.
struct TeamParts {
  std::vector<TeamKey> keys;
  TeamsLeft left;
  bool operator==(const TeamParts&) const = default;
};

struct Vault {
  std::int64_t version = 0;  // the server version this document was written for
  std::map<std::string, VaultEntry> entries;
  std::map<std::string, std::int64_t> removed;  // sync id -> Unix seconds of the removal
  SettingsSet settings;
  std::int64_t settings_at = 0;
  std::vector<TeamKey> team_keys;
  TeamsLeft teams_left;
  std::optional<TeamKey> team_key;
  std::int64_t team_key_at = 0;
  std::int64_t team_left = 0;
  TeamMoved team_moved;

  // The team lists with the older single-team fields folded in: a `team_key` whose team the list
  // lacks is added at the later of its own time and `team_key_at`; a non-zero `team_left` that the
  // list lacks is left at `team_key_at`. A team the lists name keeps what they say.
  TeamParts team_parts() const;

  bool operator==(const Vault&) const = default;
};

// The older single-team members, as written from the lists.
struct OlderTeamFields {
  std::optional<TeamKey> team_key;  // the first key of the list
  std::int64_t team_key_at = 0;     // the latest key time or left time; 0 for none
  std::int64_t team_left = 0;       // the team left last (the larger id on a tie); 0 for none

  static OlderTeamFields from(const std::vector<TeamKey>& keys, const TeamsLeft& left);
  bool operator==(const OlderTeamFields&) const = default;
};

// What the account server answers for the vault; both members required.
struct VaultReply {
  std::int64_t version = 0;
  std::string blob;  // the sealed document
  bool operator==(const VaultReply&) const = default;
};

const std::array<rd::Field<VaultEntry>, 14>& record_fields(VaultEntry*);
const std::array<rd::Field<Vault>, 11>& record_fields(Vault*);
const std::array<rd::Field<VaultReply>, 2>& record_fields(VaultReply*);

// The document's compact JSON; none when a text in it is not UTF-8. Never replaces a byte.
std::optional<std::string> vault_text(const Vault& vault);
// The document a text holds; none when it is refused.
std::optional<Vault> read_vault_text(std::string_view text);

// Whether two documents hold the same content: the compact JSON of [entries, removed, settings,
// settings_at, [team_keys, teams_left, team_moved]] compared byte for byte. The version and the
// older team members take no part. Documents that cannot be written are never the same.
bool same_vault(const Vault& a, const Vault& b);

}  // namespace velmio::vault
