/*
 * Takes this computer out of the account while keeping it and the server in step. Erasing and
 * signing out ask the server first and wipe afterwards, so a failed request can be tried again;
 * signing out also writes its kept record before the request and takes it back when the request
 * fails. Deleting is different: once the server has agreed there is no way back, so a failure in
 * the local clearing is reported but the computer still ends signed out.
 */
#include "joining/leaving.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "crypto/crypto.h"
#include "identity/account_server.h"
#include "identity/identity.h"
#include "identity/kept.h"
#include "identity/link_keys.h"
#include "identity/wipe.h"
#include "joining/commands.h"
#include "secrets/secrets.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/team.h"
#include "team/inboxes.h"
#include "team/keys.h"
#include "team/records.h"
#include "vault/sync.h"

namespace velmio::joining {

const std::array<rd::Field<CodeArg>, 1>& record_fields(CodeArg*) {
  static const std::array f{rd::field<&CodeArg::code>("code", rd::Presence::Required)};
  return f;
}

namespace {

const Json kSignedOutReply{{"state", identity::kSignedOut}};

// Both kind and code must match, so an error of another kind that carries the same code isn't
// taken for the server's answer.
bool is_cloud(const CoreError& e, std::string_view code) {
  return e.kind() == CoreError::Kind::Cloud && e.code() == code;
}

// The identity row when this computer is linked, else the refusal of the account commands.
Result<Identity> ready_row(const Services& s) {
  auto row = store::identity(s.store);
  if (!row) return fail(row.error());
  if (!*row || (*row)->state != identity::kReady)
    return fail(CoreError::invalid("Sign in to your Velmio account first."));
  // Unwraps the Result and the optional, both tested above. The caller gets the row by value, so
  // account_delete can still use its e-mail after the stored row is cleared.
  return std::move(**row);
}

// Steps after the server deleted the account: what belonged to the account leaves this computer.
Result<void> clear_account_here(const Services& s, const std::string& email) {
  // Teams are looked up in two places because either may know one that the other doesn't: a key
  // without a stored team, or a stored team without a key. The second list is read after the first
  // loop, so it shows what that loop left.
  auto keys = team::team_keys(s.secrets, s.store);
  if (!keys) return fail(keys.error());
  for (const team::TeamKey& k : *keys) {
    if (auto cleared = team::clear_team_here(s, k.team_id); !cleared) return cleared;
  }
  auto teams = store::team_infos(s.store);
  if (!teams) return fail(teams.error());
  for (const store::TeamInfo& t : *teams) {
    if (auto cleared = team::clear_team_here(s, t.team_id); !cleared) return cleared;
  }
  auto accounts = store::list_accounts(s.store);
  if (!accounts) return fail(accounts.error());
  for (const Account& a : *accounts) {
    // The person's own accounts lack this mark and are passed over, so they stay on this computer.
    if (!a.prefs.team_shared) continue;
    if (auto removed = team::remove_shared_account(s, a); !removed) return removed;
  }
  if (auto forgot = identity::forget_kept(s.secrets, email); !forgot) return forgot;
  // The row goes before the secrets, so a removal that fails in the loop below leaves a copy that
  // no longer counts as "ready".
  if (auto cleared = store::clear_identity(s.store); !cleared) return cleared;
  for (std::string_view secret : {identity::kSessionSecret, vault::kVaultKeySecret, identity::kLinkKeysSecret,
                                  team::kOlderKeySecret, team::kKeysSecret}) {
    if (auto gone = s.secrets.remove(secret); !gone) return gone;
  }
  return {};
}

}  // namespace

std::string code_without_space(std::string_view typed) {
  std::string out;
  // next_char moves `i` past the character it read, which is why the loop has no step of its own.
  // "12 34 56" becomes "123456"; a hyphen or a letter is kept and left for the server to refuse.
  for (std::size_t i = 0; i < typed.size();) {
    const char32_t c = utf8::next_char(typed, i);
    if (!text::is_white_space(c)) utf8::append(out, c);
  }
  return out;
}

Result<Json> erase_device(const Services& s) {
  auto row = store::identity(s.store);
  if (!row) return fail(row.error());
  if (*row) {
    const std::string path = "/devices/" + std::to_string((*row)->device_id);
    // Asked before the wipe, since the path needs the id from the row and a refusal must leave
    // this computer as it was.
    auto removed = identity::cloud_send(s, "DELETE", path, nullptr);
    if (!removed && !is_cloud(removed.error(), "session_revoked")) return fail(removed.error());
  }
  if (auto wiped = identity::wipe_local(s); !wiped) return fail(wiped.error());
  return kSignedOutReply;
}

Result<Json> sign_out(const Services& s) {
  auto row = store::identity(s.store);
  if (!row) return fail(row.error());
  if (!*row || (*row)->state != identity::kReady) return erase_device(s);
  const Identity me = **row;

  (void)vault::vault_sync(s);
  // The sync's result was dropped, so the state is read again. Without this, a copy the sync has
  // just wiped would go on to save a new kept record.
  auto ready = identity::is_ready(s);
  if (!ready) return fail(ready.error());
  if (!*ready) return kSignedOutReply;

  const std::string pass = crypto::random_hex(32);
  auto vault_key = vault::vault_key(s.secrets);
  if (!vault_key) return fail(vault_key.error());
  auto kept = identity::kept_devices(s.secrets);
  if (!kept) return fail(kept.error());
  // One record for each e-mail: with records for A and B kept and B signing out, the old B goes
  // and the list ends as A and the new B.
  std::erase_if(*kept, [&](const identity::KeptDevice& d) { return d.email == me.email; });
  kept->push_back(identity::KeptDevice{me.email, me.device_id, pass, vault_key->reveal()});
  // Saved before the request, so there is no moment when the server holds the hash and this
  // computer has lost the pass. The server gets the hash only; the pass and the vault key stay in
  // the record.
  if (auto saved = identity::save_kept(s.secrets, *kept); !saved) return fail(saved.error());

  const Json body{{"return_hash", crypto::proof_hash(pass)}};
  auto sent = identity::cloud_send(s, "POST", "/devices/self/sign-out", &body);
  if (sent) {
    if (auto wiped = identity::wipe_this_copy(s); !wiped) return fail(wiped.error());
    return kSignedOutReply;
  }
  if (is_cloud(sent.error(), "session_revoked")) return kSignedOutReply;
  // The server never took the pass: a record it cannot recognise would only be sent in vain.
  if (auto forgot = identity::forget_kept(s.secrets, me.email); !forgot) return fail(forgot.error());
  return fail(sent.error());
}

// Uses the code request of the ordinary sign-in. The address comes from the row and not from the
// caller, so the code goes to the account signed in here.
Result<Json> account_delete_start(const Services& s) {
  auto row = ready_row(s);
  if (!row) return fail(row.error());
  return cmd::auth_start(s, EmailArg{row->email});
}

Result<Json> account_delete(const Services& s, std::string_view typed) {
  auto row = ready_row(s);
  if (!row) return fail(row.error());
  const std::string code = code_without_space(typed);
  if (code.empty()) return fail(CoreError::invalid("Enter the code we emailed you."));
  const Json body{{"code", code}};
  if (auto deleted = identity::cloud_send(s, "DELETE", "/account", &body); !deleted) return fail(deleted.error());
  if (auto cleared = clear_account_here(s, row->email); !cleared) {
    // Signed out whatever failed: a revoked session then finds no "ready" row to wipe fully.
    (void)store::clear_identity(s.store);
    (void)s.secrets.remove(identity::kSessionSecret);
    return fail(cleared.error());
  }
  return Json{{"deleted", true}, {"state", identity::kSignedOut}};
}

}  // namespace velmio::joining
