// The rules the AI reads and writes. The AI rule writer turns a sentence the plain reader cannot
// follow into a rule; the reading of a rule sentence asks it first when the user has an AI and
// "ai_rules" on; trying an AI filter shows what it would pick among the latest inbox mail before
// the rule is saved. Every model request goes through the pipeline's ask_ai step. Nothing here is
// stored; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/rules.h"
#include "newmail/context.h"
#include "newmail/rules.h"
#include "rules/rules.h"

namespace velmio {

// The answer of "rule_try_ai": how many inbox messages were looked at over all accounts, how
// many were picked, and the picked ones (accounts in order, newest first within each).
struct RuleTried {
  std::int64_t looked = 0;
  std::int64_t count = 0;
  std::vector<RuleSample> samples;
};

namespace airules {

// The system prompt of the rule writer.
extern const std::string kRuleWriterPrompt;
// The schema of its answer: the fifteen fields, all required.
const Json& rule_writer_schema();

// The user text: "Folders: " and the display names of the folders of every account that allows
// the AI and is no team's shared inbox (first occurrence kept, byte for byte; folders kept from
// the AI included), an empty line, then "Sentence: " and the sentence.
[[nodiscard]] Result<std::string> rule_writer_request(const Store& store, std::string_view sentence);

// The rule of the writer's answer text, for the sentence (see rule_from_ai).
[[nodiscard]] Result<Rule> rule_from_answer(std::string_view answer, std::string_view sentence);

// The rule the AI makes of the sentence: conditions as the answer gives them, `move_to` only when
// it holds more than white space (kept untrimmed), `tab` only when exactly one of "general",
// "newsletters" or "promotions"; no id, the sentence as given, enabled, every inbox, no `ai`. The
// answer must be one JSON object with nothing but white space around it (no code fence is taken
// off); otherwise ai_failed "The AI couldn't work that one out.". Store and ask_ai failures as
// they come.
[[nodiscard]] Result<Rule> rule_from_ai(const newmail::Context& ctx, const std::string& key, std::string_view sentence);

// rules::rule_understand, with the AI rule writer asked first when ai_credential gives one and
// "ai_rules" reads "on" (a failure reading the setting counts as off). A failure of ai_credential
// is the reading's failure; any failure of the writer falls back to the plain reader.
[[nodiscard]] Result<RuleUnderstood> rule_understand(const newmail::Context& ctx, std::string_view sentence);

// What the rule's AI filter picks among the 30 newest inbox messages of each account it serves:
// Invalid "Say which emails this is for." without AI words (before any setting is read), then the
// "ai_rules" gate's failure; accounts the AI filters may not read add nothing; a picked message
// gone before its details are read is left out but still counted as looked at. Any other failure
// fails the whole answer.
[[nodiscard]] Result<RuleTried> rule_try_ai(const newmail::Context& ctx, const Rule& rule);

}  // namespace airules
}  // namespace velmio
