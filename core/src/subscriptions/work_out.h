// Working out recurring payments from the readings of the candidate mail: store receipts split
// into their items, mails named and grouped by account and organisation, each group's payments,
// price, period, next date and status; the user's edits and hand-entered payments laid over the
// result, and the order the front end shows.
//
// Pure: no failure, no state, any thread. Every date sum is checked: a date far outside the
// calendar saturates instead of wrapping, and no loop runs once per period over such a distance.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "subscriptions/records.h"

namespace velmio::subscriptions {

// The time one period after `t`: a week is 604,800 seconds; the others add 1, 3, 6 or 12 calendar
// months in UTC, the time of day kept and the day clamped to the target month's last day. A sum
// past the 64-bit range gives the largest (or smallest) time.
std::int64_t after(Period period, std::int64_t t);

// One entry per subscription item of a store receipt (a copy of the mail holding only that item's
// part of the text, with the item's name), or the mail itself with no name.
std::vector<std::pair<Mail, std::optional<std::string>>> store_items(const Mail& mail);

// The recurring payments found in the mails (any order), in grouping-key order; `manual` and
// `edited` are false on every one.
std::vector<Subscription> work_out(const std::vector<Mail>& mails, std::int64_t now);

// The user's edit laid over one payment; sets `edited`.
void apply(Subscription& payment, const Edit& edit, std::int64_t now);

// A payment entered by hand, its next date moved to the first period step not more than a day
// before `now`.
Subscription from_manual(const Manual& manual, std::int64_t now);

// The user's whole layer: edits by payment key, and the hand-entered payments in the order added.
struct Saved {
  std::map<std::string, Edit> edits;
  std::vector<Manual> manual;
  bool operator==(const Saved&) const = default;
};

// What every command answers: the payments shown and the ones the user hid.
struct Subscriptions {
  std::vector<Subscription> items;
  std::vector<Subscription> hidden;
};

// The layer laid over the worked-out payments (a hidden one moves to `hidden`, marked edited; the
// others get their edit), the hand-entered payments added with their edits (never hidden), and
// both lists in the order shown: `items` by status rank, date and lower-cased name, `hidden` by
// lower-cased name, both stable.
Subscriptions lay_over(std::vector<Subscription> worked_out, const Saved& saved, std::int64_t now);

}  // namespace velmio::subscriptions
