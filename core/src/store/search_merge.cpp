#include "store/search_merge.h"

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace velmio::store {

namespace {

constexpr std::string_view kIndexes[] = {"search_index", "search_index_own"};

}  // namespace

Result<void> merge_search_later(db::Connection& conn) {
  for (std::string_view index : kIndexes) {
    // Our own table names and numbers: nothing from outside enters the statements.
    const std::string name(index);
    const std::string set = "INSERT INTO " + name + " (" + name + ", rank) VALUES ";
    if (auto done = conn.exec(set + "('automerge', 0)"); !done) return done;
    if (auto done = conn.exec(set + "('crisismerge', " + std::to_string(kCrisisSegments) + ")"); !done) return done;
    if (auto done = conn.exec(set + "('usermerge', " + std::to_string(kMergeAtSegments) + ")"); !done) return done;
    if (auto done = conn.exec(set + "('pgsz', " + std::to_string(kLeafBytes) + ")"); !done) return done;
  }
  return {};
}

Result<bool> merge_search_step(db::Connection& conn, int pages) {
  auto tx = conn.begin(db::Durability::Refetchable);
  if (!tx) return fail(tx.error());
  bool worked = false;
  for (std::string_view index : kIndexes) {
    const std::string name(index);
    // The index writes its structure record only when it merged something, and each page it
    // writes is a row of its data table: fewer than two changes means nothing was left to merge.
    const auto before = sqlite3_total_changes64(conn.raw());
    auto done = conn.execute("INSERT INTO " + name + " (" + name + ", rank) VALUES ('merge', ?1)", pages);
    if (!done) return fail(done.error());
    if (sqlite3_total_changes64(conn.raw()) - before >= 2) worked = true;
  }
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return worked;
}

Result<bool> merge_search_indexes(const Store& store, std::chrono::milliseconds budget) {
  const auto until = std::chrono::steady_clock::now() + budget;
  for (;;) {
    auto worked = merge_search_step(*store.db());
    if (!worked) return fail(worked.error());
    if (!*worked) return false;
    if (std::chrono::steady_clock::now() >= until) return true;
  }
}

}  // namespace velmio::store
