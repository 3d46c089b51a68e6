// Reading one payment mail: the kind from the subject and head (one fixture per kind and per way a
// mail is dropped), the amount scanner and its choice of the total, the number reader's separators,
// the period and the recurring hint, and the two naming helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "base/civil.h"
#include "subscriptions/dates.h"
#include "subscriptions/reading.h"

namespace velmio::subscriptions {
namespace {

std::int64_t noon(std::int64_t y, std::int64_t m, std::int64_t d) { return *noon_of(y, m, d); }

// A fixture: "Subject:", "From:", "Date: YYYY-MM-DD HH:MM" (UTC) and "Bulk: yes|no" lines, a
// blank line, then the plain text the gathering passes on.
Mail fixture(const std::string& name) {
  std::ifstream in(std::string(VELMIO_TEST_DATA) + "/subscriptions/" + name);
  // A missing file is reported without stopping, since GoogleTest's ASSERT macros cannot be used
  // in a function that returns a value.
  EXPECT_TRUE(in.good()) << name;
  Mail mail;
  std::string line;
  // Reading the blank line ends the loop and consumes it, so the stream then stands at the first
  // byte of the text, which rdbuf() hands over whole below, line breaks included.
  while (std::getline(in, line) && !line.empty()) {
    const std::size_t colon = line.find(": ");
    const std::string key = line.substr(0, colon);
    const std::string value = line.substr(colon + 2);
    if (key == "Subject") mail.subject = value;
    if (key == "From") {
      const std::size_t lt = value.find(" <");
      mail.from_name = value.substr(0, lt);
      mail.from_addr = value.substr(lt + 2, value.size() - lt - 3);
    }
    if (key == "Bulk") mail.bulk = value == "yes";
    if (key == "Date") {
      // The columns are fixed: in "2025-03-10 09:30" the month stands at 5, the day at 8, the hour
      // at 11 and the minute at 14, so one-digit values need a leading zero.
      const auto num = [&](std::size_t at, std::size_t n) { return std::stoll(value.substr(at, n)); };
      mail.date = civil::days_from_civil(num(0, 4), num(5, 2), num(8, 2)) * 86'400 + num(11, 2) * 3'600 +
                  num(14, 2) * 60;
    }
  }
  std::stringstream rest;
  rest << in.rdbuf();
  mail.text = rest.str();
  return mail;
}

TEST(Read, KindsAndWhatEachFinds) {
  struct Want {
    const char* fixture;
    std::optional<SeenKind> kind;  // none: the mail is dropped
    std::optional<Money> money = std::nullopt;
    std::optional<Period> period = std::nullopt;
    std::optional<std::int64_t> next = std::nullopt;
    bool recurring = false;
    bool subject_cue = false;
  };
  // The defaults of Want let a dropped mail be written as a fixture name and no kind. For a kept
  // mail, a field left at none asserts that nothing was found, not that it goes unchecked.
  const Want table[] = {
      {"receipt.txt", SeenKind::Receipt, Money{"USD", 12.99}, Period::Month, std::nullopt, true, false},
      // "/ month" with a space is neither a period word nor a recurring word.
      {"receipt_spaced.txt", SeenKind::Receipt, Money{"USD", 12.99}, std::nullopt, std::nullopt, false, false},
      {"lifetime.txt", std::nullopt},
      {"one_off_head.txt", std::nullopt},
      {"promotion.txt", std::nullopt},
      {"digest_bulk.txt", std::nullopt},
      {"digest.txt", std::nullopt},
      {"failure.txt", SeenKind::Failure, Money{"USD", 12.99}, std::nullopt, std::nullopt, true, false},
      {"confirmed.txt", SeenKind::Notice, Money{"EUR", 9.99}, std::nullopt, noon(2025, 4, 10), true, true},
      {"plan_ended.txt", SeenKind::Cancellation, std::nullopt, std::nullopt, noon(2025, 3, 31), true, false},
      {"monthly_update.txt", std::nullopt},
      {"order.txt", std::nullopt},
      {"subscription_order.txt", SeenKind::Receipt, Money{"USD", 40}, std::nullopt, std::nullopt, true, true},
      {"statement.txt", std::nullopt},
      {"service_period.txt", SeenKind::Receipt, Money{"EUR", 7.99}, Period::Month, noon(2025, 4, 1), true, false},
      {"renews_notice.txt", SeenKind::Notice, Money{"USD", 4.99}, std::nullopt, noon(2026, 3, 5), true, true},
      {"notice_past.txt", SeenKind::Notice, std::nullopt, std::nullopt, std::nullopt, true, true},
      {"plan_changed_bulk.txt", SeenKind::Receipt, Money{"GBP", 15}, Period::Month, std::nullopt, true, false},
      {"renewal_bulk.txt", SeenKind::Notice, Money{"CAD", 45}, std::nullopt, noon(2025, 3, 20), true, true},
      {"receipt_renews.txt", SeenKind::Receipt, Money{"USD", 120}, std::nullopt, noon(2026, 3, 10), true, false},
  };
  for (const Want& w : table) {
    SCOPED_TRACE(w.fixture);
    const Mail mail = fixture(w.fixture);
    const std::optional<Seen> seen = read(mail);
    ASSERT_EQ(seen.has_value(), w.kind.has_value());
    if (!seen) continue;
    EXPECT_EQ(seen->kind, *w.kind);
    EXPECT_EQ(seen->date, mail.date);
    EXPECT_EQ(seen->money, w.money);
    EXPECT_EQ(seen->period, w.period);
    EXPECT_EQ(seen->next, w.next);
    EXPECT_EQ(seen->recurring, w.recurring);
    EXPECT_EQ(seen->subject_cue, w.subject_cue);
  }
}

TEST(Read, PeriodWordsAndTheRecurringHint) {
  struct Case {
    const char* subject;
    const char* text;
    std::optional<Period> period;
    bool recurring;
  };
  // Period and hint are found apart from each other: "Billed quarterly" gives a period and no
  // hint, "until you cancel" a hint and no period. The span from January 1 to July 1 is 181 days
  // and gives both by itself.
  const Case cases[] = {
      {"Your receipt", "billed annually, $120/year", Period::Year, true},
      {"Your receipt", "3 months free, then $10/month", std::nullopt, true},
      {"Your receipt", "Billed quarterly: $30.00", Period::Quarter, false},
      {"Your receipt", "Dog walking, $25 per week", Period::Week, false},
      {"Your receipt", "Jan 1, 2025 \u2013 Jul 1, 2025: $60.00", Period::HalfYear, true},
      // A service period outside the windows leaves the words to decide, and no hint of its own.
      {"Your receipt", "Jan 1, 2025 \u2013 Jan 20, 2025 monthly", Period::Month, true},
      {"Your receipt", "Amount paid: $60.00", std::nullopt, false},
      {"Your receipt", "Charged $9.00 until you cancel", std::nullopt, true},
  };
  for (const Case& c : cases) {
    Mail mail;
    mail.subject = c.subject;
    mail.text = c.text;
    mail.date = noon(2025, 3, 10);
    const auto seen = read(mail);
    ASSERT_TRUE(seen) << c.text;
    EXPECT_EQ(seen->period, c.period) << c.text;
    EXPECT_EQ(seen->recurring, c.recurring) << c.text;
  }
}

TEST(Read, CancellationInTheHeadNeedsACancelWordInTheSubject) {
  Mail mail;
  mail.text = "Your subscription has ended.";
  mail.date = noon(2025, 3, 10);
  // The text stays the same and only the subject varies, so the subject decides: these three are
  // cancellations, while "Hello from us" drops the mail although its head says the subscription
  // has ended.
  for (const char* subject : {"Your plan has ended", "Membership expired", "Please cancel"}) {
    mail.subject = subject;
    const auto seen = read(mail);
    ASSERT_TRUE(seen) << subject;
    EXPECT_EQ(seen->kind, SeenKind::Cancellation);
  }
  mail.subject = "Hello from us";
  EXPECT_FALSE(read(mail));
  EXPECT_TRUE(cancel_in_subject("plan cancelled"));
  EXPECT_FALSE(cancel_in_subject("your plan"));
}

TEST(Read, BoundedAndHostileText) {
  Mail mail;
  mail.subject = "Your receipt";
  mail.date = noon(2025, 3, 10);
  // A run of hundreds of digits is no price, however it is written.
  mail.text = "Total $" + std::string(400, '9') + " and 12" + std::string(400, '0') + " USD";
  auto seen = read(mail);
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->money);
  // The head is 1,500 characters, not bytes: a statement word ending on the 1,500th two-byte letter
  // is in it, one letter further it is not.
  const auto after = [](int letters) {
    std::string text;
    for (int i = 0; i < letters; ++i) text += "\u00e9";
    return text + "available balance $5.00";
  };
  // "available balance" has 17 characters, so after 1,483 letters it ends on character 1,500 and
  // the mail is dropped; after 1,484 it ends on 1,501 and the mail is read. With two bytes to a
  // letter, a limit counted in bytes would end long before the words and keep the first mail too.
  mail.text = after(1'483);
  EXPECT_FALSE(read(mail));
  mail.text = after(1'484);
  EXPECT_TRUE(read(mail));
  // A mail dated at either end of the 64-bit range: dates compared with it without overflow.
  mail.subject = "Your subscription has been cancelled";
  mail.text = "Access until March 14, 2025; renews 2025-04-01";
  for (const std::int64_t date : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    mail.date = date;
    seen = read(mail);
    ASSERT_TRUE(seen);
    // From the lowest date both written dates lie ahead, and the answer is the one by "until", not
    // the one by "renews"; from the highest both are past, so there is none.
    EXPECT_EQ(seen->next, date < 0 ? std::optional<std::int64_t>(noon(2025, 3, 14)) : std::nullopt);
  }
  mail.subject = "Your receipt";
  mail.date = noon(2025, 3, 10);
  // Ill-formed bytes and a symbol at the very end read without reading past the text.
  mail.text = "\xff\xfe Total \xe2\x82 $";
  seen = read(mail);
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->money);
}

TEST(NumberAt, SeparatorsAndSpans) {
  struct Case {
    std::string text;
    std::optional<double> value;
    std::size_t span;
  };
  // The later of two different separators is the decimal one. A single separator is decimal before
  // one or two digits and groups before three or four, as in 12,50 and 1.2345; the same one
  // repeated groups, so 1.5.3 is 153. The span leaves out trailing separators: "9.99." covers 4
  // bytes.
  const Case cases[] = {
      {"1,234.56", 1234.56, 8},  {"1.234,56", 1234.56, 8}, {"12,50", 12.5, 5},      {"1,000", 1000, 5},
      {"1.000.000", 1e6, 9},     {"9.99.", 9.99, 4},       {"1,000.00", 1000, 8},   {"1,5", 1.5, 3},
      {"1,50,000", 150000, 8},   {"1.5.3", 153, 5},        {"12 USD", 12, 2},       {"0", 0, 1},
      {"1,234", 1234, 5},        {"1.2345", 12345, 6},     {"7.,", 7, 1},
      {".99", std::nullopt, 0},  {"", std::nullopt, 0},    {"abc", std::nullopt, 0},
      {std::string(400, '9'), std::nullopt, 0},  // not finite: no number
  };
  for (const Case& c : cases) {
    const auto n = number_at(c.text);
    ASSERT_EQ(n.has_value(), c.value.has_value()) << c.text;
    if (!n) continue;
    EXPECT_DOUBLE_EQ(n->value, *c.value) << c.text;
    EXPECT_EQ(n->span, c.span) << c.text;
  }
  // 300 nines still fit in a double, so the limit is whether the value is finite, not how many
  // digits are written.
  EXPECT_TRUE(std::isfinite(number_at(std::string(300, '9'))->value));
}

TEST(MoneyIn, TheScannerAndTheChoiceOfAmount) {
  struct Case {
    std::string whole;
    std::optional<Money> want;
  };
  // An amount by "Total" or "Amount paid" wins, and "Subtotal" does not count as "Total". Failing
  // that the first wins, not the largest: AU$5 before A$6. Zero and overlong digit runs are passed
  // over and the scan goes on. Codes need a word edge, so XUSD and USDC give nothing, and a euro
  // sign after its number gives nothing either.
  const Case cases[] = {
      {"Subtotal $10.00 Tax $1.00 Total $11.00", Money{"USD", 11}},
      {"Subtotal $10.00", Money{"USD", 10}},
      {"Subtotal $10 ... Total $12", Money{"USD", 12}},
      {"Total $12 ... Subtotal $10", Money{"USD", 12}},
      {"Tax $1.00\nAmount paid: $9.00", Money{"USD", 9}},
      {"Was $30.00, now $20.00", Money{"USD", 30}},
      {"EUR 9,99", Money{"EUR", 9.99}},
      {"9,99 EUR", Money{"EUR", 9.99}},
      {"9,99 \u20ac", std::nullopt},
      {"USD9.99", Money{"USD", 9.99}},
      {"USD 9.99", Money{"USD", 9.99}},
      {"USD  9.99", std::nullopt},
      {"XUSD 9.99", std::nullopt},
      {"$0.00", std::nullopt},
      {"$0.00 then $5.00", Money{"USD", 5}},
      {"20% off", std::nullopt},
      {"20 USDC", std::nullopt},
      {"20 USD.", Money{"USD", 20}},
      {"12\u00a0\u00a0EUR", Money{"EUR", 12}},
      {"\u20ac\u00a012", std::nullopt},
      {"\u20ac 1.234,56", Money{"EUR", 1234.56}},
      {"US$5", Money{"USD", 5}},
      {"AU$5 or A$6", Money{"AUD", 5}},
      {"R$ 30,00", Money{"BRL", 30}},
      {"Rs.500", Money{"PKR", 500}},
      {"XRs 500", std::nullopt},
      {"Tk 1,200", Money{"BDT", 1200}},
      {"\u00a3 7.50", Money{"GBP", 7.5}},
      {"\u20b9499", Money{"INR", 499}},
      {"refA45.00 SEK", std::nullopt},  // digits glued to a word start no amount
      {"ref 45.00 SEK", Money{"SEK", 45}},
      {"$" + std::string(400, '9') + " then $3", Money{"USD", 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(money_in(c.whole), c.want) << c.whole;
}

TEST(CompanyDomain, KeepsTheOrganisation) {
  // Under co.uk and ac.jp three labels are kept, but shop.uk is itself the organisation, so a
  // two-letter ending alone does not call for a third label. Empty labels from stray dots are
  // dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"billing.shop.example.co.uk", "example.co.uk"},
      {"mail.example.com", "example.com"},
      {"paypal.co.uk", "paypal.co.uk"},
      {"accounts.example.ac.jp", "example.ac.jp"},
      {"billing.shop.uk", "shop.uk"},
      {"mail.example.de", "example.de"},
      {"stripe.com", "stripe.com"},
      {"localhost", "localhost"},
      {"..example..com.", "example.com"},
      {"", ""},
  };
  for (const auto& [domain, want] : cases) EXPECT_EQ(company_domain(domain), want) << domain;
}

TEST(CleanName, DropsStopWords) {
  // A name made up of stop words alone comes back empty, so an empty result is a normal answer.
  // Matching ignores case, and quotes, punctuation and repeated spaces go as well.
  const std::pair<const char*, const char*> cases[] = {
      {"\"Acme Billing Team\"", "Acme"},
      {"The Store", ""},
      {"Netflix, Inc.", "Netflix"},
      {"'Spotify via Payments'", "Spotify"},
      {"Acme \u00b7 BILLING | Support - No-Reply", "Acme"},
      {"Acme Ltd. Receipts, Notifications", "Acme"},
      {"  Cloud   Box  ", "Cloud Box"},
      {"Billing", ""},
      {"", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(clean_name(name), want) << name;
}

}  // namespace
}  // namespace velmio::subscriptions
