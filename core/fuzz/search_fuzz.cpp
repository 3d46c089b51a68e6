// Fuzz target for the search language and the full-text query built from it: any typed text must
// parse without crashing, everything the parser keeps must be a piece of the input, and every
// full-text term must read back as exactly one FTS5 string holding its word.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "search/search.h"
#include "require.h"

namespace {

void require_pieces_of(std::string_view input, const std::vector<std::string>& pieces) {
  for (const std::string& p : pieces) require(input.find(p) != std::string_view::npos);
}

// Reads one FTS5 string ("..." with "" for a quote, then an optional *) back to its text.
std::string unquote(std::string_view term) {
  require(term.size() >= 2 && term.front() == '"');
  if (term.back() == '*') term.remove_suffix(1);
  require(term.size() >= 2 && term.back() == '"');
  term = term.substr(1, term.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < term.size(); ++i) {
    if (term[i] == '"') {
      require(i + 1 < term.size() && term[i + 1] == '"');  // a lone quote would end the string
      ++i;
    }
    out.push_back(term[i]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const velmio::SearchFilters f = velmio::search::parse_plain(input);

  require_pieces_of(input, f.words);
  require_pieces_of(input, f.from);
  require_pieces_of(input, f.to);
  require(f.similar.empty() && f.with.empty() && !f.after && !f.before && !f.account);
  require(f.include_bin == (f.folder == "junk" || f.folder == "trash"));

  for (const std::string& word : f.words) require(unquote(velmio::search::index_term(word)) == word);
  (void)velmio::search::index_query(f);

  const auto back = velmio::search::filters_from_json(velmio::to_json(f));
  require(back && *back == f);

  (void)velmio::search::matches_exactly(f.words, input, input, "");
  return 0;
}
