// Command handlers of the local search, the search on the mail servers and the search by meaning.
#include "mailsearch/commands.h"

#include "mailsearch/search.h"
#include "services/services.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<SearchArg>, 5>& record_fields(SearchArg*) {
  static const std::array f{
      field<&SearchArg::text>("text", P::OptionalDefaulted),
      field<&SearchArg::filters>("filters", P::OptionalDefaulted),
      field<&SearchArg::extra_ids>("extra_ids", P::Defaulted),
      field<&SearchArg::account>("account", P::OptionalDefaulted),
      field<&SearchArg::most>("most", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<TextArg>, 1>& record_fields(TextArg*) {
  static const std::array f{field<&TextArg::text>("text", P::Required)};
  return f;
}

SearchFilters SearchArg::search_filters() const {
  if (filters) return *filters;
  if (text) {
    SearchFilters parsed = search::parse_plain(*text);
    parsed.account = account;
    return parsed;
  }
  return SearchFilters{};
}

namespace mailsearch::cmd {

Result<Json> search_mail(const Services& s, SearchArg a) {
  return mailsearch::search_mail(s.store, a.search_filters(), a.extra_ids, a.most);
}

Result<Json> search_servers(const Services& s, SearchArg a) { return mailsearch::search_servers(s, a.search_filters()); }

Result<Json> search_meaning(const Services&, TextArg) { return Json{{"available", false}, {"ids", Json::array()}}; }

}  // namespace mailsearch::cmd
}  // namespace velmio
