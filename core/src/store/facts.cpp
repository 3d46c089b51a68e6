// Facts and unsubscribe links of bodies stored before those features existed, and texts and
// previews made from HTML in an earlier way, brought up to date in batches after each sync
// (progress in settings rows); the facts Ask your mail reads, a message's way out of a mailing
// list, and the count of messages whose remote images were held.
#include <charconv>
#include <functional>

#include "store/store.h"
#include "store/facts.h"
#include "store/settings.h"
#include "base/decimal.h"
#include "store/bodies_internal.h"
#include "store/search_batch.h"

namespace velmio {

namespace {

constexpr std::string_view kFactsCursor = "facts_filled_2_after";
constexpr std::string_view kFactsDone = "facts_filled_2";
constexpr std::string_view kWaysCursor = "ways_out_before";
constexpr std::string_view kWaysDone = "ways_out_done";
constexpr std::string_view kRawTextCursor = "raw_text_bodies_after";
constexpr std::string_view kRawTextDone = "raw_text_bodies_done";
constexpr std::int64_t kFactsCap = 50;

std::int64_t number_or(const std::optional<std::string>& text, std::int64_t fallback) {
  if (!text) return fallback;
  return decimal::parse_signed(*text, decimal::Plus::Refused).value_or(fallback);
}

using Batch = std::vector<std::pair<std::int64_t, std::optional<std::string>>>;
// Writes what one body's HTML yields for its message.
using Step = std::function<Result<void>(db::Connection&, std::int64_t, const std::optional<std::string>&)>;

// One back-fill: the SELECT of its next batch (?1 the cursor, ?2 the batch size), where its cursor
// starts, and the settings that keep its cursor and mark it done.
struct Backfill {
  std::string_view select;
  std::int64_t start;
  std::string_view cursor_key;
  std::string_view done_key;
};

// The next batch of a back-fill that is not done yet: read on a reader, write in one transaction
// of the writer, then move the cursor (full batch) or mark the back-fill done (short batch). A
// failed batch leaves the cursor where it was, so the next call repeats it; both steps are
// idempotent.
Result<void> fill_some(const Store& store, const Backfill& fill, std::int64_t batch, const Step& step) {
  // A batch of nothing would read as a short batch and end the back-fill unfinished.
  if (batch <= 0) return {};
  auto done = store::setting(store, fill.done_key);
  if (!done) return fail(done.error());
  if (*done == "1") return {};
  auto saved = store::setting(store, fill.cursor_key);
  if (!saved) return fail(saved.error());
  const std::int64_t cursor = number_or(*saved, fill.start);
  Batch rows;
  {
    auto conn = store.reading_db();
    auto st = conn->prepare(fill.select);
    if (!st) return fail(st.error());
    st->bind(1, cursor).bind(2, batch);
    auto read = st->all([](db::Row& r) { return std::pair{r.i64(0), r.opt_text(1)}; });
    if (!read) return fail(read.error());
    rows = std::move(*read);
  }
  {
    auto conn = store.db();
    auto tx = conn->begin();
    if (!tx) return fail(tx.error());
    for (const auto& [id, html] : rows) {
      if (auto stepped = step(*conn, id, html); !stepped) return fail(stepped.error());
    }
    if (auto committed = tx->commit(); !committed) return fail(committed.error());
  }
  if (static_cast<std::int64_t>(rows.size()) == batch) {
    return store::set_setting(store, fill.cursor_key, std::to_string(rows.back().first));
  }
  return store::set_setting(store, fill.done_key, "1");
}

}  // namespace

Result<void> store::fill_some_facts(const Store& store, std::int64_t batch, const FactsOf& facts_of) {
  static constexpr Backfill kFacts{
      "SELECT message_id, html FROM bodies WHERE message_id > ?1 AND html LIKE '%ld+json%' "
      "ORDER BY message_id ASC LIMIT ?2",
      0, kFactsCursor, kFactsDone};
  return fill_some(store, kFacts, batch, [&](db::Connection& conn, std::int64_t id, const std::optional<std::string>& html) {
    return store::save_facts(conn, id, facts_of(html));
  });
}

Result<void> store::fill_some_ways_out(const Store& store, std::int64_t batch, const WayOutOf& way_out_of) {
  static constexpr Backfill kWaysOut{
      "SELECT b.message_id, b.html FROM bodies b JOIN messages m ON m.id = b.message_id "
      "WHERE b.message_id < ?1 AND m.unsubscribe IS NULL AND m.auth = 'pass' "
      "AND b.html LIKE '%unsubscribe%' ORDER BY b.message_id DESC LIMIT ?2",
      INT64_MAX, kWaysCursor, kWaysDone};
  return fill_some(store, kWaysOut, batch, [&](db::Connection& conn, std::int64_t id, const std::optional<std::string>& html) -> Result<void> {
    // Only a host of the sender's own organisation is taken, so the scan needs the sender.
    auto st = conn.prepare("SELECT from_addr FROM messages WHERE id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, id);
    auto sender = st->one([](db::Row& r) { return r.text(0); });
    if (!sender) return fail(sender.error());
    return store::note_way_out(conn, id, way_out_of(html, *sender));
  });
}

Result<void> store::fill_some_raw_text_bodies(const Store& store, std::int64_t batch, const TextRedoneOf& redone) {
  static constexpr Backfill kRawText{
      "SELECT message_id, html FROM bodies WHERE message_id > ?1 AND (html LIKE '%<iframe%' "
      "OR html LIKE '%<noscript%' OR html LIKE '%<noframes%' OR html LIKE '%<xmp%' OR html LIKE '%<plaintext%') "
      "ORDER BY message_id ASC LIMIT ?2",
      0, kRawTextCursor, kRawTextDone};
  return fill_some(
      store, kRawText, batch,
      [&](db::Connection& conn, std::int64_t id, const std::optional<std::string>& html) -> Result<void> {
        if (!html) return {};
        auto st = conn.prepare("SELECT text FROM bodies WHERE message_id = ?1");
        if (!st) return fail(st.error());
        st->bind(1, id);
        auto text = st->one([](db::Row& r) { return r.opt_text(0); });
        if (!text) return fail(text.error());
        const auto again = redone(*html, *text);
        if (!again) return {};
        // The search indexes hold the body text too (their triggers fire on new bodies only).
        for (const char* update : {"UPDATE bodies SET text = ?2 WHERE message_id = ?1",
                                   "UPDATE search_index SET body = ?2 WHERE rowid = ?1"}) {
          if (auto written = conn.execute(update, id, again->text); !written) return fail(written.error());
        }
        if (auto written =
                store::update_own_words(conn, "UPDATE search_index_own SET own = own_text(?2) WHERE rowid = ?1", id, again->text);
            !written)
          return written;
        if (auto written = conn.execute("UPDATE messages SET snippet = ?2 WHERE id = ?1", id, again->snippet);
            !written)
          return fail(written.error());
        return {};
      });
}

Result<store::OwnWordsMove> store::move_some_own_words(const Store& store, std::int64_t rows,
                                                      std::chrono::milliseconds budget) {
  const auto until = std::chrono::steady_clock::now() + budget;
  for (;;) {
    auto step = store::move_own_words(*store.db(), rows);
    if (!step || step->done() || std::chrono::steady_clock::now() >= until) return step;
  }
}

Result<std::vector<StoredFact>> store::facts_of(const Store& store, std::string_view kind,
                                                std::optional<std::int64_t> from, std::optional<std::int64_t> until,
                                                bool newest_first) {
  // A fact without a start time is NULL: out of any bound, first going up, last going down.
  static const std::string base =
      "SELECT x.message_id, x.place, x.value_json FROM facts x JOIN messages m ON m.id = x.message_id "
      "WHERE x.kind = ?1 AND m.auth = 'pass' AND (?2 IS NULL OR x.starts_at >= ?2) "
      "AND (?3 IS NULL OR x.starts_at < ?3) ORDER BY x.starts_at ";
  static const std::string up = base + "ASC, x.rowid ASC LIMIT " + std::to_string(kFactsCap);
  static const std::string down = base + "DESC, x.rowid DESC LIMIT " + std::to_string(kFactsCap);
  auto conn = store.reading_db();
  auto st = conn->prepare(newest_first ? down : up);
  if (!st) return fail(st.error());
  st->bind(1, kind).bind(2, from).bind(3, until);
  return st->all([](db::Row& r) {
    auto value = nlohmann::json::parse(r.text(2), nullptr, false);
    if (value.is_discarded()) value = nullptr;
    return StoredFact{r.i64(0), r.text(1), std::move(value)};
  });
}

Result<WayOut> store::unsubscribe_link(const Store& store, std::int64_t message_id) {
  auto conn = store.db();
  auto st = conn->prepare(
      "SELECT unsubscribe, unsubscribe_one_click, message_key, account_id, from_addr, from_name FROM messages "
      "WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, message_id);
  return st->one(
      [](db::Row& r) { return WayOut{r.opt_text(0), r.flag(1), r.text(2), r.i64(3), r.text(4), r.text(5)}; });
}

Result<void> store::note_images_held(const Store& store, std::int64_t message_id) {
  auto conn = store.db();
  // Keyed by the Message-ID, so copies of one message in several folders count once.
  auto done = conn->execute(
      "INSERT OR IGNORE INTO images_held (message_key) SELECT COALESCE(rfc_id, '#' || id) FROM messages WHERE id = ?1",
      message_id);
  if (!done) return fail(done.error());
  return {};
}

Result<std::int64_t> store::images_held_count(const Store& store) {
  auto conn = store.db();
  return conn->scalar<std::int64_t>("SELECT COUNT(*) FROM images_held");
}

}  // namespace velmio
