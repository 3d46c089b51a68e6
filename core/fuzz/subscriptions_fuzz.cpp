// Fuzz target for reading payment mail: any subject and text read without reading outside them,
// within the fuzzer's time limit (every step is linear in the text), and whatever is found is
// well-formed: a finite positive amount with a three-letter code, and dates in the supported years.
// The first byte chooses bulk and the mail's date; the first line is the subject.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "subscriptions/dates.h"
#include "subscriptions/layer.h"
#include "subscriptions/reading.h"
#include "subscriptions/work_out.h"
#include "require.h"

namespace {

using namespace velmio::subscriptions;

void require_date(std::int64_t unix) {
  require(unix >= *noon_of(kFirstYear, 1, 1) && unix <= *noon_of(kLastYear, 12, 31));
  require((unix - 43'200) % 86'400 == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  static constexpr std::int64_t kDates[] = {1'741'597'200, 0, -86'401, std::numeric_limits<std::int64_t>::max(),
                                            std::numeric_limits<std::int64_t>::min(), 253'402'257'600};
  Mail mail;
  mail.bulk = (data[0] & 1) != 0;
  mail.date = kDates[(data[0] >> 1) % std::size(kDates)];
  const std::size_t line = input.find('\n');
  mail.subject = std::string(input.substr(0, line));
  mail.text = line == std::string_view::npos ? std::string() : std::string(input.substr(line + 1));

  if (const auto seen = read(mail)) {
    require(seen->date == mail.date);
    if (seen->money) {
      require(std::isfinite(seen->money->amount) && seen->money->amount > 0);
      require(seen->money->currency.size() == 3);
      for (char c : seen->money->currency) require(c >= 'A' && c <= 'Z');
    }
    if (seen->next) require_date(*seen->next);
  }
  std::uint64_t last = 0;
  bool first = true;
  for (const FoundDate& d : dates_in(input, mail.date)) {
    require(d.at < input.size() && (first || d.at > last));
    require_date(d.unix);
    last = d.at;
    first = false;
  }
  if (const auto range = range_in(input, mail.date)) require(range->start < range->end);
  if (const auto n = number_at(input)) require(std::isfinite(n->value) && n->span <= input.size());
  (void)company_domain(input.substr(0, 256));
  (void)clean_name(input.substr(0, 256));

  // The same mail as a store receipt and from a processor, twice a month apart: the work-out takes
  // any text and any date without overflow, and every item's text is a piece of the mail's.
  Mail store_mail = mail;
  store_mail.from_addr = "no_reply@email.apple.com";
  for (const auto& [item, name] : store_items(store_mail)) {
    require(mail.text.find(item.text) != std::string::npos);
    if (name) require(name->size() >= 2 && name->size() <= 80);
  }
  Mail later = mail;
  later.from_addr = "receipts@stripe.com";
  later.date = after(Period::Month, mail.date);
  for (const Subscription& s : work_out({store_mail, mail, later}, mail.date)) {
    require(!s.key.empty() && s.payments <= 3);
    if (s.amount) require(std::isfinite(*s.amount) && *s.amount > 0);
  }

  // The stored layer: a text that reads is written back to a text that reads the same.
  if (const auto saved = read_saved(input)) require(read_saved(write_saved(*saved)) == saved);
  return 0;
}
