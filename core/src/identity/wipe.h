// Wiping this copy: what leaves this computer when it leaves the service account (the person
// erases it or signs out, or the account server signs it out), while the computer's own look and
// feel stays.
//
// The full wipe, on a computer in the state "ready" (it holds the person's whole mail setup,
// received through the vault):
//   1. the secret "account-<id>" of every mail account, in list order;
//   2. everything store::wipe_identity_and_mail deletes in one transaction (the identity row, the
//      accounts with their mail, every setting, the caches and feature tables it lists), with the
//      settings of kKeptSettings read first and written back unchanged;
//   3. the drafts' attachment files (the data folder's "drafts");
//   4. the secrets "session", "vault-key", "link-keys", "ai-key", "team-key", "team-keys".
// The partial wipe, in every other state (no row included): the identity row and the link
// nonces (store::clear_identity), then "session", "vault-key", "link-keys"; the mail accounts,
// their mail and secrets and all settings stay.
// No wipe touches "kept-device" or the store's key. A failing step ends the wipe with its error;
// what was deleted before it stays deleted. Afterwards the state is "signed_out".
#pragma once

#include <array>
#include <string_view>

#include "base/error.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::identity {

// The settings of this computer's own appearance and behaviour, which a full wipe keeps.
inline constexpr std::array<std::string_view, 14> kKeptSettings{
    "theme",         "layout",       "density",       "dock_badge",    "auto_update",
    "reading_size",  "ai_on_device", "show_in_dock",  "preview_lines", "list_pictures",
    "delete_effect", "open_at_login", "update_channel", "show_in_menu_bar"};

// The secrets a full wipe deletes after the accounts' own, in this order; a partial wipe deletes
// the first three.
inline constexpr std::array<std::string_view, 6> kWipedSecrets{"session", "vault-key", "link-keys",
                                                               "ai-key",  "team-key",  "team-keys"};

// The full or partial wipe above, by the identity row's state (its read failing is returned).
// Wipes of this process run one at a time: two that overlapped could each read the settings to
// keep while the other had deleted them, and the kept look and feel would be lost.
[[nodiscard]] Result<void> wipe_this_copy(const Services& s);

// The wipe after the account server signed this computer out: notes whether the row was
// "ready", wipes this copy, and then, only when it was, forgets the kept devices of the row's
// e-mail. Each step's failure is returned.
[[nodiscard]] Result<void> wipe_local(const Services& s);

}  // namespace velmio::identity
