// New mail, body download and the quick look at the inbox.
#include "sync/sync.h"

#include <algorithm>

#include "classify/alerts.h"
#include "classify/derived.h"
#include "classify/purchases.h"
#include "parse/parse.h"
#include "classify/signals.h"
#include "store/bodies.h"
#include "store/folders.h"
#include "store/insert.h"
#include "store/messages.h"

namespace velmio::sync {

std::int64_t now() { return std::max<std::int64_t>(store::now_seconds(), 0); }

namespace {

std::string from_address(const ParsedHeaders& h) { return h.from ? h.from->address : std::string(); }

IncomingMessage row_from(const RemoteHeader& header, ParsedHeaders parsed) {
  IncomingMessage m;
  m.signals = spam::read_signals(header.header, from_address(parsed));
  m.purchase = purchases::is_purchase(parsed.subject, from_address(parsed));
  m.headers = std::move(parsed);
  m.internal_date = header.internal_date;
  m.uid = header.uid;
  m.size = header.size;
  m.is_draft = header.draft;
  m.seen = header.seen;
  m.flagged = header.flagged;
  return m;
}

// Whether a saved inbox message is announced: unread, and dated within the limit (or undated).
bool worth_announcing(const RemoteHeader& header, const ParsedHeaders& parsed, std::int64_t at,
                       std::int64_t announce_within_secs) {
  if (header.seen) return false;
  return !parsed.date || *parsed.date >= at - announce_within_secs;
}

}  // namespace

IncomingMessage to_incoming(const RemoteHeader& header) { return row_from(header, parse::parse_headers(header.header)); }

Result<void> save_new_mail(ImapConnection& conn, const Store& store, std::int64_t account_id, std::int64_t folder_id,
                           std::string_view role, const std::vector<std::uint32_t>& uids, bool first_look,
                           const Limits& limits, SyncStats& stats) {
  const bool learns_keys = role != "trash" && role != "junk";
  // The new inbox mail actually stored, with its header parsed once for the row, for announcing.
  std::vector<std::pair<RemoteHeader, ParsedHeaders>> kept;
  for (std::size_t start = 0; start < uids.size(); start += limits.header_chunk) {
    std::vector<std::uint32_t> chunk(
        uids.begin() + static_cast<std::ptrdiff_t>(start),
        uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), start + limits.header_chunk)));
    auto headers = conn.headers_for_uids(chunk);
    if (!headers) return fail(headers.error());
    std::vector<IncomingMessage> rows;
    rows.reserve(headers->size());
    for (const auto& h : *headers) rows.push_back(to_incoming(h));
    if (learns_keys)
      for (const auto& h : *headers)
        if (auto learned = pgp::learn_from_header(store, h.header); !learned) return fail(learned.error());
    if (first_look) {
      auto stored = store::insert_first_look(store, account_id, folder_id, rows);
      if (!stored) return fail(stored.error());
      stats.new_messages += *stored;
      continue;
    }
    auto stored = store::insert_new_mail(store, account_id, folder_id, rows);
    if (!stored) return fail(stored.error());
    stats.new_messages += stored->size();
    if (role != "inbox") continue;
    const std::set<std::uint32_t> fresh(stored->begin(), stored->end());
    for (std::size_t i = 0; i < headers->size(); ++i)
      if (fresh.contains((*headers)[i].uid)) kept.emplace_back(std::move((*headers)[i]), std::move(rows[i].headers));
  }

  const std::int64_t at = now();
  for (const auto& [h, parsed] : kept) {
    if (!worth_announcing(h, parsed, at, limits.announce_within_secs)) continue;
    auto key = store::key_and_thread(store, folder_id, h.uid);
    if (!key) return fail(key.error());
    NewMail mail;
    mail.thread_id = key->second;
    mail.message_key = key->first;
    if (parsed.from) mail.from = *parsed.from;
    mail.subject = parsed.subject;
    mail.message_id = parsed.message_id;
    mail.account_id = account_id;
    mail.from_person = alerts::looks_like_a_person(h.header, mail.from.address);
    stats.new_mail.push_back(std::move(mail));
  }
  return {};
}

namespace {

[[nodiscard]] Result<void> save_bodies(const Store& store, std::int64_t folder_id, const std::vector<RemoteBody>& got,
                                       const pgp::Ring* ring, SyncStats& stats) {
  // One transaction per batch: a batch holds at most ten bodies, so little is fetched again
  // after a crash, and the store writes its pages once per batch instead of once per body.
  std::vector<std::uint32_t> uids;
  uids.reserve(got.size());
  for (const auto& b : got) uids.push_back(b.uid);
  auto want_way_out = store::uids_wanting_way_out(store, folder_id, uids);
  if (!want_way_out) return fail(want_way_out.error());
  std::vector<FetchedBody> bodies;
  bodies.reserve(got.size());
  for (const auto& b : got) {
    Body body = pgp::read_body(b.bytes, ring);
    BodyDerived derived = derived::of_body(body, want_way_out->contains(b.uid));
    bodies.push_back({b.uid, std::move(body), std::move(derived)});
  }
  if (auto saved = store::save_bodies_by_uid(store, folder_id, bodies); !saved) return fail(saved.error());
  stats.bodies_fetched += got.size();
  return {};
}

}  // namespace

Result<bool> fetch_bodies(ImapConnection& conn, const Store& store, std::int64_t folder_id,
                          std::vector<WantedBody> wanted, std::optional<std::chrono::steady_clock::time_point> deadline,
                          const Limits& limits, const pgp::Ring* ring, SyncStats& stats) {
  std::vector<std::uint32_t> batch;  // UIDs; those left from a lone retry stay for the next round
  std::size_t next = 0;
  for (;;) {
    // Only items moved in during this filling count towards the bytes, and the one that
    // crosses the limit still goes in, so a single large body is fetched as a batch of one.
    std::uint64_t bytes = 0;
    while (batch.size() < limits.batch_messages && bytes < limits.batch_bytes && next < wanted.size()) {
      batch.push_back(wanted[next].first);
      bytes += wanted[next].second;
      ++next;
    }
    if (batch.empty()) return true;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      stats.more_to_download = true;
      return true;
    }
    auto got = conn.bodies(batch);
    if (!got) return fail(got.error());
    if (!got->empty()) {
      if (auto saved = save_bodies(store, folder_id, *got, ring, stats); !saved) return fail(saved.error());
      std::set<std::uint32_t> returned;
      for (const auto& b : *got) returned.insert(b.uid);
      std::vector<std::uint32_t> missing;
      for (auto uid : batch)
        if (!returned.contains(uid)) missing.push_back(uid);
      if (!missing.empty())
        if (auto noted = store::note_body_tries(store, folder_id, missing); !noted) return fail(noted.error());
      batch.clear();
      continue;
    }
    // Some servers refuse a whole batch over one message they cannot deliver: try the first alone.
    const std::uint32_t first = batch.front();
    auto alone = conn.bodies({first});
    if (!alone) return fail(alone.error());
    if (alone->empty()) {
      const std::uint32_t tried[] = {first};
      if (auto noted = store::note_body_tries(store, folder_id, tried); !noted) return fail(noted.error());
      return false;
    }
    if (auto saved = save_bodies(store, folder_id, *alone, ring, stats); !saved) return fail(saved.error());
    batch.erase(batch.begin());
  }
}

Result<SyncStats> look_for_new_mail(ImapConnection& conn, const Store& store, std::int64_t account_id,
                                    const store::StoredFolder& inbox, const Limits& limits, const pgp::Ring* ring) {
  SyncStats stats;
  auto status = conn.open_folder(inbox.path);
  if (!status) return fail(status.error());
  auto state = store::folder_state(store, inbox.id);
  if (!state) return fail(state.error());
  // A changed UIDVALIDITY is the folder pass's to handle: it starts the folder over.
  if (!state->uid_validity || !status->uid_validity || *state->uid_validity != *status->uid_validity) return stats;
  const std::uint64_t after = static_cast<std::uint64_t>(state->last_uid) + 1;
  if (status->uid_next && *status->uid_next <= after) return stats;

  auto found = conn.search_uids(imap::SearchCriteria::uids_from(static_cast<std::uint32_t>(after)));
  if (!found) return fail(found.error());
  // "UID n:*" is answered with the highest UID even when nothing is above n - 1.
  std::vector<std::uint32_t> uids;
  for (auto uid : *found)
    if (uid > state->last_uid) uids.push_back(uid);
  std::sort(uids.begin(), uids.end());
  if (auto saved = save_new_mail(conn, store, account_id, inbox.id, "inbox", uids, false, limits, stats); !saved)
    return fail(saved.error());

  const auto body_deadline = std::chrono::steady_clock::now() + limits.quick_look_body_time;
  const auto since = now() - static_cast<std::int64_t>(limits.body_days) * 86'400;
  const auto count = static_cast<std::int64_t>(std::min<std::uint64_t>(limits.inbox_bodies, uids.size()));
  auto wanted = store::bodies_wanted(store, inbox.id, since, limits.max_body_bytes, count);
  if (!wanted) return fail(wanted.error());
  auto fetched = fetch_bodies(conn, store, inbox.id, std::move(*wanted), body_deadline, limits, ring, stats);
  if (!fetched) return fail(fetched.error());
  return stats;
}

}  // namespace velmio::sync
