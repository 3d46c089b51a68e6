// Accounts, this device's identity, removed-account tombstones and link nonces, and the two
// wholesale resets (forget everything, forget the downloaded mail).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "store/store.h"

namespace velmio::store {

// Adds an account with a new random sync id (32 hex digits). A violated table constraint (the
// same e-mail and IMAP host, the same sync id) is Invalid "This account has already been
// added."; other failures are Db. Returns the record as inserted, without reading it back.
[[nodiscard]] Result<Account> insert_account(const Store& store, std::string_view email, std::string_view display_name,
                                             std::string_view imap_host, std::uint16_t imap_port, Security security,
                                             std::string_view username);
[[nodiscard]] Result<Account> insert_account_with_sync_id(const Store& store, std::string_view email,
                                                          std::string_view display_name, std::string_view imap_host,
                                                          std::uint16_t imap_port, Security security,
                                                          std::string_view username, std::string_view sync_id);
// Writes every editable column; email, sync_id and created_at never change. Unknown id: no-op.
[[nodiscard]] Result<void> save_account(const Store& store, const Account& account);
[[nodiscard]] Result<void> set_smtp(const Store& store, std::int64_t account_id, std::string_view host,
                                    std::uint16_t port, SmtpSecurity security);
// The edits of a stored account. Each writes only its own columns plus settings_updated_at (all
// taken from `a`, found by a.id) in one statement, so two edits of one account that overlap both
// survive. NotFound "account" when the account is gone; Db otherwise.
//   set_connection: imap_host, imap_port, security, username.
//   set_account_settings: display_name, signature, smtp_host, smtp_port, smtp_security.
//   set_signed_in: auth, imap_host, imap_port, security, username, smtp_host, smtp_port,
//   smtp_security (an account turned into a provider sign-in account).
[[nodiscard]] Result<void> set_connection(const Store& store, const Account& a);
[[nodiscard]] Result<void> set_account_settings(const Store& store, const Account& a);
[[nodiscard]] Result<void> set_signed_in(const Store& store, const Account& a);
// Writes prefs_json and settings_updated_at; the stored team_shared and team_id are read again
// and kept, inside the same transaction, so a team change made meanwhile is not undone.
// NotFound "account" when the account is gone; Db otherwise.
[[nodiscard]] Result<void> set_prefs(const Store& store, std::int64_t account_id, AccountPrefs prefs,
                                     std::int64_t settings_updated_at);
// A sync id another account has already fails with Db (unique index).
[[nodiscard]] Result<void> set_sync_id(const Store& store, std::int64_t account_id, std::string_view sync_id);
// NotFound "account" when there is no such account (reader).
[[nodiscard]] Result<Account> account(const Store& store, std::int64_t account_id);
// Every account in the chosen order ("inbox_order" first, the rest by id) (reader).
[[nodiscard]] Result<std::vector<Account>> list_accounts(const Store& store);
// Every account's address, then its aliases, in account order, lower-cased in full (any
// Unicode letter); duplicates kept (reader).
[[nodiscard]] Result<std::vector<std::string>> own_addresses(const Store& store);
// Whether the address is some mail account's own address, ASCII case ignored; aliases do not
// count.
[[nodiscard]] Result<bool> is_own_address(const Store& store, std::string_view address);
// Whether an account has exactly this e-mail and IMAP host (case matters).
[[nodiscard]] Result<bool> account_exists(const Store& store, std::string_view email, std::string_view imap_host);
// Deletes the account; its folders, mail, drafts and per-account rows go by the cascades.
[[nodiscard]] Result<void> delete_account(const Store& store, std::int64_t account_id);

// None when this device is not linked (reader).
[[nodiscard]] Result<std::optional<Identity>> identity(const Store& store);
// Writes the one identity row with vault_version 0, replacing any row.
[[nodiscard]] Result<void> save_identity(const Store& store, std::string_view email, std::int64_t device_id,
                                         std::string_view device_name, std::string_view state);
[[nodiscard]] Result<void> set_identity_state(const Store& store, std::string_view state);
// Deletes the identity row, then every link nonce.
[[nodiscard]] Result<void> clear_identity(const Store& store);
// The applied vault version; 0 without an identity row.
[[nodiscard]] Result<std::int64_t> vault_version(const Store& store);
// Raises the applied vault version; never lowers it.
[[nodiscard]] Result<void> set_vault_version(const Store& store, std::int64_t version);
// Removed accounts: sync id -> removal time, in byte order of the sync id.
[[nodiscard]] Result<std::map<std::string, std::int64_t>> tombstones(const Store& store);
// Records a removal now; an existing record keeps its first time.
[[nodiscard]] Result<void> add_tombstone(const Store& store, std::string_view sync_id);
// The link nonce this computer handed to a waiting device, by the waiting device's id.
[[nodiscard]] Result<std::optional<std::string>> link_nonce(const Store& store, std::int64_t device_id);
[[nodiscard]] Result<void> save_link_nonce(const Store& store, std::int64_t device_id, std::string_view nonce);
[[nodiscard]] Result<void> delete_link_nonce(const Store& store, std::int64_t device_id);
// Returns this copy to an empty state in one transaction (accounts and their mail, identity,
// settings, caches, spam data, calendars, team tables); tags, sequences, people, OpenPGP keys,
// AI requests and the repair log stay. All or nothing.
[[nodiscard]] Result<void> wipe_identity_and_mail(const Store& store);
// Forgets all downloaded mail and AI summaries and resets every folder's download state, in
// one transaction, so a failure never leaves a folder's last uid high with its mail gone.
[[nodiscard]] Result<void> clear_saved_mail(const Store& store);

}  // namespace velmio::store
