// Searching the mail: the local search over the store, and the search on the mail servers, which
// asks every account's server the same question at once, stores the newest matches it did not
// hold yet (headers, and a few bodies) as old mail, and answers the local search again with them.
//
// Any thread, several at once. A server search starts one thread per account and joins them all
// before it answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "model/read.h"
#include "net/net.h"
#include "search/search.h"

namespace velmio {

struct Services;
class ImapConnection;
class Store;
namespace imap {
class SearchCriteria;
}  // namespace imap
namespace pgp {
struct Ring;
}  // namespace pgp
namespace sync {
struct Limits;
}  // namespace sync

namespace mailsearch {

// How long one account's part of a server search may take, from its start to its last folder.
// A server that has stopped answering must not keep the user's search waiting: what the other
// accounts found is shown, and this account is named as not reached.
inline constexpr std::chrono::milliseconds kServerSearchBudget{60'000};
// At most this many matches per folder are looked at (the highest UIDs, the newest mail) ...
inline constexpr std::size_t kServerHitsPerFolder = 50;
// ... and at most this many of them have their bodies downloaded.
inline constexpr std::size_t kServerBodiesPerFolder = 25;

// {"filters", "in_bin", "threads"}: the matching conversations (one row per message unless the
// setting "conversations" is exactly "on"), at most `most` raised to 1, or 300 without it.
[[nodiscard]] Result<Json> search_mail(const Store& store, const SearchFilters& filters,
                                       std::span<const std::int64_t> extra_ids, std::optional<std::int64_t> most);

// The local answer plus "extra_ids" (what the servers found, account after account in the user's
// order, folder after folder) and "unreached" (the addresses of the accounts that failed or ran
// past their budget). Filters that give no server criteria, or name an account that does not
// exist, contact no server. Fails only when the accounts or the local search cannot be read.
[[nodiscard]] Result<Json> search_servers(const Services& s, const SearchFilters& filters);

// One account: connects through the engine's connector, searches the chosen folders in the
// store's order and signs out; the local ids of the hits. Every step ends by `deadline`; past it
// the account fails ("Searching mail timed out") and the connection is dropped without LOGOUT.
[[nodiscard]] Result<std::vector<std::int64_t>> search_one_server(const Services& s, const Account& account,
                                                                  const imap::SearchCriteria& criteria,
                                                                  const SearchFilters& filters,
                                                                  net::Clock::time_point deadline);

// One folder over an open connection: EXAMINE, the UIDVALIDITY guard, UID SEARCH, the newest
// kServerHitsPerFolder UIDs, their missing headers stored as found mail (their signals read as
// the account's sync reads them), up to kServerBodiesPerFolder bodies, and the local ids of those
// UIDs.
[[nodiscard]] Result<std::vector<std::int64_t>> search_folder(ImapConnection& conn, const Store& store,
                                                              const sync::Limits& limits, const pgp::Ring& ring,
                                                              const Account& account, const Folder& folder,
                                                              const imap::SearchCriteria& criteria);

}  // namespace mailsearch
}  // namespace velmio
