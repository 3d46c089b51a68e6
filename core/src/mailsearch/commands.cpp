// Command handlers of the local search, the search on the mail servers and the search by meaning.
#include "mailsearch/commands.h"

#include <charconv>

#include "mailsearch/search.h"
#include "newmail/meanings.h"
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

namespace {

// A single-precision number as JSON: the shortest decimal that reads back as the same float, not
// the float's value widened to double (0.8f would read 0.800000011920929).
Json single_precision(float v) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, v);
  double widened = 0;
  std::from_chars(text, written.ptr, widened);
  return widened;
}

Json to_json(const newmail::MeaningFound& found) {
  Json out{{"available", found.available}, {"ids", found.ids}};
  if (found.scores) {
    Json scores = Json::array();
    for (float v : *found.scores) scores.push_back(single_precision(v));
    out["scores"] = std::move(scores);
  }
  return out;
}

}  // namespace

namespace mailsearch::cmd {

Result<Json> search_mail(const Services& s, SearchArg a) {
  return mailsearch::search_mail(s.store, a.search_filters(), a.extra_ids, a.most);
}

Result<Json> search_servers(const Services& s, SearchArg a) { return mailsearch::search_servers(s, a.search_filters()); }

Result<Json> search_meaning(const Services& s, TextArg a) {
  auto found = newmail::search_meaning(s.store, s.host.embedder, s.host.embedder_identity, a.text, std::nullopt);
  if (!found) return fail(found.error());
  return to_json(*found);
}

}  // namespace mailsearch::cmd
}  // namespace velmio
