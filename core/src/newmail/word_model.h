// The learned spam word model as the new-mail pass uses it: its opinion of a text, and its
// training from the user's own mail. The words and the arithmetic are classify/word_model.h; the
// counts are the store's (store/spam.h).
//
// Any thread; each store step holds the writer's lock for its own statements only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::newmail {

// The model speaks only once it has seen this many messages of each kind: below that a handful
// of trained messages would make every word look telling.
inline constexpr std::int64_t kLeastTrained = 20;
// How many messages of each kind one pass trains; the rest waits for the next pass.
inline constexpr std::int64_t kTrainBatch = 200;

// The chance that `text` (a message's subject and text joined by one space) is spam, or none
// while fewer than kLeastTrained spam or good messages were trained. Errors of the store.
[[nodiscard]] Result<std::optional<double>> learned_opinion(const Store& store, std::string_view text);

// Trains the model from the account's mail not trained yet, newest first: up to kTrainBatch
// messages of its junk folder as spam, then up to kTrainBatch inbox messages the spam check found
// safe (risk 0) as good. A message is trained once however often this runs. The first store
// error ends the run and is returned; what was trained before it stays trained.
[[nodiscard]] Result<void> train_from_mail(const Store& store, std::int64_t account_id);

}  // namespace velmio::newmail
