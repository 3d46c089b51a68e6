// What the settings that follow the user write: conversation marks, the offered set, a received
// set taken in whole, and the screener's release of one sender.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "model/marks.h"
#include "store/mail.h"
#include "store/store.h"

namespace velmio::store {

// Releases the mail the screener holds from one sender (address compared ignoring case).
[[nodiscard]] Result<void> clear_screened_for(const Store& store, std::string_view address);
// In one transaction: clears pin, mute, snooze and follow-up of every stored conversation mark
// (a follow-up already due keeps its start), writes each mark whose inbox is the sync id of a
// local account, then drops the marks left empty. Rolled back on any failure (Db).
[[nodiscard]] Result<void> replace_marks(const Store& store, std::span<const MarkCopy> marks);
// Stores the fingerprints and the change times of an offered settings set together, so one is
// never saved without the other. Db on failure, nothing changed.
[[nodiscard]] Result<void> save_offered_settings(const Store& store, std::string_view snapshot,
                                                 std::string_view key_times);

// What the store writes when it takes in a settings set received from the user's other devices.
struct SettingsIntake {
  bool (*follows)(std::string_view key) = nullptr;  // the local rows the received set governs
  std::map<std::string, std::string> rows;          // stored as given, replacing
  std::optional<std::vector<WordCount>> words;      // merged, keeping the larger counts
  std::vector<MarkCopy> marks;                      // replace every local mark
  const std::map<std::string, std::string>* received = nullptr;  // its "person:" entries
  std::vector<std::pair<std::string, std::string>> sender_tabs;  // (address, category)
  bool release_all_screened = false;
  std::vector<std::string> released_senders;
  bool clear_pictures = false;
};
// Takes in a received set all or nothing, in one transaction on the writer: deletes every row
// that `follows` names and `rows` lacks, stores `rows`, merges the words, replaces the marks,
// updates the address book, files the senders' mail into their tabs, releases screened mail and
// empties the picture cache as asked; then runs `before_commit` (the caller's own write outside
// the database) and commits only when it succeeded. Any failure rolls back and is returned.
[[nodiscard]] Result<void> take_in_settings(const Store& store, const SettingsIntake& intake,
                                            const std::function<Result<void>()>& before_commit);

}  // namespace velmio::store
