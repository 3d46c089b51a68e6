// Message bodies: reading a stored body, saving a fetched one with what it yields (preview text,
// structured facts, an unsubscribe link, all worked out by the caller) in one transaction, the
// download queue the sync works through, and giving body-less copies of a mail the body of a
// twin copy.
//
// has_body and has_files are kept by the schema's triggers on bodies; nothing here writes them.
// The compact JSON of attachments_json and pgp_json is part of the file format: the triggers
// and is_encrypted match it with LIKE patterns.
#include "store/bodies.h"
#include "base/ascii.h"

#include "store/bodies_internal.h"
#include "store/json.h"
#include "store/search_batch.h"

namespace velmio {

namespace store {

Result<void> save_facts(db::Connection& conn, std::int64_t message_id, std::span<const facts::Fact> facts) {
  if (auto done = conn.execute("DELETE FROM facts WHERE message_id = ?1", message_id); !done) return fail(done.error());
  for (const facts::Fact& f : facts) {
    auto done = conn.execute(
        "INSERT INTO facts (message_id, kind, starts_at, place, value_json) VALUES (?1, ?2, ?3, ?4, ?5)", message_id,
        f.kind, f.starts_at, f.place, dump_json(f.value));
    if (!done) return fail(done.error());
  }
  return {};
}

Result<void> note_way_out(db::Connection& conn, std::int64_t message_id, const std::optional<std::string>& link) {
  if (!link) return {};
  // Only authenticated mail: a forged sender must not plant a link the user is offered.
  auto done = conn.execute(
      "UPDATE messages SET unsubscribe = ?2, unsubscribe_one_click = 0 "
      "WHERE id = ?1 AND unsubscribe IS NULL AND auth = 'pass'",
      message_id, *link);
  if (!done) return fail(done.error());
  return {};
}

}  // namespace store

Body store::row_to_body(db::Row& r) {
  Body b;
  b.text = r.opt_text(0);
  b.html = r.opt_text(1);
  b.attachments = store::parse_json<AttachmentInfo>(r.text(2));
  b.pgp = store::pgp_info(r.opt_text(3));
  return b;
}

Result<std::optional<Body>> store::body(const Store& store, std::int64_t message_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT text, html, attachments_json, pgp_json FROM bodies WHERE message_id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, message_id);
  return st->maybe_one(row_to_body);
}

namespace {

// One body with the message's snippet, facts and way out, on the caller's transaction. The
// connection's statement cache makes each statement a prepare once per connection, however many
// bodies a batch holds.
Result<void> write_body(db::Connection& conn, std::int64_t message_id, const Body& body, const BodyDerived& derived) {
  const std::string attachments = store::json(body.attachments);
  const std::optional<std::string> pgp = body.pgp ? std::optional(stored_text(*body.pgp)) : std::nullopt;
  auto saved = conn.execute(
      "INSERT OR REPLACE INTO bodies (message_id, text, html, attachments_json, pgp_json) VALUES (?1, ?2, ?3, ?4, ?5)",
      message_id, body.text, body.html, attachments, pgp);
  if (!saved) return fail(saved.error());
  if (auto indexed = store::index_own_words(conn); !indexed) return fail(indexed.error());
  if (auto done = conn.execute("UPDATE messages SET snippet = ?2 WHERE id = ?1", message_id, derived.snippet); !done)
    return fail(done.error());
  if (auto done = store::save_facts(conn, message_id, derived.facts); !done) return fail(done.error());
  return store::note_way_out(conn, message_id, derived.way_out);
}

}  // namespace

Result<void> store::save_body(const Store& store, std::int64_t message_id, const Body& body,
                              const BodyDerived& derived) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  if (auto done = write_body(*conn, message_id, body, derived); !done) return done;
  return tx->commit();
}

Result<void> store::save_body_noted(const Store& store, std::int64_t message_id, const Body& body,
                                    const BodyDerived& derived) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  if (auto batch = store::begin_search_batch(*conn); !batch) return batch;
  if (auto done = write_body(*conn, message_id, body, derived); !done) return done;
  if (auto noted = store::end_search_batch_noted(*conn); !noted) return noted;
  return tx->commit();
}

Result<void> store::save_body_by_uid(const Store& store, std::int64_t folder_id, std::uint32_t uid, const Body& body,
                                     const BodyDerived& derived) {
  const FetchedBody one[] = {{uid, body, derived}};
  return store::save_bodies_by_uid(store, folder_id, one);
}

Result<void> store::save_bodies_by_uid(const Store& store, std::int64_t folder_id,
                                       std::span<const FetchedBody> bodies) {
  auto conn = store.db();
  // Bodies of server mail: a power cut may take the last batches, which the sync fetches again.
  auto tx = conn->begin(db::Durability::Refetchable);
  if (!tx) return fail(tx.error());
  if (auto batch = store::begin_search_batch(*conn); !batch) return batch;
  for (const FetchedBody& fetched : bodies) {
    auto st = conn->prepare(kMessageByUidSql);
    if (!st) return fail(st.error());
    st->bind(1, folder_id).bind(2, fetched.uid);
    auto found = st->maybe_one([](db::Row& r) { return r.i64(0); });
    if (!found) return fail(found.error());
    if (!*found) continue;
    if (auto done = write_body(*conn, **found, fetched.body, fetched.derived); !done) return done;
  }
  if (auto indexed = store::end_search_batch(*conn); !indexed) return indexed;
  return tx->commit();
}

Result<std::vector<std::pair<std::uint32_t, std::uint32_t>>> store::bodies_wanted(
    const Store& store, std::int64_t folder_id, std::int64_t earliest, std::uint32_t size_limit, std::int64_t count) {
  auto conn = store.db();
  auto st = conn->prepare(kBodiesWantedSql);
  if (!st) return fail(st.error());
  st->bind(1, folder_id).bind(2, earliest).bind(3, size_limit).bind(4, count);
  return st->all([](db::Row& r) { return std::pair{r.u32(0), r.u32(1)}; });
}

Result<std::vector<std::uint32_t>> store::uids_wanting_body(const Store& store, std::int64_t folder_id,
                                                            std::span<const std::uint32_t> uids,
                                                            std::uint32_t size_limit) {
  std::vector<std::uint32_t> out;
  if (uids.empty()) return out;
  const std::vector<std::int64_t> ids(uids.begin(), uids.end());
  std::set<std::uint32_t> wanted;
  {
    auto conn = store.db();
    auto st = conn->prepare(kUidsWantingBodySql);
    if (!st) return fail(st.error());
    st->bind(1, folder_id).bind_ids(2, ids).bind(3, size_limit);
    auto done = st->each([&](db::Row& r) { wanted.insert(r.u32(0)); });
    if (!done) return fail(done.error());
  }
  for (std::uint32_t uid : uids)
    if (wanted.contains(uid)) out.push_back(uid);
  return out;
}

Result<store::WayOutSenders> store::uids_wanting_way_out(const Store& store, std::int64_t folder_id,
                                                         std::span<const std::uint32_t> uids) {
  WayOutSenders wanted;
  if (uids.empty()) return wanted;
  const std::vector<std::int64_t> ids(uids.begin(), uids.end());
  auto conn = store.reading_db();
  auto st = conn->prepare(kUidsWantingWayOutSql);
  if (!st) return fail(st.error());
  st->bind(1, folder_id).bind_ids(2, ids);
  auto done = st->each([&](db::Row& r) { wanted.emplace(r.u32(0), r.text(1)); });
  if (!done) return fail(done.error());
  return wanted;
}

std::optional<std::string_view> store::way_out_sender(const WayOutSenders& senders, std::uint32_t uid) {
  auto it = senders.find(uid);
  if (it == senders.end()) return std::nullopt;
  return std::string_view(it->second);
}

Result<void> store::note_body_tries(const Store& store, std::int64_t folder_id, std::span<const std::uint32_t> uids) {
  if (uids.empty()) return {};
  auto conn = store.db();
  // One commit for the whole list; a count lost to a power cut only allows one more try.
  auto tx = conn->begin(db::Durability::Refetchable);
  if (!tx) return fail(tx.error());
  for (std::uint32_t uid : uids) {
    if (auto done = conn->execute(kNoteBodyTrySql, folder_id, uid); !done) return fail(done.error());
  }
  return tx->commit();
}

Result<std::int64_t> store::copy_twin_bodies(const Store& store, std::int64_t folder_id, std::int64_t count) {
  auto conn = store.db();
  // Copies of stored bodies: nothing here the server could not give again.
  auto tx = conn->begin(db::Durability::Refetchable);
  if (!tx) return fail(tx.error());
  if (auto batch = store::begin_search_batch(*conn); !batch) return fail(batch.error());
  auto st = conn->prepare(kTwinsWantingBodySql);
  if (!st) return fail(st.error());
  st->bind(1, folder_id).bind(2, count);
  auto pairs = st->all([](db::Row& r) { return std::pair{r.i64(0), r.i64(1)}; });
  if (!pairs) return fail(pairs.error());
  for (const auto& [id, twin] : *pairs) {
    auto copied = conn->execute(
        "INSERT OR IGNORE INTO bodies (message_id, text, html, attachments_json, pgp_json) "
        "SELECT ?1, text, html, attachments_json, pgp_json FROM bodies WHERE message_id = ?2",
        id, twin);
    if (!copied) return fail(copied.error());
    auto snippet = conn->execute("UPDATE messages SET snippet = (SELECT snippet FROM messages WHERE id = ?2) WHERE id = ?1",
                                 id, twin);
    if (!snippet) return fail(snippet.error());
  }
  if (auto indexed = store::end_search_batch(*conn); !indexed) return fail(indexed.error());
  if (auto done = tx->commit(); !done) return fail(done.error());
  return static_cast<std::int64_t>(pairs->size());
}

Result<bool> store::is_encrypted(const Store& store, std::int64_t message_id) {
  auto conn = store.db();
  return conn->scalar<bool>(
      "SELECT EXISTS (SELECT 1 FROM bodies WHERE message_id = ?1 AND pgp_json LIKE '%\"encrypted\":true%')",
      message_id);
}

Result<std::optional<bool>> store::stored_body_lists_files(const Store& store, std::int64_t message_id) {
  auto conn = store.reading_db();
  // typeof() of a column is read from the record's header, so neither the text nor the HTML is
  // loaded (nor the overflow pages that hold them).
  auto st = conn->prepare(
      "SELECT m.has_files, typeof(b.text) = 'null' AND typeof(b.html) = 'null' AND typeof(b.pgp_json) != 'null' "
      "FROM messages m JOIN bodies b ON b.message_id = m.id WHERE m.id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, message_id);
  auto row = st->maybe_one([](db::Row& r) { return std::pair{r.flag(0), r.flag(1)}; });
  if (!row) return fail(row.error());
  if (!*row || (*row)->second) return std::optional<bool>{};
  return std::optional((*row)->first);
}

Result<void> store::pgp_forget_bodies(const Store& store, std::optional<std::int64_t> account_id) {
  auto conn = store.db();
  auto done = conn->execute(
      "DELETE FROM bodies WHERE pgp_json IS NOT NULL AND (?1 IS NULL OR message_id IN "
      "(SELECT id FROM messages WHERE account_id = ?1))",
      account_id);
  if (!done) return fail(done.error());
  return {};
}

}  // namespace velmio
