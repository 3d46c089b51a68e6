// The user's word on spam: the sender lists kept as settings rows that follow the user ("block:",
// "safe:", "sort:" plus an address, and the word snapshot "filter:words"), marking conversations
// as spam or not spam, and the state of the spam filter for the settings screen.
//
// Any thread. Each store step takes a connection for itself alone: nothing holds a transaction
// across a command, so a failure leaves the steps before it done. Repeating a mark, or switching
// between mark and clear, is safe because the store trains each message once per side.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "actions/actions.h"
#include "base/error.h"
#include "model/model.h"
#include "newmail/context.h"
#include "store/mail.h"

namespace velmio {
class Store;
struct Services;
}  // namespace velmio

namespace velmio::spam {

// The sender rows' key prefixes and the key of the word snapshot.
inline constexpr std::string_view kBlockPrefix = "block:";
inline constexpr std::string_view kSafePrefix = "safe:";
inline constexpr std::string_view kSortPrefix = "sort:";
inline constexpr std::string_view kScreenOkPrefix = "screen_ok:";
inline constexpr std::string_view kFilterWords = "filter:words";
// The most words the snapshot carries to the other devices.
inline constexpr std::int64_t kSharedWords = 1500;
// The most inbox messages the report lists as ones the filter would move.
inline constexpr std::int64_t kReportRows = 100;

// The three lists: blocked and trusted addresses in key order, and each sorted sender's tab.
struct SenderLists {
  std::vector<std::string> blocked;
  std::map<std::string, std::string> sorted;
  std::vector<std::string> trusted;
  bool operator==(const SenderLists&) const = default;
};

// The spam and good messages the word model learned from, and how many of each it needs.
struct Examples {
  std::int64_t spam = 0;
  std::int64_t good = 0;
  std::int64_t needed = 0;
};

// The state of the spam filter: the "spam_mode" setting, the inbox mail judged spam (rows of
// store::spam_report), what the word model learned, and the last AI problem of the new-mail steps.
struct Report {
  std::string mode;
  std::vector<Json> would_move;
  Examples examples;
  std::optional<std::string> ai_problem;
};

// The move of whole conversations to a target ("junk" or "inbox"), as "bulk_threads" without a
// step does it; replaceable so the marking can be followed without a server.
using MoveThreads = std::function<Result<actions::BulkDone>(const std::vector<BulkThread>& threads, std::string_view to)>;

// The lists from one read of the settings table.
[[nodiscard]] Result<SenderLists> sender_lists(const Store& store);

// Takes the address (trimmed, lower-cased) off the list named by `kind` ("blocked", "trusted" or
// "sorted"; any other word is Invalid "Bad request." before anything changes), publishes, and
// answers the lists. An address not on the list is no error; a failed publish is the answer, the
// row stays deleted.
[[nodiscard]] Result<SenderLists> unlist(const Services& s, std::string_view address, std::string_view kind);

// Puts the sender (trimmed, lower-cased) on the tab `category` ("general", "newsletters" or
// "promotions"; else, or for an empty address, Invalid "Bad request." before anything changes): the "sort:" row, then
// every stored message of that sender re-tabbed (the user's own tab choices too, their flag
// left), then the publish. A failed publish is the answer; the row and the tabs stay.
[[nodiscard]] Result<void> sort_sender(const Services& s, std::string_view address, std::string_view category);

// Refreshes "filter:words" (the totals row first, then the most used words, as [word, spam,
// good]) and notes the change so the followed settings travel.
[[nodiscard]] Result<void> filter_changed(const Services& s);

// Every stored copy of the conversation's messages in its folder ("msg:" + id names one message).
[[nodiscard]] Result<std::vector<MailToCheck>> copies_in(const Store& store, const BulkThread& thread);

// Marks the conversations as spam, in order: per copy not from one of the user's own addresses,
// trained as spam, the user's verdict (99, risk 2, "You blocked this sender." or "You marked this
// as spam."), marked acted on, trust removed and, with `block`, the sender blocked (no row for
// mail without a sender). Then every
// conversation moves to junk in one `move` (also those whose copies were all skipped) and the
// word snapshot is refreshed, its failure ignored. Answers the move's answer; an unknown account
// is NotFound, and any store failure ends the mark with the work before it kept.
[[nodiscard]] Result<actions::BulkDone> mark(const Services& s, const MoveThreads& move,
                                             const std::vector<BulkThread>& threads, bool block);

// Clears the conversations of spam: per copy, trained as good, verdict reset (0, 0, no reasons)
// and marked acted on; a sender other than the user's own (and not empty) is unblocked and trusted. The
// conversations in a junk folder move to the inbox in one `move` (its answer), else {"done": 0};
// then the word snapshot is refreshed, its failure ignored. Each conversation is looked up in the
// turn of its account's spam move (`gates`): one that move took to the junk folder since the row
// was drawn is cleared there and moves back.
[[nodiscard]] Result<actions::BulkDone> clear(const Services& s, newmail::InboxGates& gates, const MoveThreads& move,
                                              const std::vector<BulkThread>& threads);

// The user's answer for a first-time sender (trimmed, lower-cased; empty is Invalid "Bad request."
// before anything changes). Allow: the "screen_ok:" row, the sender's held mail released, the
// publish. Block: the held mail of every account is marked as spam with the sender blocked
// (`mark`, each message on its own) and only then released, so a failed mark leaves it held and
// out of the inbox; with nothing held, only the "block:" row and the publish. Answers `allow`;
// any failure is the answer, the steps before it kept.
[[nodiscard]] Result<bool> screener_decide(const Services& s, const MoveThreads& move, std::string_view address,
                                           bool allow);

// The state of the spam filter; any failure is the answer.
[[nodiscard]] Result<Report> report(const Store& store);

}  // namespace velmio::spam
