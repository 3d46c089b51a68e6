// The rule operations behind the rule commands: the list, reading a sentence, the check every
// saved rule passes, saving and deleting. Rules are settings rows "rule:" + id holding the rule's
// stored form (model/rules.h); they follow the user to other devices, so every save and delete is
// followed by the vault's change note. Nothing caches rules: every caller lists them afresh.
// Any thread; two saves of one rule at once leave the row of whichever wrote last.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "model/read.h"
#include "model/rules.h"

namespace velmio {

class Store;
struct Services;

// What a sentence reads as: the rule (not stored), which reader answered, and whether the rule
// has a condition and an action.
struct RuleUnderstood {
  Rule rule;
  bool used_ai = false;
  bool complete = false;
};

const std::array<rd::Field<RuleUnderstood>, 3>& record_fields(RuleUnderstood*);
inline std::string_view record_name(RuleUnderstood*) { return "RuleUnderstood"; }

namespace rules {

// Every readable rule row (key "rule:" and anything after it), sorted by id byte by byte, stably,
// so rows whose records carry one id keep their key order. A row that does not read as a rule is
// left out without notice and left in place. A store failure is returned, never a partial list.
[[nodiscard]] Result<std::vector<Rule>> rules(const Store& store);

// The checks of a rule about to be saved, in order: an AI text that is not blank, at most 500
// characters, and (when the rule is enabled) the AI gate for "ai_rules"; otherwise a `from`,
// `to`, `subject` or `words` term or `has_attachment`; some action; a tab of the three allowed
// words; a `move_to` naming exactly one folder, by path or else by name, in some account (A-Z
// compared without case, team inboxes included). Invalid with the user's sentence, the AI gate's
// own error, or a store failure as it comes.
[[nodiscard]] Result<void> check_rule(const Services& services, const Rule& rule);

// Tidies the actions, checks, gives a rule without an id a new one (the engine's clock's now as
// twelve digits, "-" and eight random hex digits), writes it under "rule:" + id, removes every
// other "rule:" row whose record carries that id (one id is one rule), and notes the change.
// Answers the rule as stored. Nothing is written when the check fails; when the change note fails the row stays
// written and the failure is returned.
[[nodiscard]] Result<Rule> rule_save(const Services& services, Rule rule);

// Removes every "rule:" row whose key ends in the id or whose record carries it (a row copied by
// hand or arrived from another device may differ), then notes the change. An id without a rule is
// no error.
[[nodiscard]] Result<void> rule_delete(const Services& s, std::string_view id);

// The AI rule writer's reading of the trimmed sentence, for rule_understand: a failure ends the
// reading as it comes; none lets the plain reader answer.
using AiReading = std::function<Result<std::optional<Rule>>(std::string_view trimmed)>;

// Reads the sentence into a rule: Invalid "Say what should happen first." for a blank one (the AI
// is not asked then); otherwise the AI's rule when `ai` gives one (`used_ai` true), else the plain
// reader's, with its sentence trimmed and its actions tidied either way. Stores nothing.
[[nodiscard]] Result<RuleUnderstood> rule_understand(std::string_view sentence, const AiReading& ai = nullptr);

// The accounts a rule serves, in the store's order: every account that is not a team's shared
// inbox, or only the one whose sync id is the rule's `inbox` when it has one. `enabled` plays no
// part. A store failure as it comes.
[[nodiscard]] Result<std::vector<Account>> rule_inboxes(const Store& store, const Rule& rule);

}  // namespace rules
}  // namespace velmio
