// Merging the search indexes after the writing instead of during it.
//
// Every transaction that writes a full-text index leaves it one new segment, and left to itself
// the index merges segments as they come: a level of a few segments is merged into one on the
// next write, and the data of a large first sync is rewritten once per level it climbs (at 20,000
// messages that merging was two fifths of the pages the writer wrote and a third of its CPU). So
// the indexes never merge on their own (no automatic merging; a crisis merge only past
// kCrisisSegments segments on one level, a bound that a sync's passes never reach), and the
// program merges them itself after each sync, in short steps of the writer: what one pass wrote
// is merged once, together, instead of level by level while the pass waits. Searches read every
// segment, merged or not, so their answers never depend on how far the merging has come.
#pragma once

#include <chrono>

#include "base/error.h"
#include "store/db.h"
#include "store/store.h"

namespace velmio::store {

// Segments on one level past which an index merges them at once, whatever the program does: a
// bound on what a search reads if the merging after syncs never runs (a program that only writes).
inline constexpr int kCrisisSegments = 128;
// Segments on one level that a merge step waits for before it merges them into one: each merge
// of a level rewrites what it holds, so the fewer times a row climbs a level, the fewer pages; a
// search reads at most this many segments a level less one, besides the crisis bound.
inline constexpr int kMergeAtSegments = 16;
// The index's leaf size, in bytes: a leaf is one row of its data table, and the cipher keeps 80 bytes
// of each 4,096-byte page for itself, so the index's own default (4,050 bytes) spilled every leaf
// onto a second page (read and written, decrypted and encrypted, with the first). This size fits
// one page with room for the row's header.
inline constexpr int kLeafBytes = 3850;
// Output pages of one merge step: a step's transaction holds the writer about a tenth of a second.
inline constexpr int kMergeStepPages = 400;

// The settings above, written into both indexes (once per store: the indexes keep them; leaves
// written before keep their size).
[[nodiscard]] Result<void> merge_search_later(db::Connection& conn);

// One merge step of both indexes in one transaction of the writer: up to `pages` output pages each,
// merging the level with most segments once it holds kMergeAtSegments. Answers whether any work was done.
[[nodiscard]] Result<bool> merge_search_step(db::Connection& conn, int pages = kMergeStepPages);

// Merge steps until the indexes have nothing left to merge or `budget` has passed. Answers whether
// work is left (the next call goes on where this one stopped).
[[nodiscard]] Result<bool> merge_search_indexes(const Store& store, std::chrono::milliseconds budget);

}  // namespace velmio::store
