// Meaning vectors: the queue of mail still to embed, the stored vectors, the scan for the closest
// ones and the model they came from.
//
// The scan reads every row of `meanings` once, in table order, and computes an exact integer dot
// product with the query for each blob of the query's length. Only the best `limit` pairs are
// kept while it reads (a bounded heap ordered by similarity, then read position), so memory does
// not grow with the mailbox. With a folder set, the folder and verdict test runs only for the
// rows that reach the least similarity and could still enter the best, one bound query for each
// small batch of them: a join over every vector would look up the message of each of hundreds of
// thousands of rows to keep a few.
#include "store/meanings.h"

#include <algorithm>
#include <unordered_set>

namespace velmio {

namespace {

// Products of signed bytes summed in blocks of a fixed length: g++ vectorises a loop of a fixed
// count at -O2 (its cheap cost model takes a loop only when no scalar remainder is left), widening
// the byte products to 32 bits. A block's sum is at most 127 x 127 x 64, far inside 32 bits; the
// blocks add up in 64 bits, so the sum is exact for any length.
constexpr std::size_t kDotBlock = 64;

std::int32_t block_dot(const std::int8_t* a, const std::int8_t* b) {
  std::int32_t s = 0;
  for (std::size_t i = 0; i < kDotBlock; ++i) s += static_cast<std::int32_t>(a[i]) * static_cast<std::int32_t>(b[i]);
  return s;
}

// Candidates held for one folder test: bounds the memory a folder-limited scan holds beside its
// best entries, and the length of the bound id list.
constexpr std::size_t kCandidateBatch = 256;

// 127 x 127: a quantised component's full scale, squared.
constexpr float kSimilarityScale = 16129.0f;

struct Candidate {
  std::int64_t message_id;
  float similarity;
  std::int64_t position;  // the row's place in the scan
};

// Best first; equal similarities keep the scan's order.
bool better(const Candidate& a, const Candidate& b) {
  return a.similarity > b.similarity || (a.similarity == b.similarity && a.position < b.position);
}

// The best `limit` candidates offered, in a heap whose front is the worst of them.
class BestOf {
 public:
  explicit BestOf(std::size_t limit) : limit_(limit) { heap_.reserve(limit); }
  // Whether a candidate read now with this similarity could enter (a later read loses ties).
  bool could_take(float similarity) const { return heap_.size() < limit_ || similarity > heap_.front().similarity; }
  void offer(const Candidate& c) {
    if (heap_.size() < limit_) {
      heap_.push_back(c);
      std::push_heap(heap_.begin(), heap_.end(), better);
    } else if (better(c, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), better);
      heap_.back() = c;
      std::push_heap(heap_.begin(), heap_.end(), better);
    }
  }
  std::vector<store::MeaningMatch> best_first() {
    std::sort(heap_.begin(), heap_.end(), better);
    std::vector<store::MeaningMatch> out;
    out.reserve(heap_.size());
    for (const auto& c : heap_) out.push_back({c.message_id, c.similarity});
    return out;
  }

 private:
  std::size_t limit_;
  std::vector<Candidate> heap_;
};

}  // namespace

std::int64_t store::meaning_dot(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::size_t n = std::min(a.size(), b.size());
  // Signed and unsigned char may alias each other: the bytes are read as the signed values they hold.
  const auto* x = reinterpret_cast<const std::int8_t*>(a.data());
  const auto* y = reinterpret_cast<const std::int8_t*>(b.data());
  std::int64_t total = 0;
  std::size_t i = 0;
  for (; i + kDotBlock <= n; i += kDotBlock) total += block_dot(x + i, y + i);
  for (; i < n; ++i) total += static_cast<std::int32_t>(x[i]) * static_cast<std::int32_t>(y[i]);
  return total;
}

Result<std::vector<std::pair<std::int64_t, std::string>>> store::mail_wanting_meaning(const Store& store,
                                                                                      std::int64_t limit) {
  auto conn = store.reading_db();
  auto st = conn->prepare(
      "SELECT m.id, m.subject || '. ' || COALESCE(b.text, m.snippet)\n"
      "FROM messages m JOIN bodies b ON b.message_id = m.id\n"
      "WHERE m.id IN (\n"
      "SELECT n.id FROM meaning_todo t\n"
      "JOIN messages n ON n.id = t.message_id\n"
      "JOIN folders f ON f.id = n.folder_id\n"
      "WHERE f.role NOT IN ('junk', 'trash', 'drafts')\n"
      "ORDER BY n.date DESC LIMIT ?1\n"
      ")");
  if (!st) return fail(st.error());
  st->bind(1, limit);
  return st->all([](db::Row& r) { return std::pair<std::int64_t, std::string>(r.i64(0), r.opt_text(1).value_or("")); });
}

Result<void> store::save_meaning(const Store& store, std::int64_t message_id, const std::vector<std::uint8_t>& bytes) {
  auto conn = store.db();
  // A vector is worked out again from the stored mail: like the mail the sync stores, its commit
  // does not wait for the disk (a power cut may take the last few, and their messages with them
  // stay queued). The vector and the queue change together.
  auto tx = conn->begin(db::Durability::Refetchable);
  if (!tx) return fail(tx.error());
  if (auto r = conn->execute("INSERT OR REPLACE INTO meanings (message_id, vector) VALUES (?1, ?2)", message_id, bytes); !r)
    return fail(r.error());
  if (auto r = conn->execute("DELETE FROM meaning_todo WHERE message_id = ?1", message_id); !r) return fail(r.error());
  return tx->commit();
}

namespace {

Result<std::optional<std::string>> stored_model(db::Connection& conn) {
  auto st = conn.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!st) return fail(st.error());
  st->bind(1, store::kMeaningModelKey);
  return st->maybe_one([](db::Row& r) { return r.text(0); });
}

Result<bool> any_meaning(db::Connection& conn) {
  return conn.scalar<bool>("SELECT EXISTS (SELECT 1 FROM meanings)");
}

}  // namespace

Result<bool> store::settle_meaning_model(const Store& store, std::string_view identity) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  auto stored = stored_model(*conn);
  if (!stored) return fail(stored.error());
  if (stored->has_value() && **stored == identity) return false;
  auto held = any_meaning(*conn);
  if (!held) return fail(held.error());
  // Vectors of another model (or of one never named) mean nothing beside the new model's, even at
  // the same length: their messages are worked out again.
  if (*held) {
    if (auto r = conn->execute("INSERT OR IGNORE INTO meaning_todo SELECT message_id FROM meanings"); !r)
      return fail(r.error());
    if (auto r = conn->execute("DELETE FROM meanings"); !r) return fail(r.error());
  }
  if (auto r = conn->execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", kMeaningModelKey, identity);
      !r)
    return fail(r.error());
  if (auto r = tx->commit(); !r) return fail(r.error());
  return *held;
}

Result<bool> store::meanings_are_of(const Store& store, std::string_view identity) {
  if (identity.empty()) return true;
  auto conn = store.reading_db();
  auto stored = stored_model(*conn);
  if (!stored) return fail(stored.error());
  if (stored->has_value()) return **stored == identity;
  auto held = any_meaning(*conn);
  if (!held) return fail(held.error());
  return !*held;
}

Result<std::vector<store::MeaningMatch>> store::closest_meanings(
    const Store& store, std::span<const std::uint8_t> query, std::int64_t limit,
    const std::optional<std::vector<std::int64_t>>& folders) {
  if (limit <= 0 || query.empty() || (folders && folders->empty())) return std::vector<MeaningMatch>{};
  auto conn = store.reading_db();
  BestOf best(static_cast<std::size_t>(limit));

  // The folder and verdict test of the rows held in `pending`, which then empties.
  std::vector<Candidate> pending;
  const std::string folder_ids = folders ? db::json_ids(*folders) : std::string();
  const auto test_pending = [&]() -> Result<void> {
    if (pending.empty()) return {};
    std::vector<std::int64_t> ids;
    ids.reserve(pending.size());
    for (const auto& c : pending) ids.push_back(c.message_id);
    auto st = conn->prepare(
        "SELECT m.id FROM messages m LEFT JOIN verdicts v ON v.message_key = m.message_key\n"
        "WHERE m.id IN (SELECT value FROM json_each(?1))\n"
        "AND m.folder_id IN (SELECT value FROM json_each(?2)) AND COALESCE(v.risk, 0) = 0");
    if (!st) return fail(st.error());
    st->bind_ids(1, ids).bind(2, folder_ids);
    std::unordered_set<std::int64_t> passed;
    if (auto read = st->each([&](db::Row& r) { passed.insert(r.i64(0)); }); !read) return fail(read.error());
    for (const auto& c : pending)
      if (passed.contains(c.message_id)) best.offer(c);
    pending.clear();
    return {};
  };

  auto st = conn->prepare("SELECT message_id, vector FROM meanings");
  if (!st) return fail(st.error());
  std::int64_t position = 0;
  auto scanned = st->each([&](db::Row& r) -> Result<void> {
    const std::int64_t at = position++;
    const auto bytes = r.blob_view(1);
    if (!bytes || bytes->size() != query.size()) return {};
    const float similarity = static_cast<float>(meaning_dot(query, *bytes)) / kSimilarityScale;
    if (!(similarity >= kLeastKeptSimilarity) || !best.could_take(similarity)) return {};
    const Candidate c{r.i64(0), similarity, at};
    if (!folders) {
      best.offer(c);
      return {};
    }
    pending.push_back(c);
    if (pending.size() >= kCandidateBatch) return test_pending();
    return {};
  });
  if (!scanned) return fail(scanned.error());
  if (auto r = test_pending(); !r) return fail(r.error());
  return best.best_first();
}

}  // namespace velmio
