// The store's side of recurring payments; see subscriptions.h.
#include "store/subscriptions.h"

#include <atomic>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/utf8.h"
#include "classify/visible.h"
#include "store/settings.h"
#include "subscriptions/reading.h"

namespace velmio::store {

namespace {

using subscriptions::Mail;
using subscriptions::Saved;

// Keeps the user's own entries for recurring payments in one settings row, and gathers the mail
// from which payments are worked out. Adding, editing and removing run through change_layer, which
// reads the row, applies the change and writes it back under one mutex. The gathering selects
// candidate rows by SQL, drops repeated copies, and takes texts from a shared cache or else from
// the bodies table. The two halves meet in subscriptions(), which lays the saved entries over the
// worked-out payments.
constexpr std::string_view kRow = "subscriptions";
// 400 × 86,400 seconds, the unit in which messages.date is compared.
constexpr std::int64_t kWindow = 34'560'000;  // 400 days
constexpr std::size_t kBatch = 500;
constexpr std::size_t kTextChars = 8'000;
constexpr std::size_t kCacheEntries = 20'000;
// Texts of up to 8,000 four-byte characters: the entry bound alone could hold hundreds of MB.
constexpr std::size_t kCacheBytes = 64u << 20;

// A function-local static is built once, on first use, even when several threads arrive together.
// The mutex is not recursive.
std::mutex& layer_mutex() {
  static std::mutex m;
  return m;
}

// Atomic because gatherings on several threads may count at the same time without sharing a lock.
std::atomic<std::uint64_t>& body_queries() {
  static std::atomic<std::uint64_t> n{0};
  return n;
}

// The mutex guards both other members. `bytes` is the sum of the sizes of the stored texts,
// without their keys, and must change whenever `texts` does.
struct TextCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> texts;
  std::size_t bytes = 0;
};

TextCache& text_cache() {
  static TextCache cache;
  return cache;
}

struct Head {
  std::int64_t id = 0;
  std::string key;
  std::int64_t account_id = 0;
  std::string from_name;
  std::string from_addr;
  std::string subject;
  std::int64_t date = 0;
  std::string snippet;
  bool bulk = false;
};

// Distinct mails can share one Message-ID, so sender, date and subject are part of the key too.
// The unit separator keeps neighbouring parts from running together. The spare 32 bytes cover
// three separators and a date of up to 20 characters.
std::string cache_key(const Head& h) {
  std::string k;
  k.reserve(h.key.size() + h.from_addr.size() + h.subject.size() + 32);
  k.append(h.key).append("\x1f").append(h.from_addr).append("\x1f").append(std::to_string(h.date));
  k.append("\x1f").append(h.subject);
  return k;
}

// Steps over whole characters and cuts at the byte offset reached, so a multi-byte character is
// not split. A text shorter than the limit comes back whole.
std::string first_chars(std::string_view s, std::size_t chars) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < chars && at < s.size(); ++n) utf8::next_char(s, at);
  return std::string(s.substr(0, at));
}

// An empty string counts as blank too, since the search then finds nothing.
bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// A mail qualifies by its purchase mark or by a word in its subject; LIKE ignores the case of
// ASCII letters. A row without a Message-ID gets '#' and its row id as key, so it never matches
// another row. The column order is the one in which candidates() fills Head.
constexpr std::string_view kCandidates =
    "SELECT m.id, COALESCE(m.rfc_id, '#' || m.id), m.account_id, m.from_name,"
    " m.from_addr, m.subject, m.date, m.snippet,"
    " m.unsubscribe IS NOT NULL OR m.category IN ('promotions', 'newsletters')"
    " FROM messages m"
    " JOIN folders f ON f.id = m.folder_id"
    " WHERE m.date > ?1 AND m.is_draft = 0"
    " AND f.role NOT IN ('trash', 'junk', 'drafts', 'sent')"
    " AND (m.purchase = 1"
    " OR m.subject LIKE '%renew%' OR m.subject LIKE '%subscription%'"
    " OR m.subject LIKE '%membership%' OR m.subject LIKE '%cancel%'"
    " OR m.subject LIKE '%trial%' OR m.subject LIKE '%payment%'"
    " OR m.subject LIKE '%your plan%' OR m.subject LIKE '%receipt%'"
    " OR m.subject LIKE '%invoice%' OR m.subject LIKE '%billing%'"
    " OR m.subject LIKE '%unsuccessful%' OR m.subject LIKE '%ended%')"
    " ORDER BY m.date";

Result<std::vector<Head>> candidates(const Store& store, std::int64_t now) {
  auto conn = store.reading_db();
  auto st = conn->prepare(kCandidates);
  if (!st) return fail(st.error());
  // A time near the start of the range has no 400 days before it: every message is later.
  st->bind(1, now >= std::numeric_limits<std::int64_t>::min() + kWindow ? now - kWindow
                                                                        : std::numeric_limits<std::int64_t>::min());
  std::vector<Head> heads;
  while (true) {
    // A failing step is the store's error: a shorter list would show as if it were complete.
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) break;
    db::Row r(st->raw());
    Head h{r.i64(0),  r.text(1), r.i64(2), r.opt_text(3).value_or(""), r.opt_text(4).value_or(""),
           r.opt_text(5).value_or(""), r.i64(6), r.opt_text(7).value_or(""), r.flag(8)};
    if (r.error()) continue;  // an unreadable row is skipped
    heads.push_back(std::move(h));
  }
  return heads;
}

// The texts of the listed messages' bodies, by message id, in batches of at most 500 ids.
Result<std::unordered_map<std::int64_t, std::string>> body_texts(const Store& store,
                                                                 const std::vector<std::int64_t>& ids) {
  std::unordered_map<std::int64_t, std::string> texts;
  // 1,200 ids make three queries, of 500, 500 and 200. With no ids the loop does not run and no
  // connection is taken.
  for (std::size_t from = 0; from < ids.size(); from += kBatch) {
    const std::size_t n = std::min(kBatch, ids.size() - from);
    std::string sql = "SELECT message_id, text, html FROM bodies WHERE message_id IN (";
    for (std::size_t i = 0; i < n; ++i) sql.append(i == 0 ? "?" : ",?");
    sql.append(")");
    auto conn = store.reading_db();
    auto st = conn->prepare(sql);
    if (!st) return fail(st.error());
    for (std::size_t i = 0; i < n; ++i) st->bind(static_cast<int>(i + 1), ids[from + i]);
    body_queries().fetch_add(1);
    auto rows = st->each([&](db::Row& r) {
      const std::int64_t id = r.i64(0);
      const auto text = r.opt_text(1);
      const auto html = r.opt_text(2);
      // A text part of nothing but whitespace gives way to the HTML. A message with neither gets
      // no entry in the map, which the caller takes as the sign to use the snippet.
      if (text && !blank(*text)) {
        texts[id] = first_chars(*text, kTextChars);
      } else if (html) {
        texts[id] = first_chars(visible::visible_text(*html), kTextChars);
      }
    });
    if (!rows) return fail(rows.error());
  }
  return texts;
}

// The read-change-write of the layer under the one lock.
template <class F>
auto change_layer(const Store& store, F&& change) -> decltype(change(std::declval<Saved&>())) {
  // Held until the function returns, so the write is covered as well. `change` must not call
  // another function that goes through change_layer: it would lock the same mutex again on the
  // same thread.
  std::lock_guard lock(layer_mutex());
  auto row = setting(store, kRow);
  if (!row) return fail(row.error());
  Saved saved;
  if (*row) {
    if (auto read = subscriptions::read_saved(**row)) {
      saved = std::move(*read);
    } else {
      const std::string aside = std::string(kRow) + ".unreadable-" + std::to_string(std::time(nullptr));
      // If the copy cannot be stored, the change stops here, before the only text of the user's
      // entries is overwritten.
      if (auto kept = set_setting(store, aside, **row); !kept) return fail(kept.error());
      std::cerr << "velmio: the stored recurring payments could not be read; their text is kept in the setting \""
                << aside << "\"\n";
    }
  }
  auto result = change(saved);
  // A refused change leaves before the write, so the stored row stays as it was.
  if (!result) return result;
  if (auto saved_ok = save_subscriptions(store, saved); !saved_ok) return fail(saved_ok.error());
  return result;
}

}  // namespace

// Takes no lock and changes nothing: an unreadable row merely reads as empty here, and is set
// aside only when a change comes through change_layer.
Result<Saved> saved_subscriptions(const Store& store) {
  auto row = setting(store, kRow);
  if (!row) return fail(row.error());
  if (!*row) return Saved{};
  return subscriptions::read_saved(**row).value_or(Saved{});
}

Result<void> save_subscriptions(const Store& store, const Saved& saved) {
  return set_setting(store, kRow, subscriptions::write_saved(saved));
}

Result<std::string> add_subscription(const Store& store, std::string_view name, double amount,
                                     std::string_view currency, subscriptions::Period period,
                                     std::optional<std::int64_t> next) {
  // The refusals come before anything is read.
  Saved probe;
  // A trial run on an empty layer. Bad input is thus turned away before the lock is taken, and
  // before an unreadable row would be copied aside. The string returned to the caller comes from
  // the second run, on the real layer.
  if (auto refused = subscriptions::add_manual(probe, name, amount, currency, period, next); !refused) {
    return fail(refused.error());
  }
  return change_layer(store, [&](Saved& saved) {
    return subscriptions::add_manual(saved, name, amount, currency, period, next);
  });
}

Result<void> edit_subscription(const Store& store, const std::string& key, const subscriptions::Change& change) {
  // Both ends of the range are allowed, and a change that carries no `next` skips the test.
  if (change.next && (*change.next < 0 || *change.next > subscriptions::kLastNext)) return fail(CoreError::bad_request());
  return change_layer(store, [&](Saved& saved) { return subscriptions::edit_payment(saved, key, change); });
}

// Reports success whether or not the key was in the layer, and writes the layer back either way.
// Only a store failure makes it fail.
Result<void> remove_subscription(const Store& store, const std::string& key) {
  return change_layer(store, [&](Saved& saved) -> Result<void> {
    subscriptions::remove_payment(saved, key);
    return {};
  });
}

Result<std::vector<Mail>> subscription_mail(const Store& store, std::int64_t now) {
  auto all = candidates(store, now);
  if (!all) return fail(all.error());
  std::vector<Head> heads;
  {
    std::set<std::pair<std::int64_t, std::string>> met;
    for (Head& h : *all) {
      // One mail in two folders of an account is taken once, while two accounts that both received
      // it keep one each. Rows come oldest first, so the first copy met is the one considered.
      if (!met.emplace(h.account_id, h.key).second) continue;
      if (!subscriptions::subject_passes(h.subject)) continue;
      heads.push_back(std::move(h));
    }
  }
  // keys[i] belongs to heads[i]. The keys are built now because the last loop moves the sender and
  // subject out of the heads.
  std::vector<std::string> keys;
  keys.reserve(heads.size());
  for (const Head& h : heads) keys.push_back(cache_key(h));

  TextCache& cache = text_cache();
  std::vector<std::int64_t> missing;
  {
    // The lock covers only the look-up and is released before the bodies are read, so other
    // gatherings need not wait for the database.
    std::lock_guard lock(cache.mutex);
    for (std::size_t i = 0; i < heads.size(); ++i) {
      if (!cache.texts.contains(keys[i])) missing.push_back(heads[i].id);
    }
  }
  auto read = body_texts(store, missing);
  if (!read) return fail(read.error());

  std::vector<Mail> mails;
  mails.reserve(heads.size());
  std::lock_guard lock(cache.mutex);
  if (cache.texts.size() > kCacheEntries || cache.bytes > kCacheBytes) {
    cache.texts.clear();
    cache.bytes = 0;
  }
  for (std::size_t i = 0; i < heads.size(); ++i) {
    Head& h = heads[i];
    std::string text;
    if (const auto hit = cache.texts.find(keys[i]); hit != cache.texts.end()) {
      text = *hit->second;
    } else if (const auto body = read->find(h.id); body != read->end()) {
      // Reached only when the key is absent from the map, under the lock taken above, so a text is
      // counted once even if two calls read the same body.
      cache.bytes += body->second.size();
      cache.texts[keys[i]] = std::make_shared<const std::string>(body->second);
      text = body->second;
    } else {
      // The snippet is not put in the cache, so a later call asks for the body again and can find
      // one stored since.
      text = h.snippet;
    }
    mails.push_back(Mail{std::move(h.from_name), std::move(h.from_addr), std::move(h.subject), std::move(text),
                         h.account_id, h.date, h.bulk});
  }
  return mails;
}

Result<subscriptions::Subscriptions> subscriptions(const Store& store, std::int64_t now) {
  auto mails = subscription_mail(store, now);
  if (!mails) return fail(mails.error());
  auto saved = saved_subscriptions(store);
  if (!saved) return fail(saved.error());
  // The same `now` ends the mail window, dates the worked-out payments and places the layer, so
  // the three steps agree on the time.
  return subscriptions::lay_over(subscriptions::work_out(*mails, now), *saved, now);
}

// Counts batches, not calls: a gathering that misses 1,200 texts adds 3, and one served wholly
// from the cache adds 0.
std::uint64_t subscription_body_queries() { return body_queries().load(); }

void forget_subscription_texts() {
  TextCache& cache = text_cache();
  std::lock_guard lock(cache.mutex);
  cache.texts.clear();
  cache.bytes = 0;
}

}  // namespace velmio::store
