// The rule records' field tables, their JSON forms, and the recipients text of a message.
#include "model/rules.h"

#include "base/text.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

// Gives the rule records and `Left` their JSON form through tables that pair a member with its key
// and its presence rule. Writing and reading go through the same `rd` templates, so a key is
// spelled in one place for both directions. Separately, `RuleMail::recipients` flattens the To and
// Cc lists into the single lower-case text that rule terms are searched in.
const std::array<rd::Field<RuleWhen>, 7>& record_fields(RuleWhen*) {
  static const std::array fields{
      field<&RuleWhen::from>("from", P::Defaulted),
      field<&RuleWhen::to>("to", P::Defaulted),
      field<&RuleWhen::subject>("subject", P::Defaulted),
      field<&RuleWhen::words>("words", P::Defaulted),
      field<&RuleWhen::has_attachment>("has_attachment", P::Defaulted),
      field<&RuleWhen::not_from>("not_from", P::Defaulted),
      field<&RuleWhen::not_words>("not_words", P::Defaulted),
  };
  return fields;
}

const std::array<rd::Field<RuleThen>, 8>& record_fields(RuleThen*) {
  static const std::array fields{
      field<&RuleThen::move_to>("move_to", P::OptionalDefaulted),
      field<&RuleThen::spam>("spam", P::Defaulted),
      field<&RuleThen::archive>("archive", P::Defaulted),
      field<&RuleThen::trash>("trash", P::Defaulted),
      field<&RuleThen::mark_read>("mark_read", P::Defaulted),
      field<&RuleThen::star>("star", P::Defaulted),
      field<&RuleThen::tab>("tab", P::OptionalDefaulted),
      field<&RuleThen::mute>("mute", P::Defaulted),
  };
  return fields;
}

// The entry count stands in this return type, in the header and in the deduced array, so adding a
// field means changing all of them or the code won't compile.
const std::array<rd::Field<Rule>, 7>& record_fields(Rule*) {
  static const std::array fields{
      field<&Rule::id>("id", P::Defaulted),
      field<&Rule::sentence>("sentence", P::Defaulted),
      field<&Rule::enabled>("enabled", P::Defaulted),
      field<&Rule::inbox>("inbox", P::OptionalDefaulted),
      field<&Rule::ai>("ai", P::OptionalDefaulted),
      field<&Rule::when>("when", P::Required),
      field<&Rule::then>("then", P::Required),
  };
  return fields;
}

const std::array<rd::Field<Left>, 3>& record_fields(Left*) {
  static const std::array fields{
      field<&Left::at>("at", P::Required),
      field<&Left::how>("how", P::Required),
      field<&Left::name>("name", P::Required),
  };
  return fields;
}

namespace rd {

// The kind test comes first and short-circuits: an array gives false before `read_record` runs,
// and `out` stays as it was.
bool read_value(In in, Left& out) { return in->is_object() && read_record(in, out); }
bool read_value(In in, RuleWhen& out) { return in->is_object() && read_record(in, out); }
bool read_value(In in, RuleThen& out) { return in->is_object() && read_record(in, out); }
bool read_value(In in, Rule& out) { return in->is_object() && read_record(in, out); }

}  // namespace rd

OrderedJson stored(const Rule& rule) { return rd::write<OrderedJson>(rule); }

std::optional<Rule> read_rule(std::string_view text) { return rd::from_text<Rule>(text); }

OrderedJson stored(const Left& left) { return rd::write<OrderedJson>(left); }

std::optional<Left> read_left(std::string_view text) { return rd::from_text<Left>(text); }

std::string RuleMail::recipients(const std::vector<Addr>& to, const std::vector<Addr>& cc) {
  std::string out;
  for (const auto* list : {&to, &cc}) {
    for (const Addr& a : *list) {
      // The test looks at the whole text, not the current list, so the first Cc entry is also set
      // off from the last To entry, and an empty To list leaves no leading comma. An entry with no
      // name and no address still adds its space, so the next one gets a separator.
      if (!out.empty()) out += ", ";
      out += a.name;
      out += ' ';
      out += a.address;
    }
  }
  // Lower-casing once at the end covers names and addresses alike.
  return text::lower(out);
}

}  // namespace velmio
