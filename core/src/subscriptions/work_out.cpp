// Working out recurring payments; see work_out.h.
#include "subscriptions/work_out.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "base/ascii.h"
#include "base/civil.h"
#include "base/text.h"
#include "subscriptions/reading.h"

namespace velmio::subscriptions {

namespace {

// Sums and differences of two 64-bit times, exact before they are checked against the range.
__extension__ typedef __int128 Wide;

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kWeek = 604'800;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// More month steps than the calendar's years 1 to 9999 hold: a date further off is left where the
// steps end rather than walked one period at a time.
constexpr int kMaxMonthSteps = 130'000;

// Clamps to the nearer end of the 64-bit range instead of wrapping, so the cast below sees only
// values that fit.
std::int64_t saturate(Wide v) {
  if (v > kMax) return kMax;
  if (v < kMin) return kMin;
  return static_cast<std::int64_t>(v);
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Widening the first operand makes the whole addition 128-bit. Adding in 64 bits could overflow,
// which is undefined for signed numbers.
std::int64_t plus(std::int64_t a, std::int64_t b) { return saturate(static_cast<Wide>(a) + b); }

struct Grace {
  std::int64_t grace_days;
  std::int64_t length_days;
};

// Two spans counted from an expected charge: after the grace the payment is in doubt, after grace
// plus length it counts as stopped. A monthly one turns Unsure past day 10 and Stopped past day
// 40.
Grace grace_of(std::optional<Period> p) {
  if (!p) return {30, 30};
  switch (*p) {
    case Period::Week: return {4, 7};
    case Period::Month: return {10, 30};
    case Period::Quarter: return {20, 91};
    case Period::HalfYear: return {25, 182};
    case Period::Year: return {30, 365};
  }
  return {30, 30};
}

// Moves `next` forward by whole periods while it is earlier than `limit`: weeks in one step,
// months one at a time up to a bound.
std::int64_t forward(Period period, std::int64_t next, std::int64_t limit) {
  if (next >= limit) return next;
  if (period == Period::Week) {
    const Wide gap = static_cast<Wide>(limit) - next;
    // Rounds up so that the result reaches the limit: a date 15 days behind needs 3 weeks and
    // lands 6 days after it.
    const Wide weeks = (gap + kWeek - 1) / kWeek;
    return saturate(next + weeks * kWeek);
  }
  for (int i = 0; i < kMaxMonthSteps && next < limit; ++i) {
    // Each step starts from the date just reached, so a day cut by a short month stays cut: 31
    // January, 28 February, 28 March.
    const std::int64_t moved = after(period, next);
    if (moved <= next) break;  // saturated at the end of the range
    next = moved;
  }
  return next;
}

// Written in lower case because they are searched for in lower-cased text.
const std::array<std::string_view, 10> kItemMarkers = {
    "(monthly)", "(yearly)", "(annual)", "(annually)", "(weekly)",
    "(1 month)", "(1 year)", "(3 months)", "(6 months)", "(7 days)"};

const std::array<std::string_view, 2> kStoreDomains = {"google.com", "apple.com"};

// These domains send mail for many merchants, so `name_of` looks for the merchant's name instead
// of grouping by domain alone.
const std::array<std::string_view, 12> kProcessorDomains = {
    "stripe.com",    "paddle.com",   "paddle.net",   "lemonsqueezy.com",
    "gumroad.com",   "chargebee.com", "fastspring.com", "recurly.com",
    "braintreegateway.com", "2checkout.com", "memberful.com", "patreon.com"};

const std::array<std::string_view, 8> kNameSeparators = {" will ", " has ", " is ", " was ",
                                                         ":",      ",",     " - ",  " ("};

bool one_of(std::string_view s, auto const& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string organisation_of(std::string_view from_addr) {
  // Takes what follows the last '@'; an address without one is treated as a bare domain.
  const auto at = from_addr.rfind('@');
  const std::string_view domain = at == std::string_view::npos ? from_addr : from_addr.substr(at + 1);
  return company_domain(text::lower(domain));
}

bool is_processor_name(std::string_view lowered_name) {
  for (std::string_view d : kProcessorDomains) {
    // Compares the part before the first dot, so "stripe" matches "stripe.com".
    if (d.substr(0, d.find('.')) == lowered_name) return true;
  }
  return false;
}

struct Named {
  std::string key;   // without the account
  std::string name;
};

// The Google subject rule: the text after "subscription for " up to the first name separator.
std::optional<std::string> google_name(std::string_view subject) {
  // ASCII lower-casing keeps byte positions, so they apply to the subject's own letter case.
  const std::string low = ascii::lower(subject);
  constexpr std::string_view kCue = "subscription for ";
  const auto at = low.find(kCue);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t from = at + kCue.size();
  std::size_t end = low.size();
  // A missing separator gives npos, the largest size, and leaves `end` alone. The earliest
  // separator wins whatever its place in the list: "subscription for Foo Pro will renew: today"
  // gives "Foo Pro".
  for (std::string_view sep : kNameSeparators) end = std::min(end, low.find(sep, from));
  const std::string_view name = text::trim(subject.substr(from, end - from));
  if (name.size() < 2) return std::nullopt;
  return std::string(name);
}

// A processor's merchant: one word after " from " in the subject.
std::optional<std::string> merchant_name(std::string_view subject) {
  const std::string low = ascii::lower(subject);
  constexpr std::string_view kCue = " from ";
  const auto at = low.find(kCue);
  if (at == std::string::npos) return std::nullopt;
  const std::string_view rest = subject.substr(at + kCue.size());
  // The set includes the space, so only one word is taken: "Receipt from Acme Inc" gives "Acme".
  // Without any of these characters the rest of the subject is used.
  const auto end = rest.find_first_of(",- #(.[");
  const std::string_view name = text::trim(rest.substr(0, end));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// Tries the most specific source first: store item, Google subject, processor's merchant, display
// name, then domain. The first three add a lower-cased name to the key, so one sender can yield
// several payments; the last two use the domain alone, so a changed display name does not split
// the group.
Named name_of(const Mail& mail, const std::optional<std::string>& item, const std::string& org) {
  if (item) return {org + ":" + text::lower(*item), *item};
  const std::string display = clean_name(mail.from_name);
  if (org == "google.com") {
    if (auto name = google_name(mail.subject)) return {org + ":" + text::lower(*name), *name};
  }
  if (one_of(org, kProcessorDomains)) {
    const std::string low_display = text::lower(display);
    // A display name that is empty or the processor's own says nothing about the merchant, so the
    // subject is asked. If that fails too, the general rules below apply.
    if (display.empty() || is_processor_name(low_display)) {
      if (auto name = merchant_name(mail.subject)) return {org + ":" + text::lower(*name), *name};
    } else {
      return {org + ":" + low_display, display};
    }
  }
  if (!display.empty()) return {org, display};
  // Last resort: "example.co.uk" becomes "Example".
  std::string name = org.substr(0, org.find('.'));
  if (!name.empty()) name[0] = upper(name[0]);
  return {org, name};
}

// Everything gathered under one account and key. `names` counts how often each spelling occurred,
// for the vote at the end of `work_out_group`.
struct Group {
  std::vector<std::string> addresses;
  std::vector<Seen> seen;
  std::map<std::string, std::uint64_t> names;
  std::int64_t account_id = 0;
};

std::optional<Subscription> work_out_group(const std::string& key, Group& g, std::int64_t now) {
  // The later loops rely on date order, as "last one wins" then means the newest. Sorting must
  // come before pointers into `seen` are taken, since it moves the elements.
  std::stable_sort(g.seen.begin(), g.seen.end(),
                   [](const Seen& a, const Seen& b) { return a.date < b.date; });

  std::vector<const Seen*> payments;
  for (const Seen& s : g.seen) {
    if (s.kind != SeenKind::Receipt) continue;
    // Receipts less than 3 days apart count as one payment, and the later one stands for it. Each
    // is compared with the one kept last, so receipts on days 0, 2 and 4 merge into a single
    // payment on day 4.
    if (!payments.empty() && static_cast<Wide>(s.date) - payments.back()->date < 3 * kDay) {
      payments.back() = &s;
    } else {
      payments.push_back(&s);
    }
  }

  std::optional<Period> gap_period;
  if (payments.size() >= 2) {
    std::vector<Wide> gaps;
    for (std::size_t i = 1; i < payments.size(); ++i) {
      gaps.push_back((static_cast<Wide>(payments[i]->date) - payments[i - 1]->date) / kDay);
    }
    std::sort(gaps.begin(), gaps.end());
    // The median keeps one missed or extra receipt from spoiling the rhythm: gaps of 30, 31 and 61
    // days give 31, a month. With an even count the larger middle gap is taken.
    const Wide gap = gaps[gaps.size() / 2];
    // A gap between the ranges, such as 14 days, sets no period.
    if (gap >= 5 && gap <= 9) gap_period = Period::Week;
    else if (gap >= 25 && gap <= 35) gap_period = Period::Month;
    else if (gap >= 80 && gap <= 100) gap_period = Period::Quarter;
    else if (gap >= 170 && gap <= 200) gap_period = Period::HalfYear;
    else if (gap >= 330 && gap <= 400) gap_period = Period::Year;
  }

  const Seen* notice_money = nullptr;
  bool recurring = false;
  bool subject_cue = false;
  for (const Seen& s : g.seen) {
    if (s.kind == SeenKind::Notice && s.money) notice_money = &s;
    recurring = recurring || s.recurring;
    subject_cue = subject_cue || s.subject_cue;
  }
  // A group is dropped unless at least one of its mails speaks of a recurring payment.
  if (!recurring) return std::nullopt;
  // Cancellations and failures alone do not make an entry; it takes a receipt or a notice with a
  // price.
  if (payments.empty() && !notice_money) return std::nullopt;
  {
    std::vector<double> amounts;
    // Looks at the last four payments only, so older prices do not count against the group.
    for (std::size_t i = payments.size() > 4 ? payments.size() - 4 : 0; i < payments.size(); ++i) {
      if (payments[i]->money) amounts.push_back(payments[i]->money->amount);
    }
    if (amounts.size() >= 2 && !subject_cue) {
      const auto [lo, hi] = std::minmax_element(amounts.begin(), amounts.end());
      // Widely varying amounts look like separate purchases: 10 and 17 are rejected, 10 and 15
      // pass as a price change. A subject cue in any mail waives this test.
      if (*hi > 1.6 * *lo) return std::nullopt;
    }
  }

  Subscription sub;
  sub.key = key;
  sub.account_id = g.account_id;
  sub.addresses = g.addresses;
  sub.payments = payments.size();

  const Seen* priced = nullptr;
  // The newest payment with a price wins; a notice's price is used only when no payment has one.
  for (const Seen* p : payments) {
    if (p->money) priced = p;
  }
  if (!priced) priced = notice_money;
  if (priced) {
    sub.amount = priced->money->amount;
    sub.currency = priced->money->currency;
  }

  std::optional<Period> word_period;
  for (const Seen& s : g.seen) {
    if ((s.kind == SeenKind::Receipt || s.kind == SeenKind::Notice) && s.period) word_period = s.period;
  }
  // A weekly rhythm is not trusted by itself, since frequent purchases can look the same; the
  // mail's words must say week too.
  const bool gap_accepted =
      gap_period && (*gap_period != Period::Week || word_period == Period::Week);
  // Words in the newest receipt or notice that names a period outrank the measured gaps.
  sub.period = word_period ? word_period : gap_accepted ? gap_period : std::nullopt;
  sub.period_sure = sub.period.has_value();

  if (!payments.empty()) sub.last_paid = payments.back()->date;
  const std::int64_t last_paid = sub.last_paid.value_or(0);

  const Seen* notice = nullptr;
  for (const Seen& s : g.seen) {
    // A notice older than the last payment announced a charge that has since been made, so it is
    // passed over.
    if (s.kind == SeenKind::Notice && (payments.empty() || s.date >= last_paid)) notice = &s;
  }
  if (notice && notice->next) {
    sub.next = notice->next;
    sub.next_sure = true;
  } else if (!payments.empty() && payments.back()->next) {
    sub.next = payments.back()->next;
    sub.next_sure = true;
  } else if (sub.last_paid && sub.period) {
    // Calculated rather than read from a mail, so `next_sure` stays false and `apply` may
    // recalculate it when the user changes the period.
    sub.next = after(*sub.period, *sub.last_paid);
  }

  const Seen* cancellation = nullptr;
  bool failed = false;
  for (const Seen& s : g.seen) {
    // Only mails after the last payment count, so a later receipt clears an earlier failure or
    // cancellation.
    if (s.date <= last_paid) continue;
    if (s.kind == SeenKind::Cancellation) cancellation = &s;
    if (s.kind == SeenKind::Failure) failed = true;
  }
  if (cancellation) {
    // A date in the cancellation replaces the expected charge as the end of access; otherwise the
    // expected charge date serves as that end.
    if (cancellation->next) sub.next = cancellation->next;
    // Ending needs an end that is still ahead and later than the cancellation mail. Anything else
    // is already Cancelled.
    if (sub.next && *sub.next > now && *sub.next > cancellation->date) {
      sub.status = Status::Ending;
      sub.ends = sub.next;
    } else {
      sub.status = Status::Cancelled;
    }
    // Cleared only after `ends` has taken its value: no further charge is expected.
    sub.next.reset();
  } else if (failed) {
    sub.status = Status::Failed;
  } else if (sub.next) {
    const Grace grace = grace_of(sub.period);
    const Wide next = *sub.next;
    // The longer limit is tested first, as a date past it is also past the shorter one.
    if (now > next + (grace.grace_days + grace.length_days) * kDay) {
      sub.status = Status::Stopped;
      sub.next.reset();
    } else if (now > next + grace.grace_days * kDay) {
      sub.status = Status::Unsure;
      sub.next.reset();
    }
  }

  const std::pair<const std::string, std::uint64_t>* best = nullptr;
  // Picks the spelling seen in the most mails.
  for (const auto& entry : g.names) {
    // The map runs in byte order, so the first of equal counts is the smallest name.
    if (!best || entry.second > best->second) best = &entry;
  }
  if (best) sub.name = best->first;
  return sub;
}

// Lower ranks are listed first by `lay_over`, which puts failed payments at the top; statuses
// sharing a rank are ordered by date.
int status_rank(Status s) {
  switch (s) {
    case Status::Failed: return 0;
    case Status::Active:
    case Status::Ending: return 1;
    case Status::Unsure: return 2;
    case Status::Cancelled:
    case Status::Stopped: return 3;
  }
  return 3;
}

}  // namespace

std::int64_t after(Period period, std::int64_t t) {
  if (period == Period::Week) return plus(t, kWeek);
  const std::int64_t months = period == Period::Month     ? 1
                              : period == Period::Quarter  ? 3
                              : period == Period::HalfYear ? 6
                                                           : 12;
  // Taken apart without multiplying back: the first day of the range starts before its smallest time.
  const std::int64_t days = t / kDay - (t % kDay < 0 ? 1 : 0);
  // Together with the day count this rounds towards the past, so times before 1970 work: -1 is day
  // -1 at 86,399 seconds.
  const std::int64_t time_of_day = t % kDay < 0 ? t % kDay + kDay : t % kDay;
  const civil::Date c = civil::civil_from_days(days);
  // Counts months from 0 so that division carries into the year: November plus 3 is 13, giving
  // February of the next year.
  const std::int64_t month_index = static_cast<std::int64_t>(c.month) - 1 + months;
  const std::int64_t year = c.year + month_index / 12;
  const std::int64_t month = month_index % 12 + 1;
  // Keeps the day within the target month: 31 January plus one month is the last day of February.
  const std::int64_t day = std::min<std::int64_t>(c.day, civil::days_in_month(year, month));
  const Wide moved = static_cast<Wide>(civil::days_from_civil(year, month, day)) * kDay + time_of_day;
  if (moved <= kMax) return static_cast<std::int64_t>(moved);
  // The date cannot be formed: a fixed count of days instead.
  const std::int64_t fallback = period == Period::Month     ? 2'592'000
                                : period == Period::Quarter  ? 7'862'400
                                : period == Period::HalfYear ? 15'724'800
                                                             : 31'536'000;
  return plus(t, fallback);
}

// Splits a store mail into one copy per listed item, each with its name. Other senders, and store
// mails without a usable item, give the whole mail with no name, so the result is never empty.
std::vector<std::pair<Mail, std::optional<std::string>>> store_items(const Mail& mail) {
  std::vector<std::pair<Mail, std::optional<std::string>>> out;
  if (!one_of(organisation_of(mail.from_addr), kStoreDomains)) {
    out.emplace_back(mail, std::nullopt);
    return out;
  }
  // ASCII lower-casing keeps the offsets of the mail's own text.
  const std::string low = ascii::lower(mail.text);
  std::vector<std::pair<std::size_t, std::size_t>> marks;
  for (std::string_view marker : kItemMarkers) {
    for (auto at = low.find(marker); at != std::string::npos; at = low.find(marker, at + 1)) {
      marks.emplace_back(at, at + marker.size());
    }
  }
  // Matches were collected marker by marker; the name search below needs them in text order.
  std::sort(marks.begin(), marks.end());
  struct Item {
    std::size_t start;
    std::string name;
  };
  std::vector<Item> items;
  std::size_t previous_end = 0;
  const std::string_view text = mail.text;
  for (const auto& [start, end] : marks) {
    const std::size_t from = std::min(previous_end, start);
    std::string_view before = text.substr(from, start - from);
    const auto lf = before.rfind('\n');
    // The name is what stands before the marker on the same line, but not before the previous
    // marker's end.
    if (lf != std::string_view::npos) before.remove_prefix(lf + 1);
    before = text::trim(before);
    while (!before.empty() && (is_space(before.back()) || before.back() == '(')) {
      before.remove_suffix(1);
    }
    // A marker without a plausible name starts no item, and its text stays with the item before
    // it, if there is one.
    if (before.size() >= 2 && before.size() <= 80) items.push_back({start, std::string(before)});
    previous_end = end;
  }
  if (items.empty()) {
    out.emplace_back(mail, std::nullopt);
    return out;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A part runs from its own marker to the next item's, so "Foo (monthly) $5" leaves "(monthly)
    // $5" and `read` meets this item's period and price, not those of earlier items.
    const std::size_t end = i + 1 < items.size() ? items[i + 1].start : text.size();
    Mail part = mail;
    part.text = std::string(text.substr(items[i].start, end - items[i].start));
    out.emplace_back(std::move(part), items[i].name);
  }
  return out;
}

// Runs in two passes. The first splits each mail, reads every part and files the reading under
// account and name; the second turns each group into at most one payment. Results come out in key
// order, and `lay_over` sorts them for display.
std::vector<Subscription> work_out(const std::vector<Mail>& mails, std::int64_t now) {
  std::map<std::string, Group> groups;
  for (const Mail& mail : mails) {
    const std::string org = organisation_of(mail.from_addr);
    for (const auto& [entry, item] : store_items(mail)) {
      const std::optional<Seen> seen = read(entry);
      if (!seen) continue;
      const Named named = name_of(entry, item, org);
      // The account number leads the key, so the same service paid through two accounts stays two
      // entries. Saved edits are looked up by this whole key.
      auto [it, fresh] = groups.try_emplace(std::to_string(entry.account_id) + ":" + named.key);
      Group& g = it->second;
      if (fresh) g.account_id = entry.account_id;
      ++g.names[named.name];
      std::string addr = text::lower(entry.from_addr);
      if (!one_of(addr, g.addresses)) g.addresses.push_back(std::move(addr));
      g.seen.push_back(*seen);
    }
  }
  std::vector<Subscription> out;
  for (auto& [key, group] : groups) {
    if (auto sub = work_out_group(key, group, now)) out.push_back(std::move(*sub));
  }
  return out;
}

// Applies the fields in a fixed order: the period may recalculate the next date, an explicit date
// then overrides that, and the status last works on the result.
void apply(Subscription& p, const Edit& edit, std::int64_t now) {
  p.edited = true;
  if (edit.name) {
    const std::string_view name = text::trim(*edit.name);
    // A blank name is ignored and the worked-out one stays.
    if (!name.empty()) p.name = std::string(name);
  }
  if (edit.amount) p.amount = edit.amount;
  if (edit.currency) p.currency = edit.currency;
  if (edit.period) {
    if (edit.period != p.period) {
      p.period = edit.period;
      // A date read from a mail or given by the user survives a change of period; a calculated one
      // is redone from the last payment, or dropped when there is none.
      if (!p.next_sure) {
        p.next = p.last_paid ? std::optional(after(*p.period, *p.last_paid)) : std::nullopt;
      }
    }
    p.period_sure = true;
  }
  if (edit.next) {
    p.next = edit.next;
    p.next_sure = true;
  }
  // Only Cancelled and Active have an effect here; an absent or different status leaves the
  // current one as it is.
  if (edit.status == Status::Cancelled) {
    p.status = Status::Cancelled;
    p.next.reset();
    p.ends.reset();
    return;
  }
  if (edit.status == Status::Active) {
    p.status = Status::Active;
    p.ends.reset();
    // Unsure, Stopped, Ending and Cancelled entries have lost their next date, so it is rebuilt
    // from the last payment.
    if (!p.next && p.period && p.last_paid) p.next = after(*p.period, *p.last_paid);
    if (p.period && p.next) {
      // Moves the date only once its grace has run out: for a monthly payment, 5 days overdue
      // stays put, while 12 days overdue goes on a month.
      p.next = forward(*p.period, *p.next, plus(now, -grace_of(p.period).grace_days * kDay));
    }
  }
}

Subscription from_manual(const Manual& m, std::int64_t now) {
  Subscription s;
  s.key = m.key;
  s.name = m.name;
  s.amount = m.amount;
  s.currency = m.currency;
  s.period = m.period;
  s.period_sure = true;
  if (m.next) {
    // A date up to one day past is still shown; an older one moves on by whole periods.
    s.next = forward(m.period, *m.next, plus(now, -kDay));
    s.next_sure = true;
  }
  s.status = Status::Active;
  s.manual = true;
  return s;
}

Subscriptions lay_over(std::vector<Subscription> worked_out, const Saved& saved, std::int64_t now) {
  Subscriptions out;
  for (Subscription& s : worked_out) {
    const auto edit = saved.edits.find(s.key);
    if (edit == saved.edits.end()) {
      out.items.push_back(std::move(s));
    } else if (edit->second.hidden) {
      // The other fields of the edit are not applied to a hidden entry; it keeps its worked-out
      // values.
      s.edited = true;
      out.hidden.push_back(std::move(s));
    } else {
      apply(s, edit->second, now);
      out.items.push_back(std::move(s));
    }
  }
  for (const Manual& m : saved.manual) {
    Subscription s = from_manual(m, now);
    if (const auto edit = saved.edits.find(m.key); edit != saved.edits.end()) {
      apply(s, edit->second, now);
      s.manual = true;
    }
    out.items.push_back(std::move(s));
  }
  // Ending entries have no next charge, so their end date takes its place. Entries with neither
  // sort last within their rank.
  const auto date_key = [](const Subscription& s) { return s.next ? *s.next : s.ends ? *s.ends : kMax; };
  std::stable_sort(out.items.begin(), out.items.end(),
                   [&](const Subscription& a, const Subscription& b) {
                     const int ra = status_rank(a.status);
                     const int rb = status_rank(b.status);
                     if (ra != rb) return ra < rb;
                     const std::int64_t da = date_key(a);
                     const std::int64_t db = date_key(b);
                     if (da != db) return da < db;
                     // Lower-casing keeps capitals from deciding the order; the stable sort leaves
                     // full ties in their earlier order.
                     return text::lower(a.name) < text::lower(b.name);
                   });
  std::stable_sort(out.hidden.begin(), out.hidden.end(),
                   [](const Subscription& a, const Subscription& b) {
                     return text::lower(a.name) < text::lower(b.name);
                   });
  return out;
}

}  // namespace velmio::subscriptions
