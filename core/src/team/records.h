// The records of a team that travel sealed under its key, and the key itself as this computer
// holds it: TeamKey (the key list in the secret store), TeamVault with its TeamInbox entries,
// CommentBody and TemplateBody.
//
// Every member's computers write and read these, so their JSON is a format shared across
// computers and versions. Writers put every field, compactly, in the order of the tables below.
// Readers follow model/read.h's strict rules: unknown keys are skipped, a repeated key, a value of
// the wrong JSON kind or out of range (a port above 65535, a security word outside its set)
// refuses the record, and the array form (values in field order, trailing defaulted values left
// out) reads like the object. A refused record is refused whole; what that means is the caller's.
//
// The team key and an inbox's secret are SecretText: never printed, and never part of the
// front-end form of a record; only the stored form (the text that is sealed or kept in the secret
// store) carries them. Everything here is pure and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret_text.h"
#include "model/model.h"
#include "model/read.h"

namespace velmio::team {

// One team's key: {"team_id", "key", "at"}; "at" may be left out (0).
struct TeamKey {
  std::int64_t team_id = 0;
  SecretText key;         // 64 lower-case hex characters: 32 random bytes
  std::int64_t at = 0;    // Unix seconds this computer took the key; orders two keys of one team
  bool operator==(const TeamKey&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const TeamKey& k) {
    return os << "TeamKey(team_id=" << k.team_id << ", key=***, at=" << k.at << ")";
  }
};

// One shared inbox of a team vault, with everything a member's computer needs to reach it. Every
// field is required.
struct TeamInbox {
  std::string email;
  std::string display_name;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  Security security;
  std::string username;
  SecretText secret;  // the password, or the OAuth refresh token
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  SmtpSecurity smtp_security;
  std::string auth = "password";  // the account's sign-in kind
  std::int64_t updated_at = 0;    // Unix seconds this entry was written
  bool operator==(const TeamInbox&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const TeamInbox& i) {
    return os << "TeamInbox(email=" << i.email << ", imap_host=" << i.imap_host << ", secret=***, updated_at="
              << i.updated_at << ")";
  }
};

// A team's shared inboxes, each under the sync id of the account it was shared from; written in
// byte order of the sync ids (the map keeps them so). Both fields are required, and a sync id
// given twice refuses the vault.
struct TeamVault {
  std::int64_t version = 0;
  std::map<std::string, TeamInbox> inboxes;
  bool operator==(const TeamVault&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const TeamVault& v) {
    os << "TeamVault(version=" << v.version << ", inboxes=";
    for (const auto& [sync_id, inbox] : v.inboxes) os << sync_id << ": " << inbox << "; ";
    return os << ")";
  }
};

// A comment on a shared conversation; "mentions" may be left out (none).
struct CommentBody {
  std::string text;
  std::vector<std::int64_t> mentions;  // user ids of the teammates mentioned
  bool operator==(const CommentBody&) const = default;
};

// A shared reply template; both fields are required.
struct TemplateBody {
  std::string name;
  std::string body;
  bool operator==(const TemplateBody&) const = default;
};

const std::array<rd::Field<TeamKey>, 3>& record_fields(TeamKey*);
const std::array<rd::Field<TeamInbox>, 12>& record_fields(TeamInbox*);
const std::array<rd::Field<TeamVault>, 2>& record_fields(TeamVault*);
const std::array<rd::Field<CommentBody>, 2>& record_fields(CommentBody*);
const std::array<rd::Field<TemplateBody>, 2>& record_fields(TemplateBody*);

// The map of a vault's inboxes: an object of records that names no sync id twice.
bool read_value(rd::In in, std::map<std::string, TeamInbox>& out);

// Reads one record, or the key list (a JSON array of TeamKey), from JSON text; none when it is
// refused.
template <class T>
std::optional<T> read_text(std::string_view text) {
  return rd::from_text<T>(text);
}

// The compact stored form; none when the JSON cannot be written (a text that is not UTF-8), which
// the caller reports in its own words. Never replaces a byte: a written record reads back equal.
std::optional<std::string> record_text(const TeamKey& record);
std::optional<std::string> record_text(const std::vector<TeamKey>& keys);
std::optional<std::string> record_text(const TeamInbox& record);
std::optional<std::string> record_text(const TeamVault& record);
std::optional<std::string> record_text(const CommentBody& record);
std::optional<std::string> record_text(const TemplateBody& record);

// Exact compact JSON of any value; none when a text in it is not UTF-8.
std::optional<std::string> exact_json(const OrderedJson& value);

// Opens a record sealed under a team key (the vault label, crypto::vault_open): a malformed key,
// a text that does not open and opened bytes that do not read as the record are all the one
// opening error, "Encrypted data could not be opened. It may be damaged.". For TeamVault,
// CommentBody and TemplateBody.
template <rd::Record T>
[[nodiscard]] Result<T> open_record(std::string_view key_text, std::string_view sealed);

// Seals a record's text under a team key (a fresh nonce each time): JSON that cannot be written
// is `unwritable`, a malformed key the opening error. For TeamVault, CommentBody and TemplateBody.
template <rd::Record T>
[[nodiscard]] Result<std::string> seal_record(std::string_view key_text, const T& record, const CoreError& unwritable);

}  // namespace velmio::team
