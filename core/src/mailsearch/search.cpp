#include "mailsearch/search.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "classify/derived.h"
#include "imap/connection.h"
#include "openpgp/keys.h"
#include "pgp/pgp.h"
#include "providers/providers.h"
#include "search/server_query.h"
#include "services/mail_access.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/bodies.h"
#include "store/flags.h"
#include "store/folders.h"
#include "store/insert.h"
#include "store/search.h"
#include "store/settings.h"
#include "sync/limits.h"
#include "sync/sync.h"

namespace velmio::mailsearch {

namespace {

// A search without a page size lists this many conversations.
constexpr std::int64_t kDefaultPage = 300;

// The folders a server search looks in: the named role only; else every folder but drafts, and
// trash and junk only when the search asks for the bin too.
bool searched(const Folder& folder, const SearchFilters& filters) {
  if (filters.folder) return folder.role == *filters.folder;
  if (folder.role == "drafts") return false;
  if (folder.role == "junk" || folder.role == "trash") return filters.include_bin;
  return true;
}

CoreError out_of_time() { return CoreError::network("Searching mail timed out"); }

}  // namespace

Result<Json> search_mail(const Store& store, const SearchFilters& filters, std::span<const std::int64_t> extra_ids,
                         std::optional<std::int64_t> most) {
  auto mode = store::effective_setting(store, "conversations");
  if (!mode) return fail(mode.error());
  const std::int64_t limit = most ? std::max<std::int64_t>(*most, 1) : kDefaultPage;
  auto found = store::search_threads(store, filters, extra_ids, limit, *mode == "on");
  if (!found) return fail(found.error());
  Json threads = Json::array();
  for (const auto& t : found->threads) threads.push_back(to_json(t));
  // A generic object: its keys come out in byte order, "filters", "in_bin", "threads".
  Json out = Json::object();
  out["filters"] = to_json(filters);
  out["in_bin"] = found->in_bin;
  out["threads"] = std::move(threads);
  return out;
}

Result<std::vector<std::int64_t>> search_folder(ImapConnection& conn, const Store& store, const sync::Limits& limits,
                                                const pgp::Ring& ring, const Account& account, const Folder& folder,
                                                const imap::SearchCriteria& criteria) {
  auto status = conn.open_folder(folder.path);
  if (!status) return fail(status.error());
  auto stored_validity = store::folder_uid_validity(store, folder.id);
  if (!stored_validity) return fail(stored_validity.error());
  // Stored UIDs name other messages once the server's UIDVALIDITY is not the one they came with.
  if (*stored_validity && status->uid_validity != *stored_validity) return std::vector<std::int64_t>{};

  auto uids = conn.search_uids(criteria);
  if (!uids) return fail(uids.error());
  if (uids->empty()) return std::vector<std::int64_t>{};
  std::sort(uids->begin(), uids->end(), std::greater<>());
  if (uids->size() > kServerHitsPerFolder) uids->resize(kServerHitsPerFolder);

  auto missing = store::uids_not_saved(store, folder.id, *uids);
  if (!missing) return fail(missing.error());
  if (!missing->empty()) {
    auto headers = conn.headers_for_uids(*missing);
    if (!headers) return fail(headers.error());
    std::vector<IncomingMessage> rows;
    rows.reserve(headers->size());
    for (const auto& h : *headers) rows.push_back(sync::to_incoming(h, providers::authserv_ids(account.imap_host)));
    // Found mail is old mail: no new-mail handling, no alerts, no rules.
    if (auto r = store::insert_found_messages(store, folder.account_id, folder.id, rows); !r) return fail(r.error());
  }

  auto wanting = store::uids_wanting_body(store, folder.id, *uids, limits.max_body_bytes);
  if (!wanting) return fail(wanting.error());
  if (wanting->size() > kServerBodiesPerFolder) wanting->resize(kServerBodiesPerFolder);
  if (!wanting->empty()) {
    auto way_out = store::uids_wanting_way_out(store, folder.id, *wanting);
    if (!way_out) return fail(way_out.error());
    auto bodies = conn.bodies(*wanting);
    if (!bodies) return fail(bodies.error());
    for (const auto& raw : *bodies) {
      Body body = pgp::read_body(raw.bytes, &ring);
      const BodyDerived derived = derived::of_body(body, store::way_out_sender(*way_out, raw.uid));
      if (auto r = store::save_body_by_uid(store, folder.id, raw.uid, body, derived); !r) return fail(r.error());
    }
  }
  return store::message_ids_for_uids(store, folder.id, *uids);
}

Result<std::vector<std::int64_t>> search_one_server(const Services& s, const Account& account,
                                                    const imap::SearchCriteria& criteria, const SearchFilters& filters,
                                                    net::Clock::time_point deadline) {
  auto conn = s.mail.connect(account.id);
  if (!conn) return fail(conn.error());
  if (net::Clock::now() >= deadline) return fail(out_of_time());
  conn->end_by(deadline);
  auto folders = store::list_folders(s.store, account.id);
  if (!folders) return fail(folders.error());
  const pgp::Ring ring = openpgp::pgp_ring(s.store, s.secrets, account.id);
  std::vector<std::int64_t> ids;
  for (const auto& folder : *folders) {
    if (!searched(folder, filters)) continue;
    // A folder that fails gives nothing; the others still count.
    if (auto found = search_folder(*conn, s.store, s.limits, ring, account, folder, criteria)) {
      ids.insert(ids.end(), found->begin(), found->end());
    }
    // Past the budget the server is not waited for any longer, not even for LOGOUT: dropping the
    // connection is the end of it. What was stored stays stored.
    if (net::Clock::now() >= deadline) return fail(out_of_time());
  }
  std::move(*conn).logout();
  return ids;
}

Result<Json> search_servers(const Services& s, const SearchFilters& filters) {
  auto accounts = store::list_accounts(s.store);
  if (!accounts) return fail(accounts.error());
  if (filters.account) {
    std::erase_if(*accounts, [&](const Account& a) { return a.id != *filters.account; });
  }
  const auto criteria = search::server_query(filters);
  std::vector<std::int64_t> found;
  Json unreached = Json::array();
  if (criteria && !accounts->empty()) {
    const auto budget = s.outside.stand_ins().server_search_budget;
    const auto deadline = net::Clock::now() + (budget.count() > 0 ? budget : kServerSearchBudget);
    std::vector<std::optional<Result<std::vector<std::int64_t>>>> results(accounts->size());
    {
      // Every account at once, each on its own connection; all joined before the answer, and
      // every step of theirs ends by the deadline, so none outlives this command.
      std::vector<std::jthread> workers;
      workers.reserve(accounts->size());
      for (std::size_t i = 0; i < accounts->size(); ++i) {
        workers.emplace_back([&, i] {
          auto r = search_one_server(s, (*accounts)[i], *criteria, filters, deadline);
          if (r && net::Clock::now() > deadline) r = fail(out_of_time());
          results[i] = std::move(r);
        });
      }
    }
    for (std::size_t i = 0; i < accounts->size(); ++i) {
      const auto& r = results[i];
      if (r && *r) {
        found.insert(found.end(), (*r)->begin(), (*r)->end());
      } else {
        unreached.push_back((*accounts)[i].email);
      }
    }
  }
  auto out = search_mail(s.store, filters, found, std::nullopt);
  if (!out) return fail(out.error());
  (*out)["extra_ids"] = found;
  (*out)["unreached"] = std::move(unreached);
  return out;
}

}  // namespace velmio::mailsearch
