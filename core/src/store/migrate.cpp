// The migration runner: brings any earlier database to the current schema.
//
// Design note. Batch n leaves user_version = n, committed together with the batch, so an upgrade
// interrupted anywhere resumes at the next batch. Because earlier program versions sometimes lost
// objects (an interrupted upgrade, a repaired file), every opening also reads what each batch
// creates straight from its SQL text (made_by) and:
//   - re-runs an applied batch whose objects have *all* vanished (the heal pass), except batches
//     that create something a later batch drops or renames away (re-running those would bring
//     back dead tables or old trigger forms);
//   - skips a pending batch whose objects all exist already, still moving user_version past it;
//   - when the tags table is missing from a database that claims to be past the batch creating
//     it, restarts at that batch in repair mode, with shortcuts for batches whose "all there" test
//     would misread a partly present state.
// Data-only batches have nothing to find, so they always run when pending and never heal.
#include "store/store.h"
#include "base/ascii.h"
#include "base/text.h"
#include "store/search_batch.h"
#include "store/search_merge.h"
#include "store/threads.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdint>

namespace velmio {

namespace store {

namespace {

// Decodes one UTF-8 scalar at s[i]; returns its length (1 for a stray byte).
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) len = 1;
  if (len == 1) {
    cp = b;
    return 1;
  }
  cp = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

// Splits at white space and ';' (and '(' when asked), drops empties, lower-cases ASCII letters.
std::vector<std::string> words(std::string_view text, bool split_at_paren) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = utf8_at(text, i, cp);
    const bool cut = text::is_white_space(cp) || cp == U';' || (split_at_paren && cp == U'(');
    if (cut) {
      if (!cur.empty()) out.push_back(ascii::lower(cur));
      cur.clear();
    } else {
      cur.append(text.substr(i, n));
    }
    i += n;
  }
  if (!cur.empty()) out.push_back(ascii::lower(cur));
  return out;
}

std::string word_at(const std::vector<std::string>& w, std::size_t i) { return i < w.size() ? w[i] : std::string(); }

}  // namespace

std::vector<Made> made_by(std::string_view batch) {
  const auto w = words(batch, /*split_at_paren=*/true);
  std::vector<Made> out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] == "create") {
      std::size_t j = i + 1;
      if (word_at(w, j) == "unique") ++j;
      if (word_at(w, j) == "virtual") ++j;
      const std::string kind = word_at(w, j);
      if (kind != "table" && kind != "index" && kind != "trigger") continue;
      ++j;
      if (word_at(w, j) == "if" && word_at(w, j + 1) == "not" && word_at(w, j + 2) == "exists") j += 3;
      const std::string name = word_at(w, j);
      if (!name.empty()) out.push_back(Made{name, {}});
    } else if (w[i] == "alter" && word_at(w, i + 1) == "table" && word_at(w, i + 3) == "add") {
      std::size_t j = i + 4;
      if (word_at(w, j) == "column") ++j;
      out.push_back(Made{word_at(w, i + 2), word_at(w, j)});
    }
  }
  return out;
}

std::vector<std::string> gone_later() {
  std::vector<std::string> out;
  for (std::string_view batch : batches()) {
    const auto w = words(batch, /*split_at_paren=*/false);
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (w[i] == "drop") {
        const std::string kind = word_at(w, i + 1);
        if (kind != "table" && kind != "index" && kind != "trigger") continue;
        out.push_back(word_at(w, i + 2) == "if" ? word_at(w, i + 4) : word_at(w, i + 2));
      } else if (w[i] == "alter" && word_at(w, i + 1) == "table" && word_at(w, i + 3) == "rename") {
        out.push_back(word_at(w, i + 2));
      }
    }
  }
  return out;
}

Result<bool> has_object(db::Connection& conn, std::string_view name) {
  auto st = conn.prepare("SELECT 1 FROM sqlite_master WHERE name = ?1");
  if (!st) return fail(st.error());
  st->bind(1, name);
  return st->step();
}

Result<bool> is_there(db::Connection& conn, std::string_view table, std::string_view column) {
  auto st = conn.prepare("SELECT 1 FROM pragma_table_xinfo(?1) WHERE name = ?2");
  if (!st) return fail(st.error());
  st->bind(1, table).bind(2, column);
  return st->step();
}

Result<Presence> how_much_there(db::Connection& conn, std::string_view batch) {
  const auto made = made_by(batch);
  if (made.empty()) return Presence::Partly;
  std::size_t found = 0;
  for (const auto& m : made) {
    auto there = m.column.empty() ? has_object(conn, m.name) : is_there(conn, m.name, m.column);
    if (!there) return fail(there.error());
    if (*there) ++found;
  }
  if (found == 0) return Presence::Nothing;
  if (found == made.size()) return Presence::All;
  return Presence::Partly;
}

std::span<const OneTimeRepair> one_time_repairs() {
  // The own words of the bodies stored before the own-words index existed (search_own_todo), in
  // one transaction: the index is made once per store.
  static const std::vector<OneTimeRepair> repairs = [] {
    std::vector<OneTimeRepair> all(thread_repairs().begin(), thread_repairs().end());
    all.push_back({"index_own_words", [](db::Connection& conn) -> Result<void> {
                     auto tx = conn.begin(db::Durability::Refetchable);
                     if (!tx) return fail(tx.error());
                     if (auto done = store::index_own_words(conn); !done) return done;
                     return tx->commit();
                   }});
    // A store with no own-words rows to move (a new one) drops the old index at once; one with
    // rows moves them after opening (move_some_own_words).
    all.push_back({"own_words_moved_if_none", [](db::Connection& conn) -> Result<void> {
                     auto tx = conn.begin();
                     if (!tx) return fail(tx.error());
                     if (auto done = store::end_own_words_move_if_empty(conn); !done) return done;
                     return tx->commit();
                   }});
    // The search indexes stop merging as they are written; the program merges them after each
    // sync (search_merge.h).
    all.push_back({"search_merged_after_sync", [](db::Connection& conn) -> Result<void> {
                     auto tx = conn.begin();
                     if (!tx) return fail(tx.error());
                     if (auto done = store::merge_search_later(conn); !done) return done;
                     return tx->commit();
                   }});
    return all;
  }();
  return repairs;
}

}  // namespace store

namespace {

using store::Presence;

// Runs a batch the file has seen again when none of its objects exist. Asked again under the
// write lock: another program opening the same file may have healed it a moment ago.
Result<void> run_batch_alone(db::Connection& conn, std::string_view batch) {
  auto tx = conn.begin();
  if (!tx) return fail(tx.error());
  auto presence = store::how_much_there(conn, batch);
  if (!presence) return fail(presence.error());
  if (*presence != Presence::Nothing) return tx->commit();
  if (auto r = conn.exec(batch); !r) return r;
  return tx->commit();
}

// The shortcuts of repair mode: objects whose presence decides a batch on their own, because the
// batch's other objects may be there from an earlier partial state.
Result<bool> skipped_in_repair(db::Connection& conn, std::string_view batch) {
  if (batch.find("ADD COLUMN message_key") != std::string_view::npos) {
    auto st = conn.prepare("SELECT 1 FROM pragma_table_xinfo('messages') WHERE name = 'message_key'");
    if (!st) return fail(st.error());
    return st->step();
  }
  for (std::string_view name : {"meaning_todo", "agent_activity", "messages_newsletters"}) {
    for (std::string_view verb : {"CREATE TABLE ", "CREATE INDEX "}) {
      if (batch.find(std::string(verb) + std::string(name)) != std::string_view::npos) return store::has_object(conn, name);
    }
  }
  return false;
}

// Each batch runs under the write lock (an immediate transaction), and the version is read again
// inside it: when several programs open a new file at once, exactly one applies each batch and
// the others find it done. Outside repair mode a version at or past n means it is done.
Result<void> run_pending(db::Connection& conn, int n, std::string_view batch, bool repair_mode) {
  auto tx = conn.begin();
  if (!tx) return fail(tx.error());
  if (!repair_mode) {
    auto now = conn.scalar<std::int64_t>("PRAGMA user_version");
    if (!now) return fail(now.error());
    if (*now >= n) return tx->commit();
  }
  bool skip = false;
  if (repair_mode) {
    auto s = skipped_in_repair(conn, batch);
    if (!s) return fail(s.error());
    skip = *s;
  }
  if (!skip) {
    auto presence = store::how_much_there(conn, batch);
    if (!presence) return fail(presence.error());
    skip = *presence == Presence::All;
  }
  if (!skip) {
    if (auto r = conn.exec(batch); !r) return r;
  }
  // A pragma takes no parameters; n is our own small number.
  if (auto r = conn.exec("PRAGMA user_version = " + std::to_string(n)); !r) return r;
  return tx->commit();
}

Result<bool> repair_done(db::Connection& conn, const std::string& name) {
  auto st = conn.prepare("SELECT 1 FROM repairs WHERE name = ?1");
  if (!st) return fail(st.error());
  st->bind(1, name);
  return st->step();
}

Result<void> run_repair(db::Connection& conn, const OneTimeRepair& repair) {
  auto done = repair_done(conn, repair.name);
  if (!done) return fail(done.error());
  if (*done) return {};
  if (auto r = repair.run(conn); !r) return r;
  auto recorded = conn.execute("INSERT OR IGNORE INTO repairs (name) VALUES (?1)", repair.name);
  if (!recorded) return fail(recorded.error());
  return {};
}

// Turning a new file to the write-ahead log needs it to itself, and the library answers "busy"
// at once rather than waiting, so while other programs open the same new file this waits its turn
// as a lock does (a file already in that mode answers at once).
Result<void> use_write_ahead_log(db::Connection& conn) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(db::kBusyTimeoutMs);
  for (;;) {
    auto r = conn.exec("PRAGMA journal_mode = WAL");
    const DbError* e = r ? nullptr : r.error().source();
    if (r || e == nullptr || e->code != SQLITE_BUSY || std::chrono::steady_clock::now() >= give_up) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Whether migrate does the work it finds, or only looks (for a file many programs open at once,
// none of which may change it while they share their turn at opening it).
enum class Migrate { Apply, OnlyLook };

// Brings the file to the current schema; when only looking, answers whether it is there already
// (current schema, nothing to heal, every repair done) and writes nothing. After Apply it answers
// true. Either way the connection leaves with this program's settings.
Result<bool> migrate(db::Connection& conn, std::span<const OneTimeRepair> repairs, Migrate how) {
  const bool look = how == Migrate::OnlyLook;
  if (look) {
    // Asking turns nothing: a file not yet in write-ahead mode has work to do.
    auto mode = conn.scalar<std::string>("PRAGMA journal_mode");
    if (!mode) return fail(mode.error());
    if (*mode != "wal") return false;
  } else if (auto r = use_write_ahead_log(conn); !r) {
    return fail(r.error());
  }
  const std::string busy = "PRAGMA busy_timeout = " + std::to_string(db::kBusyTimeoutMs);
  // Every miss of the page cache is a read plus a decryption; the library's default cache (2 MB)
  // missed on most pages of a large folder. The level of waiting for the disk is set here rather
  // than left to the library's default because Refetchable transactions return to it.
  for (const std::string& pragma : {std::string("PRAGMA foreign_keys = ON"), busy,
                                    "PRAGMA cache_size = " + std::to_string(-db::kWriterCacheKiB),
                                    std::string("PRAGMA synchronous = FULL")}) {
    if (auto r = conn.exec(pragma); !r) return fail(r.error());
  }
  auto version = conn.scalar<std::int64_t>("PRAGMA user_version");
  if (!version) return fail(version.error());
  const auto all = store::batches();
  const int count = static_cast<int>(all.size());
  int v = static_cast<int>(std::clamp<std::int64_t>(*version, 0, count));
  if (look && v < count) return false;

  // Repair mode: a file past the batch that creates tags, but without tags.
  int t = count;
  for (int i = 0; i < count; ++i) {
    if (all[i].find("CREATE TABLE tags") != std::string_view::npos) {
      t = i;
      break;
    }
  }
  bool repair_mode = false;
  if (v > t) {
    auto tags = store::has_object(conn, "tags");
    if (!tags) return fail(tags.error());
    if (!*tags) {
      if (look) return false;
      v = t;
      repair_mode = true;
    }
  }

  const auto gone = store::gone_later();
  for (int i = 0; i < v; ++i) {
    const auto made = store::made_by(all[i]);
    const bool touches_gone = std::any_of(made.begin(), made.end(), [&](const store::Made& m) {
      return std::find(gone.begin(), gone.end(), m.name) != gone.end();
    });
    if (touches_gone) continue;
    auto presence = store::how_much_there(conn, all[i]);
    if (!presence) return fail(presence.error());
    if (*presence != Presence::Nothing) continue;
    if (look) return false;
    if (auto r = run_batch_alone(conn, all[i]); !r) return fail(r.error());
  }

  for (int n = v + 1; n <= count; ++n) {
    if (auto r = run_pending(conn, n, all[n - 1], repair_mode); !r) return fail(r.error());
  }

  for (const auto& repair : repairs) {
    if (look) {
      auto done = repair_done(conn, repair.name);
      if (!done) return fail(done.error());
      if (!*done) return false;
    } else if (auto r = run_repair(conn, repair); !r) {
      return fail(r.error());
    }
  }
  return true;
}

}  // namespace

Result<Store> Store::init(db::Connection writer, std::span<const OneTimeRepair> repairs) {
  if (auto r = migrate(writer, repairs, Migrate::Apply); !r) return fail(r.error());
  return Store(std::move(writer));
}

Result<std::optional<Store>> Store::init_if_current(db::Connection writer) {
  auto current = migrate(writer, store::one_time_repairs(), Migrate::OnlyLook);
  if (!current) return fail(current.error());
  if (!*current) return std::optional<Store>();
  return std::optional<Store>(Store(std::move(writer)));
}

Result<Store> Store::init(db::Connection writer) { return init(std::move(writer), store::one_time_repairs()); }

}  // namespace velmio
