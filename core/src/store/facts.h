// Facts and unsubscribe links read from the bodies, and the held-images count.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/derived.h"
#include "store/mail.h"
#include "store/search_batch.h"
#include "store/store.h"

namespace velmio::store {

// The facts of a body's HTML (none without HTML).
using FactsOf = std::function<std::vector<facts::Fact>(const std::optional<std::string>& html)>;
// The unsubscribe link of a body's HTML for mail from `sender`, when it has one.
using WayOutOf =
    std::function<std::optional<std::string>(const std::optional<std::string>& html, std::string_view sender)>;
// One batch of the facts back-fill over bodies stored earlier, their facts worked out by
// `facts_of`; a short batch ends it for good.
[[nodiscard]] Result<void> fill_some_facts(const Store& store, std::int64_t batch, const FactsOf& facts_of);
// One batch of the unsubscribe-link back-fill, newest bodies first, links found by `way_out_of`.
[[nodiscard]] Result<void> fill_some_ways_out(const Store& store, std::int64_t batch, const WayOutOf& way_out_of);
// The text and preview of a body stored with a text made from its HTML in an earlier way (see
// derived::text_redone); none to leave the body as it is.
using TextRedoneOf =
    std::function<std::optional<TextRedone>(const std::string& html, const std::optional<std::string>& text)>;
// One batch of the back-fill that makes again the texts and previews of bodies whose HTML holds an
// element with raw text (iframe, noscript, noframes, xmp, plaintext); a short batch ends it.
[[nodiscard]] Result<void> fill_some_raw_text_bodies(const Store& store, std::int64_t batch,
                                                     const TextRedoneOf& redone);
// Moves an earlier store's own-words rows to the leaner index, `rows` a transaction, until none are
// left or `budget` has passed; each step holds the writer only for its own transaction, and
// searches answer from both indexes meanwhile. Answers how far the move has come.
[[nodiscard]] Result<OwnWordsMove> move_some_own_words(const Store& store, std::int64_t rows,
                                                       std::chrono::milliseconds budget);
// Facts of a kind from authenticated mail within [from, until), by start time, at most 50.
[[nodiscard]] Result<std::vector<StoredFact>> facts_of(const Store& store, std::string_view kind,
                                                       std::optional<std::int64_t> from,
                                                       std::optional<std::int64_t> until, bool newest_first);
// A message id without a row fails with the no-rows error.
[[nodiscard]] Result<WayOut> unsubscribe_link(const Store& store, std::int64_t message_id);
[[nodiscard]] Result<void> note_images_held(const Store& store, std::int64_t message_id);
[[nodiscard]] Result<std::int64_t> images_held_count(const Store& store);

}  // namespace velmio::store
