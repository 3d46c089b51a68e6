// Spam verdicts, header signals, the screener's hold and the word model.
//
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "model/derived.h"
#include "model/read.h"
#include "store/json.h"
#include "store/mail.h"
#include "store/store.h"
#include "store/threads.h"
#include "store/spam_internal.h"

namespace velmio::store {

// Releases all mail held back by the screener (screened 1 -> 0).
[[nodiscard]] Result<void> clear_all_screened(const Store& store);
// One held message of a sender: where it is, for the block's move to junk.
struct HeldMessage {
  std::int64_t account_id = 0;
  std::int64_t message_id = 0;
  std::int64_t folder_id = 0;
  bool operator==(const HeldMessage&) const = default;
};
// Every held message from the address (any case), in every account, in the database's order.
[[nodiscard]] Result<std::vector<HeldMessage>> screened_mail_from(const Store& store, std::string_view address);

// One sender of a list: per account and lower-cased address.
struct SenderRow {
  std::string address;
  std::string name;
  std::int64_t threads = 0;
  std::int64_t unread = 0;
  std::int64_t last_date = 0;
  std::string subject;
  std::int64_t account_id = 0;
  std::int64_t folder_id = 0;
  bool operator==(const SenderRow&) const = default;
};
const std::array<rd::Field<SenderRow>, 8>& record_fields(SenderRow*);
inline std::string_view record_name(SenderRow*) { return "SenderRow"; }
// Which senders sender_rows groups: held inbox mail, or one folder's mail that is not held,
// muted or snoozed.
enum class SenderSet { Held, InFolder };
// The senders of the set, newest first, at most 500; `folder_id` is only read for InFolder.
[[nodiscard]] Result<std::vector<SenderRow>> sender_rows(const Store& store, SenderSet set, std::int64_t folder_id = 0);
// The conversations of the folder with mail from the address (any case) that is held
// (`screened`) or not, newest first, at most 500; a conversation without a summary is left out.
[[nodiscard]] Result<std::vector<ThreadSummary>> threads_from(const Store& store, std::int64_t folder_id,
                                                              std::string_view address, bool screened);
// Holds one message back for the screener.
[[nodiscard]] Result<void> set_screened(const Store& store, std::int64_t message_id);
// Whether the account holds a message with this Message-ID back for the screener.
[[nodiscard]] Result<bool> is_screened(const Store& store, std::string_view rfc_id, std::int64_t account_id);
// Whether the account has other mail from the address (any case) that is not held and either did
// not arrive as new mail or already has a verdict; the message with `message_key` does not count.
[[nodiscard]] Result<bool> sender_is_known(const Store& store, std::int64_t account_id, std::string_view address,
                                           std::string_view message_key);
// The stored size of a message in bytes; none when there is no such message.
[[nodiscard]] Result<std::optional<std::int64_t>> message_size(const Store& store, std::int64_t message_id);
// The highest message id stored before the verdicts of the first, checker-less version were
// forgotten: that mail was on screen already, so the screener never holds it. 0 when none.
[[nodiscard]] Result<std::int64_t> shown_before_checks(const Store& store);
// Marks all first-look mail (old_mail 2) as new mail (old_mail 0), for the whole store.
[[nodiscard]] Result<void> first_look_is_news(const Store& store);
[[nodiscard]] Result<void> save_verdict(const Store& store, std::string_view message_key, std::int64_t score,
                                        std::int64_t risk, const std::vector<spam::Reason>& reasons);
struct NewVerdict {
  std::string message_key;
  std::int64_t score = 0;
  std::int64_t risk = 0;
  std::vector<spam::Reason> reasons;
};
// A pass's verdicts in one commit that does not wait for the disk, with the screener's hold of
// the `held` messages (set_screened) before them: written one commit each, the verdicts' pages
// were written again for every message of a sync. A message whose verdict a power cut takes is
// judged (and held) again; a hold is never lost while its verdict stays. A store error writes
// none of them.
[[nodiscard]] Result<void> save_verdicts(const Store& store, std::span<const NewVerdict> verdicts,
                                         std::span<const std::int64_t> held = {});
[[nodiscard]] Result<bool> has_verdict(const Store& store, std::string_view message_key);
[[nodiscard]] Result<std::optional<std::int64_t>> verdict_risk(const Store& store, std::string_view message_key);
[[nodiscard]] Result<void> mark_auto_moved(const Store& store, std::string_view message_key);
// mark_auto_moved for each key, in one commit that waits for the disk: the mark is all that stops
// a second move of mail the user brought back, and the server cannot give it again. The first
// store error ends the run and keeps the marks written before it.
[[nodiscard]] Result<void> mark_all_auto_moved(const Store& store, std::span<const std::string> message_keys);
[[nodiscard]] Result<void> save_signals(const Store& store, std::int64_t folder_id, std::uint32_t uid,
                                        const spam::Signals& signals);
[[nodiscard]] Result<std::vector<std::uint32_t>> uids_missing_signals(const Store& store, std::int64_t folder_id,
                                                                      std::int64_t limit);
// The account's inbox mail with its signals read that waits for a verdict; old mail never.
[[nodiscard]] Result<std::vector<MailToCheck>> mail_to_check(const Store& store, std::int64_t account_id,
                                                             std::int64_t limit);
// Inbox mail whose verdict calls for a move to junk (score 100; widened: risk 2 of new mail).
[[nodiscard]] Result<std::vector<MailToCheck>> spam_to_move(const Store& store, std::int64_t account_id, bool widen);
[[nodiscard]] Result<std::vector<MailToCheck>> thread_mail(const Store& store, std::int64_t account_id,
                                                           std::string_view thread_id, std::int64_t folder_id);
// The id of the folder's copy of the message with `message_key`, the oldest when several; none
// when the folder holds none.
[[nodiscard]] Result<std::optional<std::int64_t>> copy_in_folder(const Store& store, std::int64_t folder_id,
                                                                 std::string_view message_key);
// Trains the word counts once per side for the key; switching sides moves the contribution.
[[nodiscard]] Result<void> learn(const Store& store, std::string_view message_key, const std::set<std::string>& words,
                                 bool spam);
// One message's words for the model, on the spam side or the good side.
struct Lesson {
  std::string message_key;
  std::set<std::string> words;
  bool spam = false;
};
// learn for each lesson in order, all in one commit that does not wait for the disk: a message's
// counts and its trained mark go in the same commit, so mail a power cut takes is trained again.
// The first store error ends the run: the lessons before it stay trained, that one and the rest
// do not.
[[nodiscard]] Result<void> learn_all(const Store& store, std::span<const Lesson> lessons);
// Keeps the larger of the stored and the received counts of every word.
[[nodiscard]] Result<void> merge_words(const Store& store, std::span<const WordCount> words);
// (spam, good) of each word that has a row, in set order.
[[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::int64_t>>> word_counts(
    const Store& store, const std::set<std::string>& words);
[[nodiscard]] Result<std::pair<std::int64_t, std::int64_t>> learned_totals(const Store& store);
// The totals row first, then the most used words.
[[nodiscard]] Result<std::vector<WordCount>> top_words(const Store& store, std::int64_t limit);
// (message key, subject and text) of untrained mail of one kind, newest first.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>> mail_to_learn(const Store& store,
                                                                                     std::int64_t account_id,
                                                                                     LearnFrom from,
                                                                                     std::int64_t limit);
[[nodiscard]] Result<std::vector<nlohmann::json>> spam_report(const Store& store, std::int64_t limit);
struct LinkWarning {
  std::string message_key;
  std::int64_t score = 0;
  std::string reasons_json;
  std::string html;
  std::string from_addr;
  std::string auth;
  bool operator==(const LinkWarning&) const = default;
};
[[nodiscard]] Result<std::vector<LinkWarning>> link_warnings(const Store& store);

// ---- tracking companies seen in mail ----

struct TrackerCount {
  std::string company;
  std::int64_t seen = 0;
};
const std::array<rd::Field<TrackerCount>, 2>& record_fields(TrackerCount*);
inline std::string_view record_name(TrackerCount*) { return "TrackerCount"; }
// Counts the tracking companies the reader found in a message, once per message: its key (the
// Message-ID, or "#" and the row id) is recorded, and only a key not recorded before adds one to
// each company (a name listed twice counts once). A message id without a row records nothing.
[[nodiscard]] Result<void> note_trackers(const Store& store, std::int64_t message_id,
                                         std::span<const std::string> companies);
// The 50 companies seen most often, then by name.
[[nodiscard]] Result<std::vector<TrackerCount>> tracker_counts(const Store& store);

}  // namespace velmio::store
