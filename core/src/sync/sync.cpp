// New mail, body download and the quick look at the inbox.
#include "sync/sync.h"

#include <algorithm>

#include "classify/alerts.h"
#include "classify/derived.h"
#include "classify/purchases.h"
#include "parse/parse.h"
#include "classify/signals.h"
#include "providers/providers.h"
#include "store/bodies.h"
#include "store/folders.h"
#include "store/insert.h"
#include "store/messages.h"
#include "store/pgp_keys.h"
#include "sync/pipeline_internal.h"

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

IncomingMessage row_from(const RemoteHeader& header, ParsedHeaders parsed,
                         std::span<const std::string_view> authserv_ids) {
  IncomingMessage m;
  m.signals = spam::read_signals(header.header, from_address(parsed), authserv_ids);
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

// The chunk's messages to fetch whole (plan.whole), and the rest, whose headers come alone.
std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> split_whole(const std::vector<std::uint32_t>& chunk,
                                                                              const BodyPlan* plan) {
  std::vector<std::uint32_t> whole, rest;
  for (auto uid : chunk) (plan && plan->whole.contains(uid) ? whole : rest).push_back(uid);
  return {std::move(whole), std::move(rest)};
}

Fetch fetch_of(Fetch::Kind kind, std::vector<std::uint32_t> uids) {
  Fetch f;
  f.kind = kind;
  f.uids = std::move(uids);
  return f;
}

// The FETCHes of one chunk as headers_and_bodies sends them when every whole message's header
// reads: the whole messages, then the other headers (or only the headers).
void chunk_fetches(const std::vector<std::uint32_t>& chunk, const BodyPlan* plan, std::vector<Fetch>& out) {
  auto [whole, rest] = split_whole(chunk, plan);
  if (!whole.empty()) out.push_back(fetch_of(Fetch::Kind::Messages, std::move(whole)));
  if (!rest.empty()) out.push_back(fetch_of(Fetch::Kind::Headers, std::move(rest)));
}

// The chunk's headers with their rows, in mailbox (UID) order as a header fetch gives them, where
// the chosen messages come whole (their bytes kept in plan.held) and only the others' headers come
// alone.
Result<std::vector<std::pair<RemoteHeader, IncomingMessage>>> headers_and_bodies(Pipeline& pipe,
                                                                                const std::vector<std::uint32_t>& chunk,
                                                                                BodyPlan* plan) {
  auto [whole, rest] = split_whole(chunk, plan);
  std::vector<std::pair<RemoteHeader, IncomingMessage>> out;
  out.reserve(chunk.size());
  if (!whole.empty()) {
    auto messages = pipe.take(fetch_of(Fetch::Kind::Messages, std::move(whole)));
    if (!messages) return fail(messages.error());
    for (std::size_t i = 0; i < messages->headers.size(); ++i)
      out.emplace_back(std::move(messages->headers[i]), std::move(messages->rows[i]));
    for (auto& m : messages->messages) {
      // A header the bytes do not show beyond doubt is fetched as a header, like any other.
      if (!m.header_known) rest.push_back(m.header.uid);
      plan->held[m.header.uid] = std::move(m.bytes);
    }
  }
  if (!rest.empty()) {
    auto headers = pipe.take(fetch_of(Fetch::Kind::Headers, std::move(rest)));
    if (!headers) return fail(headers.error());
    for (std::size_t i = 0; i < headers->headers.size(); ++i)
      out.emplace_back(std::move(headers->headers[i]), std::move(headers->rows[i]));
  }
  // A header fetch answers in mailbox order, which is UID order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first.uid < b.first.uid; });
  return out;
}

}  // namespace

IncomingMessage to_incoming(const RemoteHeader& header, std::span<const std::string_view> authserv_ids) {
  return row_from(header, parse::parse_headers(header.header), authserv_ids);
}

Result<void> save_new_mail(ImapConnection& conn, const Store& store, const Account& account, std::int64_t folder_id,
                           std::string_view role, const std::vector<std::uint32_t>& uids, bool first_look,
                           const Limits& limits, SyncStats& stats, BodyPlan* plan) {
  const std::int64_t account_id = account.id;
  const bool learns_keys = role != "trash" && role != "junk";
  const pgp::LearnContext learning{account.imap_host, now()};
  // The new inbox mail actually stored, with its header parsed once for the row, for announcing.
  std::vector<std::pair<RemoteHeader, ParsedHeaders>> kept;
  if (plan && plan->count > 0 && !uids.empty())
    if (auto chosen = choose_whole(conn, uids, *plan); !chosen) return fail(chosen.error());
  if (plan && plan->whole.empty()) plan = nullptr;  // nothing comes whole: headers only
  // Every chunk's FETCHes are known now: the next chunk is read and parsed while one is stored.
  std::vector<std::vector<std::uint32_t>> chunks;
  std::vector<Fetch> fetches;
  for (std::size_t start = 0; start < uids.size(); start += limits.header_chunk) {
    chunks.emplace_back(uids.begin() + static_cast<std::ptrdiff_t>(start),
                        uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), start + limits.header_chunk)));
    chunk_fetches(chunks.back(), plan, fetches);
  }
  Pipeline pipe(conn,
                Pipeline::Context{store, folder_id, nullptr, std::nullopt, providers::authserv_ids(account.imap_host)},
                limits);
  if (!fetches.empty()) pipe.expect(std::move(fetches));
  for (const auto& chunk : chunks) {
    auto got = headers_and_bodies(pipe, chunk, plan);
    if (!got) return fail(got.error());
    std::vector<IncomingMessage> rows;
    rows.reserve(got->size());
    for (auto& [h, row] : *got) rows.push_back(std::move(row));
    // Before the chunk is stored: a failed store step ends the pass with this chunk unstored, so
    // the next pass sees its messages as new and learns from them again.
    if (learns_keys)
      for (const auto& [h, row] : *got)
        if (auto offered = pgp::offered_key(h.header, learning))
          if (auto learned = store::pgp_learn(store, *offered); !learned) return fail(learned.error());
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
    for (std::size_t i = 0; i < got->size(); ++i)
      if (fresh.contains((*got)[i].first.uid)) kept.emplace_back(std::move((*got)[i].first), std::move(rows[i].headers));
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

// One batch's bodies, parsed, in one transaction: a batch is bounded in messages and bytes, so
// little is fetched again after a crash, and the store writes its pages once per batch instead
// of once per body.
[[nodiscard]] Result<void> save_bodies(const Store& store, std::int64_t folder_id, const std::vector<FetchedBody>& bodies,
                                       SyncStats& stats) {
  if (auto saved = store::save_bodies_by_uid(store, folder_id, bodies); !saved) return fail(saved.error());
  stats.bodies_fetched += bodies.size();
  return {};
}

}  // namespace

Result<bool> fetch_bodies(ImapConnection& conn, const Store& store, std::int64_t folder_id,
                          std::vector<WantedBody> wanted, std::optional<std::chrono::steady_clock::time_point> deadline,
                          const Limits& limits, const pgp::Ring* ring, SyncStats& stats,
                          std::map<std::uint32_t, std::string>* held) {
  Pipeline pipe(conn, Pipeline::Context{store, folder_id, ring, deadline}, limits);
  return fetch_bodies_ahead(pipe, store, folder_id, std::move(wanted), deadline, limits, stats, held, {});
}

Result<bool> fetch_bodies_ahead(Pipeline& pipe, const Store& store, std::int64_t folder_id,
                                std::vector<WantedBody> wanted,
                                std::optional<std::chrono::steady_clock::time_point> deadline, const Limits& limits,
                                SyncStats& stats, std::map<std::uint32_t, std::string>* held,
                                const std::vector<Fetch>& later) {
  // Bodies already here are saved first, in the wanted order and in batches like downloaded
  // ones, but as large as the back-fill's: no round trip waits on them.
  std::vector<Fetch> expected;
  std::size_t at_hand = 0;
  if (held && !held->empty()) {
    std::vector<WantedBody> left;
    Fetch ready = fetch_of(Fetch::Kind::Held, {});
    std::uint64_t bytes = 0;
    for (const auto& w : wanted) {
      auto it = held->find(w.first);
      if (it == held->end()) {
        left.push_back(w);
        continue;
      }
      bytes += it->second.size();
      ready.uids.push_back(w.first);
      ready.held.push_back(RemoteBody{w.first, std::move(it->second)});
      held->erase(it);
      if (ready.uids.size() >= limits.backfill_batch_messages || bytes >= limits.batch_bytes) {
        expected.push_back(std::exchange(ready, fetch_of(Fetch::Kind::Held, {})));
        bytes = 0;
      }
    }
    if (!ready.uids.empty()) expected.push_back(std::move(ready));
    wanted = std::move(left);
  }
  at_hand = expected.size();
  std::vector<std::vector<std::uint32_t>> at_hand_uids;
  for (const auto& f : expected) at_hand_uids.push_back(f.uids);
  for (auto& f : body_batches(wanted, 0, limits)) expected.push_back(std::move(f));
  expected.insert(expected.end(), later.begin(), later.end());
  if (!expected.empty()) pipe.expect(std::move(expected));
  for (std::size_t i = 0; i < at_hand; ++i) {
    auto ready = pipe.take(fetch_of(Fetch::Kind::Held, std::move(at_hand_uids[i])));
    if (!ready) return fail(ready.error());
    if (auto saved = save_bodies(store, folder_id, ready->bodies, stats); !saved) return fail(saved.error());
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
    // What comes after this batch when no batch needs a retry: read ahead while this one is stored.
    std::vector<Fetch> coming{fetch_of(Fetch::Kind::Bodies, batch)};
    coming.front().expected_bytes = bytes;
    for (auto& f : body_batches(wanted, next, limits)) coming.push_back(std::move(f));
    coming.insert(coming.end(), later.begin(), later.end());
    pipe.expect(std::move(coming));
    auto got = pipe.take(fetch_of(Fetch::Kind::Bodies, batch));
    if (!got) return fail(got.error());
    if (!got->bodies.empty()) {
      if (auto saved = save_bodies(store, folder_id, got->bodies, stats); !saved) return fail(saved.error());
      std::set<std::uint32_t> returned;
      for (const auto& b : got->bodies) returned.insert(b.uid);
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
    auto alone = pipe.take(fetch_of(Fetch::Kind::Bodies, {first}));
    if (!alone) return fail(alone.error());
    if (alone->bodies.empty()) {
      const std::uint32_t tried[] = {first};
      if (auto noted = store::note_body_tries(store, folder_id, tried); !noted) return fail(noted.error());
      return false;
    }
    if (auto saved = save_bodies(store, folder_id, alone->bodies, stats); !saved) return fail(saved.error());
    batch.erase(batch.begin());
  }
}

Result<SyncStats> look_for_new_mail(ImapConnection& conn, const Store& store, const Account& account,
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
  // The folder's own role: the quick fetch of a Sent copy must store it as sent mail, never as news.
  if (auto saved = save_new_mail(conn, store, account, inbox.id, inbox.role, uids, false, limits, stats,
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
