// The queue of mail waiting for meaning vectors, the stored vectors, the scan that finds the ones
// closest to a query, and the identity of the model the stored vectors came from.
//
// A vector is one signed byte per dimension (newmail/meanings.h quantises them); an empty blob
// marks a message that could not be embedded. The vectors stay in the encrypted store and nowhere
// else: a search reads their pages through one reader connection, row by row, and holds only the
// best few in memory, whatever the number of vectors.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/store.h"

namespace velmio::store {

// The settings row that names the model the stored vectors came from ("" or absent: not known).
inline constexpr std::string_view kMeaningModelKey = "meaning_model";

// The newest queued messages outside junk, trash and drafts, with the text to embed: subject, a
// full stop and a space, then the body text (or the preview when the body has none) (reader).
[[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::string>>> mail_wanting_meaning(const Store& store,
                                                                                             std::int64_t limit);
// Stores a message's quantised vector (empty: none could be made) and takes it off the queue, both
// or neither, in a commit that does not wait for the disk (the vector can be worked out again).
[[nodiscard]] Result<void> save_meaning(const Store& store, std::int64_t message_id,
                                        const std::vector<std::uint8_t>& bytes);

// Makes the stored vectors those of the model named `identity` (not empty), in one writer
// transaction: when the store names another model, or names none and holds vectors, every
// message with a vector goes back on the queue, the vectors are deleted and `identity` is stored
// under kMeaningModelKey; with no vectors and no name, only the name is stored. Answers whether
// vectors were dropped. On an error nothing changed.
[[nodiscard]] Result<bool> settle_meaning_model(const Store& store, std::string_view identity);
// Whether the stored vectors may be compared with those of the model named `identity`: always for
// an empty identity; otherwise when the store names that model, or names none and holds no vector
// (reader).
[[nodiscard]] Result<bool> meanings_are_of(const Store& store, std::string_view identity);

// A stored vector close to a query.
struct MeaningMatch {
  std::int64_t message_id = 0;
  float similarity = 0;  // the byte dot product, in single precision, divided by 127 x 127
  bool operator==(const MeaningMatch&) const = default;
};

// The least similarity closest_meanings keeps (0.45 as a single-precision value).
inline constexpr float kLeastKeptSimilarity = 0.45f;

// The dot product of two byte vectors of one length, each byte read as a signed value, summed
// exactly whatever the length. Pure; any thread.
std::int64_t meaning_dot(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// The stored vectors closest to `query`, best first, at most `limit` (reader): every stored vector
// that is a blob of exactly the query's length (an empty query matches nothing) with a
// similarity of kLeastKeptSimilarity or more; equal similarities keep the order the rows were
// read in. With `folders`, only messages in those folders whose spam verdict is absent or has
// risk 0 count, and an empty set matches nothing. The folder set is bound, never written into the
// statement. Memory stays bounded by `limit` and a small batch of candidates.
[[nodiscard]] Result<std::vector<MeaningMatch>> closest_meanings(const Store& store,
                                                                 std::span<const std::uint8_t> query,
                                                                 std::int64_t limit,
                                                                 const std::optional<std::vector<std::int64_t>>& folders);

}  // namespace velmio::store
