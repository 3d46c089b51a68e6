// The handlers of the Ask commands: each reads its record, makes one call and answers its record.
#include "ask/commands.h"

#include "services/services.h"

namespace velmio {

using rd::Emit;
using rd::field;
using P = rd::Presence;

const std::array<rd::Field<UnderstandArg>, 3>& record_fields(UnderstandArg*) {
  static const std::array f{
      field<&UnderstandArg::text>("text", P::Required),
      field<&UnderstandArg::today>("today", P::Required),
      field<&UnderstandArg::utc_offset_minutes>("utc_offset_minutes", P::Required),
  };
  return f;
}

const std::array<rd::Field<ask::SearchUnderstanding>, 3>& ask::record_fields(SearchUnderstanding*) {
  static const std::array f{
      field<&SearchUnderstanding::used_ai>("used_ai", P::Required),
      field<&SearchUnderstanding::filters>("filters", P::Required),
      field<&SearchUnderstanding::summary, Emit::WhenSet>("summary", P::OptionalDefaulted),
  };
  return f;
}

Result<ask::SearchUnderstanding> ask::cmd::search_understand(const Services& s, UnderstandArg a) {
  return ask::search_understand(s.store, a.text, a.utc_offset_minutes, s.unix_now());
}

}  // namespace velmio
