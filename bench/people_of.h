// N people as other address books have them, for the benchmarks that fill an address book.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/people.h"

namespace velmio::bench {

// Two addresses, a phone, a company on every other one, a note with a line break on every fifth,
// names with non-ASCII letters.
inline std::vector<Person> people_of(std::int64_t n) {
  std::vector<Person> out;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    Person p;
    p.uid = "bench-" + k;
    p.name = "Åsa Person-" + k + " Lindqvist";
    p.emails = {"p" + k + "@example.com", "p" + k + "@home.example"};
    p.phones = {"+46 8 555 " + k};
    if (i % 2 == 0) p.company = "Company " + std::to_string(i % 300) + ", AB";
    if (i % 5 == 0) p.notes = "Met at the fair; asked about prices.\nCall back in spring.";
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace velmio::bench
