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

BodyPlan body_plan(const Limits& limits, std::uint64_t count) {
  BodyPlan plan;
  plan.since = now() - static_cast<std::int64_t>(limits.body_days) * 86'400;
  plan.size_limit = limits.max_body_bytes;
  plan.count = count;
  plan.max_held_bytes = limits.held_bytes;
  return plan;
}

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

// Sizes and dates are asked of the highest new UIDs only, four for every body wanted (at most
// 2,000): about 60 bytes each on the wire, and the newest mail is where the wanted bodies are.
std::size_t planned_uids(std::uint64_t count) { return static_cast<std::size_t>(std::min<std::uint64_t>(count * 4, 2000)); }

// Chooses the messages of `uids` to fetch whole: the body step's first picks among them, newest
// first within its date and size, as far as the count and the byte allowance go. The sizes and
// dates cost one small fetch.
Result<void> choose_whole(ImapConnection& conn, const std::vector<std::uint32_t>& uids, BodyPlan& plan) {
  std::vector<std::uint32_t> looked(uids);
  std::sort(looked.begin(), looked.end(), std::greater<>());
  if (looked.size() > planned_uids(plan.count)) looked.resize(planned_uids(plan.count));
  auto sizes = conn.sizes_for_uids(looked);
  if (!sizes) return fail(sizes.error());
  std::vector<RemoteSize> fit;
  for (const auto& s : *sizes)
    if (s.size > 0 && s.size <= plan.size_limit && s.internal_date && *s.internal_date >= plan.since) fit.push_back(s);
  // Ties keep the server's order, as the store's do the order the rows were saved in.
  std::stable_sort(fit.begin(), fit.end(),
                   [](const RemoteSize& a, const RemoteSize& b) { return *a.internal_date > *b.internal_date; });
  if (fit.size() > plan.count) fit.resize(plan.count);
  for (const auto& s : fit) {
    if (plan.held_bytes + s.size > plan.max_held_bytes) continue;
    plan.whole.insert(s.uid);
    plan.held_bytes += s.size;
  }
  return {};
}

// The chunk's headers as headers_for_uids gives them, in mailbox (UID) order, where the chosen
// messages come whole (their bytes kept in plan.held) and only the others' headers come alone.
Result<std::vector<RemoteHeader>> headers_and_bodies(ImapConnection& conn, const std::vector<std::uint32_t>& chunk,
                                                     BodyPlan& plan) {
  std::vector<std::uint32_t> whole, rest;
  for (auto uid : chunk) (plan.whole.contains(uid) ? whole : rest).push_back(uid);
  if (whole.empty()) return conn.headers_for_uids(chunk);
  auto messages = conn.messages_for_uids(whole);
  if (!messages) return fail(messages.error());
  std::vector<RemoteHeader> out;
  out.reserve(chunk.size());
  for (auto& m : *messages) {
    // A header the bytes do not show beyond doubt is fetched as a header, like any other.
    if (m.header_known) out.push_back(std::move(m.header));
    else rest.push_back(m.header.uid);
    plan.held[m.header.uid] = std::move(m.bytes);
  }
  if (!rest.empty()) {
    auto headers = conn.headers_for_uids(rest);
    if (!headers) return fail(headers.error());
    for (auto& h : *headers) out.push_back(std::move(h));
  }
  // A header fetch answers in mailbox order, which is UID order.
  std::stable_sort(out.begin(), out.end(), [](const RemoteHeader& a, const RemoteHeader& b) { return a.uid < b.uid; });
  return out;
}

}  // namespace

IncomingMessage to_incoming(const RemoteHeader& header) { return row_from(header, parse::parse_headers(header.header)); }

Result<void> save_new_mail(ImapConnection& conn, const Store& store, std::int64_t account_id, std::int64_t folder_id,
                           std::string_view role, const std::vector<std::uint32_t>& uids, bool first_look,
                           const Limits& limits, SyncStats& stats, BodyPlan* plan) {
  const bool learns_keys = role != "trash" && role != "junk";
  // The new inbox mail actually stored, with its header parsed once for the row, for announcing.
  std::vector<std::pair<RemoteHeader, ParsedHeaders>> kept;
  if (plan && plan->count > 0 && !uids.empty())
    if (auto chosen = choose_whole(conn, uids, *plan); !chosen) return fail(chosen.error());
  for (std::size_t start = 0; start < uids.size(); start += limits.header_chunk) {
    std::vector<std::uint32_t> chunk(
        uids.begin() + static_cast<std::ptrdiff_t>(start),
        uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), start + limits.header_chunk)));
    auto headers = plan && !plan->whole.empty() ? headers_and_bodies(conn, chunk, *plan) : conn.headers_for_uids(chunk);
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
  // One transaction per batch: a batch is bounded in messages and bytes, so little is fetched
  // again after a crash, and the store writes its pages once per batch instead of once per body.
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
                          const Limits& limits, const pgp::Ring* ring, SyncStats& stats,
                          std::map<std::uint32_t, std::string>* held) {
  if (held && !held->empty()) {
    // Bodies already here are saved first, in the wanted order and in batches like downloaded
    // ones, but as large as the back-fill's: no round trip waits on them.
    std::vector<WantedBody> left;
    std::vector<RemoteBody> ready;
    std::uint64_t bytes = 0;
    for (const auto& w : wanted) {
      auto it = held->find(w.first);
      if (it == held->end()) {
        left.push_back(w);
        continue;
      }
      bytes += it->second.size();
      ready.push_back(RemoteBody{w.first, std::move(it->second)});
      held->erase(it);
      if (ready.size() >= limits.backfill_batch_messages || bytes >= limits.batch_bytes) {
        if (auto saved = save_bodies(store, folder_id, ready, ring, stats); !saved) return fail(saved.error());
        ready.clear();
        bytes = 0;
      }
    }
    if (!ready.empty())
      if (auto saved = save_bodies(store, folder_id, ready, ring, stats); !saved) return fail(saved.error());
    wanted = std::move(left);
  }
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
  BodyPlan plan = body_plan(limits, std::min<std::uint64_t>(limits.inbox_bodies, uids.size()));
  if (auto saved = save_new_mail(conn, store, account_id, inbox.id, "inbox", uids, false, limits, stats,
                                 limits.whole_new_mail ? &plan : nullptr);
      !saved)
    return fail(saved.error());

  const auto body_deadline = std::chrono::steady_clock::now() + limits.quick_look_body_time;
  auto wanted =
      store::bodies_wanted(store, inbox.id, plan.since, plan.size_limit, static_cast<std::int64_t>(plan.count));
  if (!wanted) return fail(wanted.error());
  auto fetched =
      fetch_bodies(conn, store, inbox.id, std::move(*wanted), body_deadline, limits, ring, stats, &plan.held);
  if (!fetched) return fail(fetched.error());
  return stats;
}

}  // namespace velmio::sync
