#include "vault/document.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/decimal.h"

namespace velmio::vault {
namespace {

using rd::Presence;

// A field the generic table cannot describe: read and written (stored form only) by the given
// functions. The front-end form never carries the vault, so `write` stays empty.
template <class R>
rd::Field<R> own_field(std::string_view key, Presence presence, bool (*read)(rd::In, R&),
                       bool (*write_stored)(const R&, OrderedJson&)) {
  rd::Field<R> f{key, presence, read};
  f.write_stored = write_stored;
  return f;
}

// Reads an object whose keys are data, key by key through `read_one(key, value, out)`. An object
// that repeats a key is refused, and so is one whose keys name one thing twice (`read_one` says
// so by returning false).
template <class M, class ReadOne>
bool read_map(rd::In in, M& out, ReadOne read_one) {
  if (!in->is_object() || in.repeats_a_key()) return false;
  M map;
  for (auto it = in->begin(); it != in->end(); ++it) {
    if (!read_one(it.key(), in.at(it.value()), map)) return false;
  }
  out = std::move(map);
  return true;
}

bool read_entries(rd::In in, std::map<std::string, VaultEntry>& out) {
  return read_map(in, out, [](const std::string& key, rd::In value, auto& map) {
    VaultEntry entry;
    if (!rd::read_record(value, entry)) return false;
    return map.emplace(key, std::move(entry)).second;
  });
}

bool read_times(rd::In in, std::map<std::string, std::int64_t>& out) {
  return read_map(in, out, [](const std::string& key, rd::In value, auto& map) {
    std::int64_t at = 0;
    return rd::read_value(value, at) && map.emplace(key, at).second;
  });
}

bool read_settings(rd::In in, SettingsSet& out) {
  return read_map(in, out, [](const std::string& key, rd::In value, auto& map) {
    std::string text;
    return rd::read_value(value, text) && map.emplace(key, std::move(text)).second;
  });
}

// Team ids as decimal keys ("-" allowed, "+" not); "9" and "09" name one team, so a document
// holding both is refused.
bool read_teams_left(rd::In in, TeamsLeft& out) {
  return read_map(in, out, [](const std::string& key, rd::In value, auto& map) {
    const auto team = decimal::parse_signed(key, decimal::Plus::Refused);
    std::int64_t at = 0;
    return team && rd::read_value(value, at) && map.emplace(*team, at).second;
  });
}

// Numeric order: the map's.
OrderedJson teams_left_json(const TeamsLeft& left) {
  OrderedJson object = OrderedJson::object();
  for (const auto& [team, at] : left) object[std::to_string(team)] = at;
  return object;
}

template <auto Member>
bool write_member(const decltype(rd::record_of(Member))& r, OrderedJson& slot) {
  rd::write_value(rd::Out<OrderedJson>{slot}, r.*Member);
  return true;
}

// The stored form of the parts `same_vault` compares.
std::optional<std::string> content_text(const Vault& v) {
  OrderedJson teams = OrderedJson::array({rd::write<OrderedJson>(v.team_keys), teams_left_json(v.teams_left),
                                          rd::write<OrderedJson>(v.team_moved)});
  OrderedJson content = OrderedJson::array({rd::write<OrderedJson>(v.entries), rd::write<OrderedJson>(v.removed),
                                            rd::write<OrderedJson>(v.settings), v.settings_at, std::move(teams)});
  return team::exact_json(content);
}

}  // namespace

const std::array<rd::Field<VaultEntry>, 14>& record_fields(VaultEntry*) {
  static const std::array f{
      rd::field<&VaultEntry::email>("email", Presence::Required),
      rd::field<&VaultEntry::display_name>("display_name", Presence::Required),
      rd::field<&VaultEntry::imap_host>("imap_host", Presence::Required),
      rd::field<&VaultEntry::imap_port>("imap_port", Presence::Required),
      rd::field<&VaultEntry::security>("security", Presence::Required),
      rd::field<&VaultEntry::username>("username", Presence::Required),
      // Only the sealed form holds the secret.
      own_field<VaultEntry>(
          "secret", Presence::Required, [](rd::In in, VaultEntry& e) { return rd::read_value(in, e.secret); },
          [](const VaultEntry& e, OrderedJson& slot) {
            slot = e.secret.reveal();
            return true;
          }),
      rd::field<&VaultEntry::smtp_host>("smtp_host", Presence::Defaulted),
      rd::field<&VaultEntry::smtp_port>("smtp_port", Presence::Defaulted),
      rd::field<&VaultEntry::smtp_security>("smtp_security", Presence::Defaulted),
      rd::field<&VaultEntry::signature>("signature", Presence::Defaulted),
      rd::field<&VaultEntry::settings_updated_at>("settings_updated_at", Presence::Defaulted),
      rd::field<&VaultEntry::prefs>("prefs", Presence::Defaulted),
      rd::field<&VaultEntry::auth>("auth", Presence::Defaulted),
  };
  return f;
}

const std::array<rd::Field<Vault>, 11>& record_fields(Vault*) {
  static const std::array f{
      rd::field<&Vault::version>("version", Presence::Required),
      own_field<Vault>(
          "entries", Presence::Required, [](rd::In in, Vault& v) { return read_entries(in, v.entries); },
          write_member<&Vault::entries>),
      own_field<Vault>(
          "removed", Presence::Required, [](rd::In in, Vault& v) { return read_times(in, v.removed); },
          write_member<&Vault::removed>),
      own_field<Vault>(
          "settings", Presence::Defaulted, [](rd::In in, Vault& v) { return read_settings(in, v.settings); },
          write_member<&Vault::settings>),
      rd::field<&Vault::settings_at>("settings_at", Presence::Defaulted),
      rd::field<&Vault::team_keys>("team_keys", Presence::Defaulted),
      own_field<Vault>(
          "teams_left", Presence::Defaulted, [](rd::In in, Vault& v) { return read_teams_left(in, v.teams_left); },
          [](const Vault& v, OrderedJson& slot) {
            slot = teams_left_json(v.teams_left);
            return true;
          }),
      rd::field<&Vault::team_key>("team_key", Presence::OptionalDefaulted),
      rd::field<&Vault::team_key_at>("team_key_at", Presence::Defaulted),
      rd::field<&Vault::team_left>("team_left", Presence::Defaulted),
      own_field<Vault>(
          "team_moved", Presence::Defaulted, [](rd::In in, Vault& v) { return read_times(in, v.team_moved); },
          write_member<&Vault::team_moved>),
  };
  return f;
}

const std::array<rd::Field<VaultReply>, 2>& record_fields(VaultReply*) {
  static const std::array f{
      rd::field<&VaultReply::version>("version", Presence::Required),
      rd::field<&VaultReply::blob>("blob", Presence::Required),
  };
  return f;
}

VaultEntry VaultEntry::of(const Account& a, SecretText secret) {
  return VaultEntry{a.email,         a.display_name, a.imap_host, a.imap_port,  a.security,
                    a.username,      std::move(secret), a.smtp_host, a.smtp_port, a.smtp_security,
                    a.signature,     a.settings_updated_at, a.prefs, a.auth};
}

Account VaultEntry::applied_to(const Account& account) const {
  Account out = account;
  out.display_name = display_name;
  out.imap_host = imap_host;
  out.imap_port = imap_port;
  out.security = security;
  out.username = username;
  out.smtp_host = smtp_host;
  out.smtp_port = smtp_port;
  out.smtp_security = smtp_security;
  out.signature = signature;
  out.settings_updated_at = settings_updated_at;
  out.prefs = prefs;
  out.auth = auth;
  return out;
}

TeamParts Vault::team_parts() const {
  TeamParts parts{team_keys, teams_left};
  if (team_key && std::none_of(parts.keys.begin(), parts.keys.end(),
                               [&](const TeamKey& k) { return k.team_id == team_key->team_id; })) {
    parts.keys.push_back(TeamKey{team_key->team_id, team_key->key, std::max(team_key->at, team_key_at)});
  }
  // A team the list already names keeps its listed time. This program writes team_key_at as the
  // latest of every key and leave time, so raising a listed leave to it would date the leave at
  // or after a key received on rejoining, and the merge would then drop that key everywhere.
  if (team_left != 0) parts.left.emplace(team_left, team_key_at);
  return parts;
}

OlderTeamFields OlderTeamFields::from(const std::vector<TeamKey>& keys, const TeamsLeft& left) {
  OlderTeamFields out;
  if (!keys.empty()) out.team_key = keys.front();
  bool any = false;
  std::int64_t latest = 0;
  auto take = [&](std::int64_t at) {
    latest = any ? std::max(latest, at) : at;
    any = true;
  };
  for (const TeamKey& k : keys) take(k.at);
  for (const auto& [team, at] : left) take(at);
  out.team_key_at = latest;
  // The map runs in ascending team order, so ">=" leaves the larger id on a tie.
  bool first = true;
  std::int64_t left_at = 0;
  for (const auto& [team, at] : left) {
    if (first || at >= left_at) {
      out.team_left = team;
      left_at = at;
      first = false;
    }
  }
  return out;
}

std::optional<std::string> vault_text(const Vault& vault) { return team::exact_json(rd::write<OrderedJson>(vault)); }

std::optional<Vault> read_vault_text(std::string_view text) { return rd::from_text<Vault>(text); }

bool same_vault(const Vault& a, const Vault& b) {
  auto left = content_text(a);
  auto right = content_text(b);
  if (!left || !right) return false;
  // Both texts hold the accounts' passwords.
  const WipeOnExit wipe_left(*left);
  const WipeOnExit wipe_right(*right);
  return *left == *right;
}

}  // namespace velmio::vault
