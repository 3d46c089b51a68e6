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

constexpr std::string_view kSaveBodySql =
    "INSERT OR REPLACE INTO bodies (message_id, text, html, attachments_json, pgp_json) VALUES (?1, ?2, ?3, ?4, ?5)";
// The snippet and, when the body gave one, the way out in one write of the row. The way out is
// only taken for authenticated mail (a forged sender must not plant a link the user is offered)
// that has none yet; a link from a body is never one-click.
constexpr std::string_view kBodyYieldsSql =
    "UPDATE messages SET snippet = ?2, "
    "unsubscribe = CASE WHEN ?3 IS NOT NULL AND unsubscribe IS NULL AND auth = 'pass' THEN ?3 ELSE unsubscribe END, "
    "unsubscribe_one_click = CASE WHEN ?3 IS NOT NULL AND unsubscribe IS NULL AND auth = 'pass' THEN 0 "
    "ELSE unsubscribe_one_click END "
    "WHERE id = ?1";

// The statements of a body save, prepared once for a whole batch of bodies.
struct BodyWriter {
  db::Connection& conn;
  db::Statement save;
  db::Statement yields;

  static Result<BodyWriter> make(db::Connection& conn) {
    auto save = conn.prepare(kSaveBodySql);
    if (!save) return fail(save.error());
    auto yields = conn.prepare(kBodyYieldsSql);
    if (!yields) return fail(yields.error());
    return BodyWriter{conn, std::move(*save), std::move(*yields)};
  }

  // One body with the message's snippet, facts and way out, on the caller's transaction.
  Result<void> write(std::int64_t message_id, const Body& body, const BodyDerived& derived) {
    const std::string attachments = store::json(body.attachments);
    const std::optional<std::string> pgp = body.pgp ? std::optional(stored_text(*body.pgp)) : std::nullopt;
    if (auto ready = save.reset(); !ready) return ready;
    save.bind_all(message_id, body.text, body.html, attachments, pgp);
    if (auto done = save.run(); !done) return fail(done.error());
    if (auto ready = yields.reset(); !ready) return ready;
    yields.bind_all(message_id, derived.snippet, derived.way_out);
    if (auto done = yields.run(); !done) return fail(done.error());
    return store::save_facts(conn, message_id, derived.facts);
  }
};

}  // namespace

Result<void> store::save_body(const Store& store, std::int64_t message_id, const Body& body,
                              const BodyDerived& derived) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  {
    auto writer = BodyWriter::make(*conn);
    if (!writer) return fail(writer.error());
    if (auto done = writer->write(message_id, body, derived); !done) return done;
  }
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
  {
    auto by_uid = conn->prepare(kMessageByUidSql);
    if (!by_uid) return fail(by_uid.error());
    auto writer = BodyWriter::make(*conn);
    if (!writer) return fail(writer.error());
    for (const FetchedBody& fetched : bodies) {
      if (auto ready = by_uid->reset(); !ready) return ready;
      by_uid->bind(1, folder_id).bind(2, fetched.uid);
      auto found = by_uid->maybe_one([](db::Row& r) { return r.i64(0); });
      if (!found) return fail(found.error());
      if (!*found) continue;
      if (auto done = writer->write(**found, fetched.body, fetched.derived); !done) return done;
    }
  }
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

Result<std::set<std::uint32_t>> store::uids_wanting_way_out(const Store& store, std::int64_t folder_id,
                                                            std::span<const std::uint32_t> uids) {
  std::set<std::uint32_t> wanted;
  if (uids.empty()) return wanted;
  const std::vector<std::int64_t> ids(uids.begin(), uids.end());
  auto conn = store.reading_db();
  auto st = conn->prepare(kUidsWantingWayOutSql);
  if (!st) return fail(st.error());
  st->bind(1, folder_id).bind_ids(2, ids);
  auto done = st->each([&](db::Row& r) { wanted.insert(r.u32(0)); });
  if (!done) return fail(done.error());
  return wanted;
}

Result<void> store::note_body_tries(const Store& store, std::int64_t folder_id, std::span<const std::uint32_t> uids) {
  if (uids.empty()) return {};
  auto conn = store.db();
  // One commit for the whole list; a count lost to a power cut only allows one more try.
  auto tx = conn->begin(db::Durability::Refetchable);
  if (!tx) return fail(tx.error());
  {
    auto st = conn->prepare(kNoteBodyTrySql);
    if (!st) return fail(st.error());
    for (std::uint32_t uid : uids) {
      if (auto ready = st->reset(); !ready) return ready;
      st->bind(1, folder_id).bind(2, uid);
      if (auto done = st->run(); !done) return fail(done.error());
    }
  }
  return tx->commit();
}

Result<std::int64_t> store::copy_twin_bodies(const Store& store, std::int64_t folder_id, std::int64_t count) {
  auto conn = store.db();
  // Copies of stored bodies: nothing here the server could not give again.
  auto tx = conn->begin(db::Durability::Refetchable);
  if (!tx) return fail(tx.error());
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
  if (auto done = tx->commit(); !done) return fail(done.error());
  return static_cast<std::int64_t>(pairs->size());
}

Result<bool> store::is_encrypted(const Store& store, std::int64_t message_id) {
  auto conn = store.db();
  return conn->scalar<bool>(
      "SELECT EXISTS (SELECT 1 FROM bodies WHERE message_id = ?1 AND pgp_json LIKE '%\"encrypted\":true%')",
      message_id);
}

}  // namespace velmio
