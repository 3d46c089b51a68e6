// Mail rules as records: a rule the user wrote as a sentence, the conditions a message must meet
// (`RuleWhen`), the actions taken on it (`RuleThen`), and one stored message as the matcher sees
// it (`RuleMail`). A rule is kept as one settings row, "rule:" + its id, holding its stored form.
//
// The JSON form: every field written, absent optionals as null; the stored form is compact with
// the fields in declared order. Reading follows model/read.h (unknown keys skipped, a repeated
// key or a wrong JSON kind refuses the record, null only for the optional texts), and the three
// rule records read from JSON objects only: an array where a rule, its conditions or its actions
// belong is a wrong kind too. `when` and `then` must be given; every other missing field takes
// its default (`enabled` true).
//
// The operations on these records that carry the rules' meaning (`RuleWhen::matches`,
// `RuleWhen::could_match`, `RuleThen::tidied`, `Rule::ai_words`) are the rules library's
// (rules/matching.cpp): a caller of them links velmio_rules. Records and their JSON stay here,
// below the store, which reads `RuleMail` rows. Pure values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "model/read.h"

namespace velmio {

// One stored message as the rule matcher and the rule actions see it. The four texts the
// conditions read (`from`, `to`, `subject`, `text`) are lower-cased in full when the row is read,
// so matching is case-blind without work per rule.
struct RuleMail {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::int64_t folder_id = 0;
  std::string thread_id;
  std::string from;     // the sender's display name, a space, the sender's address
  std::string to;       // `recipients` of the To and Cc lists
  std::string subject;
  std::string text;     // the downloaded body's plain text, else the stored snippet
  bool has_attachment = false;  // an attachment not shown inline; false while no body is stored
  std::int64_t date = 0;
  bool has_body = false;
  std::string key;  // the Message-ID, or "#" and the row id
  std::uint32_t size = 0;
  std::int64_t body_tries = 0;

  // The `to` text of a message: each To entry, then each Cc entry, as its name, a space and its
  // address, joined by ", ", lower-cased in full. Built from the recipients themselves, not from
  // the stored JSON text, so the JSON's own keys ("name", "address") never match a term and a
  // quotation mark in a name is not hidden behind its escape.
  static std::string recipients(const std::vector<Addr>& to, const std::vector<Addr>& cc);
};

// The conditions. Every list holds terms (a word or a phrase); within a list one term is enough,
// across fields every condition that is set must hold. An empty list and a false flag set none.
struct RuleWhen {
  std::vector<std::string> from;      // found in the sender's name and address
  std::vector<std::string> to;        // found in the To and Cc recipients
  std::vector<std::string> subject;   // found in the subject
  std::vector<std::string> words;     // found in the subject or the text
  bool has_attachment = false;        // the message has an attachment not shown inline
  std::vector<std::string> not_from;  // no term found in the sender's name and address
  std::vector<std::string> not_words; // no term found in the subject or the text
  bool operator==(const RuleWhen&) const = default;

  // Whether the message meets every condition that is set (yes when none is). Terms are trimmed
  // and lower-cased at each test; the mail's texts are already lower-case. Defined in rules/.
  bool matches(const RuleMail& mail) const;
  // The same test over what the headers tell (`from`, `to`, `subject`, `not_from`): no means the
  // message cannot meet the rule whatever its body holds. Defined in rules/.
  bool could_match(const RuleMail& mail) const;
};

// The actions.
struct RuleThen {
  std::optional<std::string> move_to;  // the folder, by path or name
  bool spam = false;
  bool archive = false;
  bool trash = false;
  bool mark_read = false;
  bool star = false;
  std::optional<std::string> tab;  // "general", "promotions" or "newsletters" (checked on saving)
  bool mute = false;
  // Equal when every flag is and `move_to` and `tab` are both absent or byte-identical (case and
  // spaces count): matched mail is carried out in groups of equal actions.
  bool operator==(const RuleThen&) const = default;

  // The actions with a `move_to` that reads "spam" or "junk" (trimmed, lower-cased) turned into
  // the spam action; any other `move_to` stays as written. Defined in rules/.
  RuleThen tidied() const;
};

struct Rule {
  std::string id;        // empty until first saved; saved ids begin with their creation time
  std::string sentence;  // the rule as the user wrote it
  bool enabled = true;
  std::optional<std::string> inbox;  // the sync id of the one account whose inbox it serves
  std::optional<std::string> ai;     // the description an AI filter judges mail against
  RuleWhen when;
  RuleThen then;
  bool operator==(const Rule&) const = default;

  // The AI description trimmed, or none when it is absent or blank: a rule with one is an AI
  // filter rule, the others are matched by their conditions. Defined in rules/.
  std::optional<std::string> ai_words() const;
};

const std::array<rd::Field<RuleWhen>, 7>& record_fields(RuleWhen*);
const std::array<rd::Field<RuleThen>, 8>& record_fields(RuleThen*);
const std::array<rd::Field<Rule>, 7>& record_fields(Rule*);
inline std::string_view record_name(RuleWhen*) { return "RuleWhen"; }
inline std::string_view record_name(RuleThen*) { return "RuleThen"; }
inline std::string_view record_name(Rule*) { return "Rule"; }

namespace rd {
// The rule records read from JSON objects only (see the top of this file).
bool read_value(In in, RuleWhen& out);
bool read_value(In in, RuleThen& out);
bool read_value(In in, Rule& out);
}  // namespace rd

// The stored form, fields in declared order; `stored_text` (model.h) writes it compactly.
OrderedJson stored(const Rule& rule);
// A stored row's value read back with the strict rules; none when it is not a readable rule.
std::optional<Rule> read_rule(std::string_view text);

// The record of having left one sender's mailing list from one account: a settings row
// "unsub:" + the account's address + " " + the sender's address (both lower-cased), holding the
// compact JSON {"at", "how", "name"} in that order. All three fields are required on reading.
struct Left {
  std::int64_t at = 0;  // Unix seconds when the user left
  std::string how;      // "sent", "done" or "opened"
  std::string name;     // the sender's display name at the time
  bool operator==(const Left&) const = default;
};

const std::array<rd::Field<Left>, 3>& record_fields(Left*);
inline std::string_view record_name(Left*) { return "Left"; }
namespace rd {
bool read_value(In in, Left& out);
}  // namespace rd
OrderedJson stored(const Left& left);
// A row's value read back strictly; none when it is not a readable Left.
std::optional<Left> read_left(std::string_view text);

}  // namespace velmio
