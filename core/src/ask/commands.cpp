// The handlers of the Ask commands: each reads its record, makes one call and answers its record.
#include "ask/commands.h"

#include "services/services.h"

namespace velmio {

using rd::Emit;
using rd::field;
using P = rd::Presence;

// Ties the members of the Ask records to their keys and presence rules, and passes each command on
// to the function that does its work. A record_fields overload is chosen by the type of its
// pointer parameter, whose value is never read, and returns a table built on the first call and
// shared afterwards. The handlers keep no state and return their callee's result unchanged.
const std::array<rd::Field<UnderstandArg>, 3>& record_fields(UnderstandArg*) {
  static const std::array f{
      field<&UnderstandArg::text>("text", P::Required),
      field<&UnderstandArg::today>("today", P::Required),
      field<&UnderstandArg::utc_offset_minutes>("utc_offset_minutes", P::Required),
  };
  return f;
}

const std::array<rd::Field<AboutArg>, 2>& record_fields(AboutArg*) {
  static const std::array f{
      field<&AboutArg::account_id>("account_id", P::Required),
      field<&AboutArg::thread_id>("thread_id", P::Required),
  };
  return f;
}

// The number of fields is part of the return type, so adding one means changing the count here and
// in the header, or the return no longer compiles.
const std::array<rd::Field<AskSourcesArg>, 7>& record_fields(AskSourcesArg*) {
  static const std::array f{
      field<&AskSourcesArg::question>("question", P::Required),
      field<&AskSourcesArg::filters>("filters", P::Optional),
      field<&AskSourcesArg::scope>("scope", P::OptionalDefaulted),
      field<&AskSourcesArg::quick>("quick", P::Defaulted),
      field<&AskSourcesArg::previous>("previous", P::Defaulted),
      field<&AskSourcesArg::previous_plan>("previous_plan", P::OptionalDefaulted),
      field<&AskSourcesArg::about>("about", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<ChatArg>, 6>& record_fields(ChatArg*) {
  static const std::array f{
      field<&ChatArg::question>("question", P::Required),
      field<&ChatArg::history>("history", P::Defaulted),
      field<&ChatArg::ids>("ids", P::Required),
      field<&ChatArg::related>("related", P::Defaulted),
      field<&ChatArg::language>("language", P::OptionalDefaulted),
      field<&ChatArg::plan>("plan", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<AskArg>, 3>& record_fields(AskArg*) {
  static const std::array f{
      field<&AskArg::question>("question", P::Required),
      field<&AskArg::ids>("ids", P::Required),
      field<&AskArg::language>("language", P::OptionalDefaulted),
  };
  return f;
}

// Defined in `ask`, next to its record, so that argument-dependent lookup on the pointer type can
// find it from other namespaces.
const std::array<rd::Field<ask::SearchUnderstanding>, 3>& ask::record_fields(SearchUnderstanding*) {
  static const std::array f{
      field<&SearchUnderstanding::used_ai>("used_ai", P::Required),
      field<&SearchUnderstanding::filters>("filters", P::Required),
      field<&SearchUnderstanding::summary, Emit::WhenSet>("summary", P::OptionalDefaulted),
  };
  return f;
}

Result<ask::SearchUnderstanding> ask::cmd::search_understand(const Services& s, UnderstandArg a) {
  // `a.today` isn't passed on: the moment comes from the services' clock, and only the offset is
  // the caller's.
  return ask::search_understand(s.store, a.text, a.utc_offset_minutes, s.unix_now());
}

Result<Json> ask::cmd::ai_ask_sources(const Services& s, AskSourcesArg a) {
  return ask::ai_ask_sources(s, a);
}

Result<Json> ask::cmd::ai_chat(const Services& s, ChatArg a) { return ask::ai_chat(s, a); }

Result<Json> ask::cmd::ai_ask(const Services& s, AskArg a) { return ask::ai_ask(s, a); }

}  // namespace velmio
