// Working out recurring payments: the date one period later (calendar months, the day clamped,
// sums saturated), store receipts split into items, the group rules (3-day merge, the upper-median
// gap, the week rule, the 1.6x rule, the statuses of the grace table), naming (a tie, a processor,
// a store item), the user's edits, hand-entered payments and the order shown.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "subscriptions/dates.h"
#include "subscriptions/work_out.h"

namespace velmio::subscriptions {
namespace {

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t at(std::int64_t y, std::int64_t m, std::int64_t d, std::int64_t hh = 12, std::int64_t mm = 0) {
  // noon_of gives an optional that is read unchecked, so the date must be a real one in the
  // supported years. Going back 12 hours to midnight lets hh and mm count from the start of the
  // day.
  return *noon_of(y, m, d) - 12 * 3600 + hh * 3600 + mm * 60;
}

Mail mail(std::string from, std::string subject, std::string text, std::int64_t date,
          std::int64_t account = 1) {
  Mail m;
  const auto lt = from.find(" <");
  m.from_name = lt == std::string::npos ? "" : from.substr(0, lt);
  m.from_addr = lt == std::string::npos ? from : from.substr(lt + 2, from.size() - lt - 3);
  m.subject = std::move(subject);
  m.text = std::move(text);
  m.date = date;
  m.account_id = account;
  return m;
}

// A receipt of a recurring payment that names no period and no date.
Mail receipt(std::int64_t date, const std::string& price = "10.00", std::string subject = "Your receipt",
             std::string from = "Acme <billing@acme.example>") {
  // "subscription" is the recurring word that keeps such a group; the plain receipts in
  // KeepAndDropRules lack one and are dropped. With no period in the text, the gaps between
  // payments have to supply it.
  return mail(std::move(from), std::move(subject),
              "Thanks for your subscription. Total: $" + price + "\n", date);
}

TEST(PeriodAfter, CalendarMonthsClampTheDayAndSaturate) {
  EXPECT_EQ(after(Period::Month, at(2025, 1, 31, 10, 15)), at(2025, 2, 28, 10, 15));
  EXPECT_EQ(after(Period::Month, at(2024, 1, 31, 10, 15)), at(2024, 2, 29, 10, 15));
  // November 30 plus three months would be February 30, so the month carries into the next year
  // and the day falls back to the last one, 28.
  EXPECT_EQ(after(Period::Quarter, at(2025, 11, 30)), at(2026, 2, 28));
  EXPECT_EQ(after(Period::HalfYear, at(2025, 8, 31)), at(2026, 2, 28));
  EXPECT_EQ(after(Period::Year, at(2024, 2, 29, 8)), at(2025, 2, 28, 8));
  EXPECT_EQ(after(Period::Week, at(2025, 3, 1)), at(2025, 3, 8));
  // Before 1970 the time of day is kept too.
  EXPECT_EQ(after(Period::Month, -3600), at(1970, 1, 31, 23));
  EXPECT_EQ(after(Period::Week, kMax - 10), kMax);
  EXPECT_EQ(after(Period::Year, kMax - 10), kMax);
  // At the lowest value only progress is asked for: a step that did not move forward would leave a
  // loop of steps stuck.
  EXPECT_GT(after(Period::Month, kMin), kMin);
}

TEST(StoreItems, AStoreReceiptSplitsByItemAndOtherSendersStayWhole) {
  const std::string text =
      "Your receipt\nService One (Monthly)\n$4.99\nService Two (Yearly)\n$29.99\nRenews automatically.\n";
  const auto items = store_items(mail("App Store <no_reply@email.apple.com>", "Your receipt from Apple", text, 0));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].second, "Service One");
  // An item's text runs from its own marker up to the next one, so it holds the next item's name
  // but not its period or price; without that cut Service One could be read with the yearly period
  // or 29.99.
  EXPECT_EQ(items[0].first.text, "(Monthly)\n$4.99\nService Two ");
  EXPECT_EQ(items[1].second, "Service Two");
  EXPECT_EQ(items[1].first.text, "(Yearly)\n$29.99\nRenews automatically.\n");

  const auto whole = store_items(mail("Shop <billing@shop.example>", "Your receipt", text, 0));
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_FALSE(whole[0].second);
  EXPECT_EQ(whole[0].first.text, text);
  // A one-letter name before a marker names no item.
  EXPECT_FALSE(store_items(mail("x@apple.com", "Your receipt", "A (Monthly)", 0))[0].second);
}

TEST(WorkOut, StoreReceiptGivesOnePaymentPerItem) {
  const std::int64_t d = at(2025, 3, 1);
  const auto subs = work_out({mail("App Store <no_reply@email.apple.com>", "Your receipt from Apple",
                                   "Service One (Monthly)\n$4.99\nService Two (Yearly)\n$29.99\n", d)},
                             d + kDay);
  ASSERT_EQ(subs.size(), 2u);
  // The key is the account, the company domain of the sender (email.apple.com becomes apple.com)
  // and the item's name in small letters, while the shown name keeps its capitals.
  EXPECT_EQ(subs[0].key, "1:apple.com:service one");
  EXPECT_EQ(subs[0].name, "Service One");
  EXPECT_EQ(subs[0].amount, 4.99);
  EXPECT_EQ(subs[0].period, Period::Month);
  EXPECT_EQ(subs[1].name, "Service Two");
  EXPECT_EQ(subs[1].amount, 29.99);
  EXPECT_EQ(subs[1].period, Period::Year);
}

TEST(WorkOut, PaymentsAndPeriodFromTheGaps) {
  const std::int64_t d = at(2025, 1, 1, 9, 30);
  {
    // Two receipts 2 days apart count as one payment dated by the later mail; exactly 3 days
    // apart, as below, they count as two.
    const auto subs = work_out({receipt(d), receipt(d + 2 * kDay)}, d + 3 * kDay);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].payments, 1u);
    EXPECT_EQ(subs[0].last_paid, d + 2 * kDay);
  }
  EXPECT_EQ(work_out({receipt(d), receipt(d + 3 * kDay)}, d + 4 * kDay)[0].payments, 2u);

  // Gaps of 31 and 28 days: a month from the gaps, the next date estimated from the last payment.
  const auto monthly =
      work_out({receipt(at(2025, 3, 1, 9, 30)), receipt(d), receipt(at(2025, 2, 1, 9, 30))}, at(2025, 3, 5));
  ASSERT_EQ(monthly.size(), 1u);
  const Subscription& s = monthly[0];
  EXPECT_EQ(s.key, "1:acme.example");
  EXPECT_EQ(s.name, "Acme");
  EXPECT_EQ(s.account_id, 1);
  EXPECT_EQ(s.addresses, std::vector<std::string>{"billing@acme.example"});
  EXPECT_EQ(s.payments, 3u);
  EXPECT_EQ(s.period, Period::Month);
  EXPECT_TRUE(s.period_sure);
  // One month after the last payment of March 1, with its 9:30 kept. It is an estimate, so
  // next_sure stays false though period_sure is true.
  EXPECT_EQ(s.next, at(2025, 4, 1, 9, 30));
  EXPECT_FALSE(s.next_sure);
  EXPECT_EQ(s.status, Status::Active);
  EXPECT_EQ(s.amount, 10.0);
  EXPECT_EQ(s.currency, "USD");

  // A week from the gaps alone is not taken: no period and no next date.
  const auto weekly = work_out({receipt(d), receipt(d + 7 * kDay), receipt(d + 14 * kDay)}, d + 15 * kDay);
  ASSERT_EQ(weekly.size(), 1u);
  EXPECT_FALSE(weekly[0].period);
  EXPECT_FALSE(weekly[0].period_sure);
  EXPECT_FALSE(weekly[0].next);
  EXPECT_EQ(weekly[0].status, Status::Active);
}

TEST(WorkOut, KeepAndDropRules) {
  const std::int64_t d = at(2025, 1, 1);
  const auto four = [&](const std::string& last, const std::string& subject) {
    return work_out({receipt(d, "10.00", subject), receipt(d + 30 * kDay, "10.00", subject),
                     receipt(d + 60 * kDay, "10.00", subject), receipt(d + 90 * kDay, last, subject)},
                    d + 91 * kDay);
  };
  // 17.00 is 1.7 times the earlier price and drops the group, while 16.00 is exactly 1.6 times and
  // keeps it. A subject with a recurring word keeps the group at 17.00 too.
  EXPECT_TRUE(four("17.00", "Your receipt").empty());
  EXPECT_EQ(four("16.00", "Your receipt").size(), 1u);
  EXPECT_EQ(four("17.00", "Your subscription receipt").size(), 1u);

  // No recurring word anywhere: dropped however regular.
  std::vector<Mail> plain;
  // Four equal prices 30 days apart, so the missing recurring word is the one reason left to drop
  // them.
  for (int i = 0; i < 4; ++i) plain.push_back(mail("a@shop.example", "Your receipt", "Total: $5.00", d + i * 30 * kDay));
  EXPECT_TRUE(work_out(plain, d + 100 * kDay).empty());

  // A renewal notice with money and no receipt is kept, priced and dated from the notice.
  const auto notice = work_out({mail("Acme <billing@acme.example>", "Your trial ends soon",
                                     "Your subscription renews on March 20, 2025 for $12.00.", d)},
                               d + kDay);
  ASSERT_EQ(notice.size(), 1u);
  EXPECT_EQ(notice[0].payments, 0u);
  EXPECT_FALSE(notice[0].last_paid);
  EXPECT_EQ(notice[0].amount, 12.0);
  EXPECT_EQ(notice[0].next, *noon_of(2025, 3, 20));
  EXPECT_TRUE(notice[0].next_sure);
}

TEST(WorkOut, StatusesByTheGraceTable) {
  const std::int64_t paid = at(2025, 3, 1);
  // "Monthly" in the text gives the period, so one receipt is enough to expect the next payment on
  // April 1.
  const Mail monthly = mail("Acme <billing@acme.example>", "Your receipt", "Monthly subscription. Total: $10.00", paid);
  const std::int64_t next = at(2025, 4, 1);
  struct Case {
    const char* what;
    std::vector<Mail> mails;
    std::int64_t now;
    Status status;
    std::optional<std::int64_t> next;
    std::optional<std::int64_t> ends;
  };
  const Mail cancel_future = mail("Acme <billing@acme.example>", "Your subscription has been cancelled",
                                  "You keep access until April 1, 2025.", paid + 5 * kDay);
  // This end, March 10, is after the cancelling mail of March 6 but before March 21, when its case
  // is judged, so the payment is already over. The end of April 1 is judged on March 7 and is
  // still to come.
  const Mail cancel_past = mail("Acme <billing@acme.example>", "Your subscription has been cancelled",
                                "You keep access until March 10, 2025.", paid + 5 * kDay);
  const Mail failure = mail("Acme <billing@acme.example>", "Payment failed", "Your subscription payment failed.",
                            paid + 5 * kDay);
  Mail early_failure = failure;
  early_failure.date = paid - 5 * kDay;
  // Lateness counts from the expected April 1, not from the last payment: April 16 is unsure and
  // May 16 stopped, and both lose the next date.
  const std::vector<Case> cases = {
      {"active", {monthly}, paid + kDay, Status::Active, next, {}},
      {"unsure 15 days late", {monthly}, next + 15 * kDay, Status::Unsure, {}, {}},
      {"stopped 45 days late", {monthly}, next + 45 * kDay, Status::Stopped, {}, {}},
      {"ending", {monthly, cancel_future}, paid + 6 * kDay, Status::Ending, {}, *noon_of(2025, 4, 1)},
      {"cancelled", {monthly, cancel_past}, paid + 20 * kDay, Status::Cancelled, {}, {}},
      {"failed keeps the next date", {monthly, failure}, paid + 6 * kDay, Status::Failed, next, {}},
      {"an earlier failure is ignored", {monthly, early_failure}, paid + kDay, Status::Active, next, {}},
  };
  for (const Case& c : cases) {
    const auto subs = work_out(c.mails, c.now);
    ASSERT_EQ(subs.size(), 1u) << c.what;
    EXPECT_EQ(subs[0].status, c.status) << c.what;
    EXPECT_EQ(subs[0].next, c.next) << c.what;
    EXPECT_EQ(subs[0].ends, c.ends) << c.what;
  }
}

TEST(WorkOut, Naming) {
  const std::int64_t d = at(2025, 1, 1);
  // Acme twice and ACME twice: the tie goes to the smaller in byte order.
  const auto tie = work_out({receipt(d, "10.00", "Your receipt", "Acme Billing <a@acme.example>"),
                             receipt(d + 30 * kDay, "10.00", "Your receipt", "ACME <b@acme.example>"),
                             receipt(d + 60 * kDay, "10.00", "Your receipt", "Acme Billing <a@acme.example>"),
                             receipt(d + 90 * kDay, "10.00", "Your receipt", "ACME <b@acme.example>")},
                            d + 91 * kDay);
  ASSERT_EQ(tie.size(), 1u);
  EXPECT_EQ(tie[0].name, "ACME");
  EXPECT_EQ(tie[0].addresses, (std::vector<std::string>{"a@acme.example", "b@acme.example"}));

  const auto processor =
      work_out({receipt(d, "10.00", "Your receipt from Acme Inc #1234", "Stripe <receipts@stripe.com>")}, d + kDay);
  ASSERT_EQ(processor.size(), 1u);
  EXPECT_EQ(processor[0].name, "Acme");
  // For a payment processor the merchant is taken from the subject, less "Inc" and the number, and
  // becomes part of the key, so that two merchants billed through one processor do not share a
  // key.
  EXPECT_EQ(processor[0].key, "1:stripe.com:acme");

  const auto google = work_out(
      {receipt(d, "10.00", "Your subscription for Photo Pro has been renewed", "Google Play <x@google.com>")},
      d + kDay);
  ASSERT_EQ(google.size(), 1u);
  EXPECT_EQ(google[0].name, "Photo Pro");
  EXPECT_EQ(google[0].key, "1:google.com:photo pro");

  // One service in two accounts is two payments.
  Mail other = receipt(d);
  other.account_id = 2;
  const auto two = work_out({receipt(d), other}, d + kDay);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].key, "2:acme.example");
}

Edit edit_of(auto change) {
  Edit e;
  change(e);
  return e;
}

Subscription payment(std::string name, Status status, std::optional<std::int64_t> next,
                     std::optional<std::int64_t> ends = {}) {
  Subscription s;
  // Must come before the name is moved from. The edits in LayOver find their payment by this key.
  s.key = "1:" + name;
  s.name = std::move(name);
  s.status = status;
  s.next = next;
  s.ends = ends;
  return s;
}

TEST(Apply, EditsChangeAPayment) {
  const std::int64_t now = at(2025, 6, 1);
  // "active" on an unsure monthly payment last paid 70 days ago: one month on, then whole months
  // until no more than 10 days before now.
  Subscription s = payment("a", Status::Unsure, {});
  s.period = Period::Month;
  s.last_paid = at(2025, 3, 23);
  // The first step from March 23 gives April 23, 39 days before now, so it goes on to May 23,
  // which is 9 days before and within the 10.
  apply(s, edit_of([](Edit& e) { e.status = Status::Active; }), now);
  EXPECT_EQ(s.status, Status::Active);
  EXPECT_EQ(s.next, at(2025, 5, 23));
  EXPECT_TRUE(s.edited);

  // A new period recomputes an estimated next date and keeps a known one.
  Subscription estimated = payment("b", Status::Active, at(2025, 7, 1));
  estimated.period = Period::Month;
  estimated.last_paid = at(2025, 6, 1);
  Subscription known = estimated;
  // The two payments differ only in next_sure, which decides whether the year is counted from the
  // last payment, giving June 1, 2026, or the known July 1, 2025 stays.
  known.next_sure = true;
  apply(estimated, edit_of([](Edit& e) { e.period = Period::Year; }), now);
  apply(known, edit_of([](Edit& e) { e.period = Period::Year; }), now);
  EXPECT_EQ(estimated.next, at(2026, 6, 1));
  EXPECT_EQ(known.next, at(2025, 7, 1));
  EXPECT_TRUE(known.period_sure);

  // A blank name leaves the name; "cancelled" removes the next date and the end.
  Subscription c = payment("c", Status::Ending, {}, at(2025, 7, 1));
  apply(c, edit_of([](Edit& e) {
          e.name = "  ";
          e.next = at(2025, 8, 1);
          e.status = Status::Cancelled;
        }), now);
  EXPECT_EQ(c.name, "c");
  EXPECT_EQ(c.status, Status::Cancelled);
  EXPECT_FALSE(c.next);
  EXPECT_FALSE(c.ends);

  // A weekly next date from far in the past is moved forward in one step.
  Subscription w = payment("w", Status::Unsure, kMin);
  w.period = Period::Week;
  apply(w, edit_of([](Edit& e) { e.status = Status::Active; }), now);
  ASSERT_TRUE(w.next);
  // The window starting 4 days before now is exactly one week wide, so just one date of the series
  // fits. Walking there week by week from kMin would take about 15 million million steps.
  EXPECT_GE(*w.next, now - 4 * kDay);
  EXPECT_LT(*w.next, now - 4 * kDay + 7 * kDay);
}

TEST(FromManual, NextDateMovedToTheFirstStepNotBeforeYesterday) {
  const std::int64_t now = at(2025, 6, 10, 15);
  Manual m{.key = "manual:00000000000000ff", .name = "Gym", .amount = 30, .currency = "EUR",
           .period = Period::Month, .next = at(2024, 6, 5, 8)};
  const Subscription s = from_manual(m, now);
  // Twelve months on, June 5, 2025 at 8:00 is still more than five days past, so the thirteenth
  // step, July 5, is taken; day and hour stay as entered.
  EXPECT_EQ(s.next, at(2025, 7, 5, 8));
  EXPECT_TRUE(s.next_sure);
  EXPECT_TRUE(s.manual);
  EXPECT_TRUE(s.period_sure);
  EXPECT_FALSE(s.account_id);
  EXPECT_EQ(s.status, Status::Active);
  EXPECT_EQ(s.currency, "EUR");

  m.next = at(2025, 6, 9, 16);  // less than a day ago: kept
  EXPECT_EQ(from_manual(m, now).next, at(2025, 6, 9, 16));
  m.next.reset();
  EXPECT_FALSE(from_manual(m, now).next);
  EXPECT_FALSE(from_manual(m, now).next_sure);

  // Dates at the ends of the range finish at once instead of stepping for ever.
  m.period = Period::Week;
  m.next = kMin;
  const auto week = from_manual(m, now).next;
  ASSERT_TRUE(week);
  EXPECT_GE(*week, now - kDay);
  EXPECT_LT(*week, now - kDay + 7 * kDay);
  m.period = Period::Month;
  EXPECT_TRUE(from_manual(m, now).next);
}

TEST(LayOver, EditsHiddenManualAndOrder) {
  const std::int64_t now = at(2025, 6, 1);
  std::vector<Subscription> worked = {
      payment("zeta", Status::Active, at(2025, 6, 20)),   payment("Beta", Status::Active, at(2025, 6, 20)),
      payment("alpha", Status::Active, at(2025, 6, 20)),  payment("late", Status::Active, at(2025, 6, 25)),
      payment("ends", Status::Ending, {}, at(2025, 6, 22)), payment("none", Status::Active, {}),
      payment("failed", Status::Failed, at(2025, 9, 1)),   payment("unsure", Status::Unsure, {}),
      payment("stopped", Status::Stopped, {}),            payment("gone", Status::Cancelled, {}),
      payment("Hidden b", Status::Active, {}),            payment("hidden a", Status::Active, {}),
      payment("renamed", Status::Active, at(2025, 6, 30)),
  };
  Saved saved;
  saved.edits["1:Hidden b"] = edit_of([](Edit& e) { e.hidden = true; });
  // A hidden payment moves to the other list under its own name; the new name in the same edit is
  // not applied, as the checks on out.hidden show.
  saved.edits["1:hidden a"] = edit_of([](Edit& e) {
    e.name = "ignored";
    e.hidden = true;
  });
  saved.edits["1:renamed"] = edit_of([](Edit& e) { e.name = "Renamed"; });
  saved.manual.push_back(Manual{.key = "manual:0000000000000001", .name = "Gym", .amount = 30, .currency = "EUR",
                                .period = Period::Month, .next = at(2025, 6, 21)});
  // Hiding has no effect on this hand-entered payment: Gym stays among the items, in its place by
  // date, and is merely marked as edited.
  saved.edits["manual:0000000000000001"] = edit_of([](Edit& e) { e.hidden = true; });

  const Subscriptions out = lay_over(worked, saved, now);
  std::vector<std::string> names;
  for (const auto& s : out.items) names.push_back(s.name);
  // The failed payment leads although its date is the latest. Then come the dates in order, with
  // "ends" placed by its end of June 22, and after them the payments with no date. The three on
  // June 20 go by name without regard to case; byte order would put Beta before alpha.
  EXPECT_EQ(names, (std::vector<std::string>{"failed", "alpha", "Beta", "zeta", "Gym", "ends", "late", "Renamed",
                                             "none", "unsure", "gone", "stopped"}));
  ASSERT_EQ(out.hidden.size(), 2u);
  // Case is ignored here too: by bytes the capital H would come first.
  EXPECT_EQ(out.hidden[0].name, "hidden a");
  EXPECT_EQ(out.hidden[1].name, "Hidden b");
  EXPECT_TRUE(out.hidden[0].edited);
  EXPECT_TRUE(out.items[4].manual);
  EXPECT_TRUE(out.items[4].edited);
  EXPECT_TRUE(out.items[7].edited);
  EXPECT_FALSE(out.items[0].edited);
}

}  // namespace
}  // namespace velmio::subscriptions
