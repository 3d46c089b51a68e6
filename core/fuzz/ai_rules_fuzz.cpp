// Fuzz target for a model's answers about rules, outside input both: the AI filters' answer for
// one request and the rule writer's answer. A filter answer either fails and changes nothing or
// adds only positions of the filter list to the request's own messages; a writer answer either
// fails with the writer's own error or gives a rule for the sentence with no blank folder, a tab
// of the three words only, no id and no AI text.
//
// The input: the first byte is the number of messages in the request, the second the number of
// filters, the rest the answer text (read both ways).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>
#include <vector>

#include "airules/airules.h"
#include "base/text.h"
#include "newmail/ai_filters.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t messages = data[0] % 20;
  const std::size_t filters = data[1] % 8;
  const std::string_view answer(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::vector<std::set<std::size_t>> sets(messages);
  sets.push_back({});  // a neighbour outside the request, which nothing may touch
  auto added = velmio::newmail::add_answer(answer, filters, std::span(sets).first(messages));
  if (!added) require(added.error().code() == "ai_failed");
  for (std::size_t i = 0; i < messages; ++i) {
    if (!added) require(sets[i].empty());
    for (std::size_t f : sets[i]) require(f < filters);
  }
  require(sets.back().empty());

  auto rule = velmio::airules::rule_from_answer(answer, "a sentence");
  if (!rule) {
    require(rule.error().code() == "ai_failed");
    return 0;
  }
  require(rule->sentence == "a sentence" && rule->id.empty() && rule->enabled && !rule->ai && !rule->inbox);
  if (rule->then.move_to) require(!velmio::text::trim(*rule->then.move_to).empty());
  if (rule->then.tab) {
    const std::string_view tab = *rule->then.tab;
    require(tab == "general" || tab == "newsletters" || tab == "promotions");
  }
  return 0;
}
