// Fuzz target for questions typed into the search field or the Ask screen, read without a model:
// any text reads, in a fixed offset and in a named zone with clock changes, into a question whose
// names and words are well-formed UTF-8, at most 30 words, none empty or repeated, no range that
// ends before it starts; and the date reading of a text without a date gives the text back.
//
// The input: the first byte picks the offset (in quarter hours either side of UTC), the rest is
// the question.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "question/dates.h"
#include "question/question.h"
#include "require.h"

namespace {

using velmio::question::Question;
using velmio::question::Zone;

// Wednesday 13 March 2024, 12:00 UTC.
constexpr std::int64_t kNow = 1'710'331'200;

void check(const Question& q) {
  require(q.words.size() <= velmio::question::kMaxWords);
  for (const auto* list : {&q.names, &q.words}) {
    for (const std::string& s : *list) {
      require(!s.empty() && velmio::utf8::is_valid(s));
      require(std::count(list->begin(), list->end(), s) == 1);
    }
  }
  if (q.after && q.before) require(*q.after < *q.before);
  if (q.waiting_on_me) require(q.names.empty());
  require(q.topics.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::int64_t quarter_hours = static_cast<std::int64_t>(data[0]) - 128;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  check(velmio::question::read_question(text, kNow, Zone::fixed(quarter_hours * 900)));
  static const auto havana = Zone::named("America/Havana");
  if (havana) check(velmio::question::read_question(text, kNow, *havana));

  const std::string lowered = velmio::question::lower(text);
  const auto dates = velmio::question::read_dates(lowered, kNow, Zone{});
  if (!dates.range.after && !dates.range.before) require(dates.rest == lowered && !dates.dated);
  require(velmio::question::dates_of(text, kNow, Zone{}) ==
          (dates.range.after || dates.range.before ? std::optional(dates.range) : std::nullopt));
  return 0;
}
