// Fuzz target for what the spam checks read from a message's outside text: the header section
// (signals, header values, authentication results and their authserv-id), the sender's domain,
// the tab of bulk mail, and the words of the learned model. Nothing may crash, and what comes back
// must keep its promises: a known auth word and category, a way out that is https or mailto,
// header values without line breaks, words of 3 to 24 characters (at most 500), a chance between
// 0 and 1.
//
// The input is one header section; its first line (up to the first line feed) is also used as
// the sender address and the subject.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"
#include "base/utf8.h"
#include "classify/domains.h"
#include "classify/signals.h"
#include "classify/word_model.h"
#include "require.h"

namespace {

bool one_of(std::string_view value, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (value == w) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace spam = velmio::spam;
  const std::string_view header(reinterpret_cast<const char*>(data), size);
  const std::string_view first_line = header.substr(0, header.find('\n'));
  static constexpr std::array<std::string_view, 1> kIds{"mx.google.com"};

  for (const auto& ids : {std::span<const std::string_view>(), std::span<const std::string_view>(kIds)}) {
    const auto s = spam::read_signals(header, first_line, ids);
    require(one_of(s.auth, {"pass", "fail", "weak", "none"}));
    require(one_of(s.category, {"mass", "general"}));
    if (s.unsubscribe) require(s.unsubscribe->starts_with("https://") || s.unsubscribe->starts_with("mailto:"));
  }
  for (std::string_view name : {"authentication-results", "list-unsubscribe", "subject"}) {
    for (const auto& value : spam::header_values(header, name)) {
      require(value.find('\n') == std::string::npos && velmio::utf8::is_valid(value));
      const std::string lowered = velmio::ascii::lower(value);
      (void)spam::written_by(lowered, kIds);
      if (auto readable = spam::readable_note(lowered)) {
        for (std::string_view method : {"spf", "dkim", "dmarc"}) (void)spam::result_of(*readable, method);
      }
    }
  }
  (void)spam::facts_of_original(header);
  require(one_of(spam::sort_mass_mail(first_line, first_line), {"promotions", "general", "newsletters"}));
  const std::string domain = spam::domain_of(first_line);
  (void)spam::main_label(domain);

  const auto words = spam::words_of(header);
  require(words.size() <= spam::kMostWords);
  std::vector<std::pair<std::int64_t, std::int64_t>> counts;
  for (const auto& w : words) {
    const std::size_t chars = velmio::text::char_count(w);
    require(chars >= 3 && chars <= 24 && velmio::utf8::is_valid(w));
    counts.emplace_back(static_cast<std::int64_t>(w.size()) - 5, static_cast<std::int64_t>(chars % 4));
  }
  const double p = spam::spam_probability(counts, static_cast<std::int64_t>(size % 50), 7);
  require(p >= 0.0 && p <= 1.0);
  return 0;
}
