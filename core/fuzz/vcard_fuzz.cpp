// Fuzz target for the vCard reader: any text reads without reading outside it, and the cards it
// keeps written back out give folded lines of at most 75 octets, each ended by CR LF, that read
// back as the same number of cards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "model/vcard.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<velmio::people::Card> cards = velmio::people::parse_vcards(text);
  std::vector<velmio::Person> people;
  for (const velmio::people::Card& c : cards) {
    velmio::Person p;
    p.uid = c.uid;
    p.name = c.name;
    p.emails = c.emails;
    p.phones = c.phones;
    p.company = c.company;
    p.notes = c.notes;
    people.push_back(std::move(p));
  }
  const std::string out = velmio::people::export_vcards(people);
  require(out.empty() || out.ends_with("\r\n"));
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find("\r\n", start);
    require(end != std::string::npos && end - start <= 75);
    require(out.substr(start, end - start).find('\n') == std::string::npos);
    start = end + 2;
  }
  require(velmio::people::parse_vcards(out).size() == cards.size());
  return 0;
}
