// The plain sentence reader over whole sentences: each row names only what differs from a rule
// with nothing set, so a field the reader sets by mistake fails the row.
#include <gtest/gtest.h>

#include <string_view>

#include "base/text.h"
#include "model/rules.h"
#include "rules/plain.h"

namespace velmio {
namespace {

struct Case {
  std::string_view sentence;
  Json set;  // {"when": {...}, "then": {...}}: the fields the reading sets
};

TEST(UnderstandPlainly, ReadsWholeSentences) {
  const Case cases[] = {
      {"Move invoices from Acme to Receipts",
       {{"when", {{"from", {"Acme"}}, {"words", {"invoices"}}}}, {"then", {{"move_to", "Receipts"}}}}},
      {"Archive newsletters about crypto",
       {{"when", {{"words", {"crypto", "newsletters"}}}}, {"then", {{"archive", true}}}}},
      // "mail" is a stop word, so no object.
      {"Star mail from my boss", {{"when", {{"from", {"my boss"}}}}, {"then", {{"star", true}}}}},
      // There is no negation.
      {"Archive mail not from my boss", {{"when", {{"from", {"my boss"}}}}, {"then", {{"archive", true}}}}},
      // A subject phrase needs "subject contains " or "subject has ".
      {"Star mail with subject Invoice", {{"then", {{"star", true}}}}},
      {"Mark as read mail whose subject contains \"Weekly digest\".",
       {{"when", {{"subject", {"Weekly digest"}}}}, {"then", {{"mark_read", true}}}}},
      {"Mark as read mail whose subject has Weekly digest",
       {{"when", {{"subject", {"Weekly digest"}}}}, {"then", {{"mark_read", true}}}}},
      // ", " ends the phrase, "or" does not.
      {"Delete mail from sales, support or billing", {{"when", {{"from", {"sales"}}}}, {"then", {{"trash", true}}}}},
      {"Delete mail from sales or support", {{"when", {{"from", {"sales or support"}}}}, {"then", {{"trash", true}}}}},
      // " in " is no phrase end.
      {"Put newsletters from Garden Club in the newsletters tab",
       {{"when", {{"from", {"Garden Club in the newsletters tab"}}}}, {"then", {{"tab", "newsletters"}}}}},
      // The promotion case comes before the general one, and a tab means no folder.
      {"Move promotions to the general tab", {{"when", {{"words", {"promotions"}}}}, {"then", {{"tab", "promotions"}}}}},
      // Action words count anywhere in the sentence.
      {"Move receipts to Archive",
       {{"when", {{"words", {"receipts"}}}}, {"then", {{"move_to", "Archive"}, {"archive", true}}}}},
      // The last " to " wins over " into ".
      {"Move mail sent to me into Personal", {{"then", {{"move_to", "me into Personal"}}}}},
      {"File mail from Acme into \"Clients.\"", {{"when", {{"from", {"Acme"}}}}, {"then", {{"move_to", "Clients"}}}}},
      // " tab" occurs inside " table".
      {"Move general notices to Table Talk", {{"when", {{"words", {"general"}}}}, {"then", {{"tab", "general"}}}}},
      {"Move files from Acme to Storage",
       {{"when", {{"from", {"Acme"}}, {"words", {"files"}}, {"has_attachment", true}}},
        {"then", {{"move_to", "Storage"}}}}},
      {"Mute threads about the launch", {{"when", {{"words", {"the launch", "threads"}}}}, {"then", {{"mute", true}}}}},
      // "them." is no stop word; the period is stripped after the test.
      {"Archive them.", {{"when", {{"words", {"them"}}}}, {"then", {{"archive", true}}}}},
      {"Archive -- newsletters", {{"then", {{"archive", true}}}}},
      {"ARCHIVE NEWSLETTERS FROM ACME",
       {{"when", {{"from", {"ACME"}}, {"words", {"NEWSLETTERS"}}}}, {"then", {{"archive", true}}}}},
      // The sentence ends before a space could follow "from".
      {"Archive everything from", {{"then", {{"archive", true}}}}},
      {"  Archive mail with attachments \n", {{"when", {{"has_attachment", true}}}, {"then", {{"archive", true}}}}},
      {" \t\u00a0", Json::object()},
      // İ lower-cases to two characters (three bytes for two): every cut after it still falls on
      // the same characters of the sentence.
      {"Move \u0130nvoices from \u0130stanbul to Receipts",
       {{"when", {{"from", {"\u0130stanbul"}}, {"words", {"\u0130nvoices"}}}}, {"then", {{"move_to", "Receipts"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    Rule nothing_set;
    nothing_set.sentence = std::string(text::trim(c.sentence));
    Json want = rd::write<Json>(nothing_set);
    want.merge_patch(c.set);
    EXPECT_EQ(rd::write<Json>(rules::understand_plainly(c.sentence)), want);
  }
}

}  // namespace
}  // namespace velmio
