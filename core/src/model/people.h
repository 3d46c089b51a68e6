// The saved people of the address book, as far as address suggestions read them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmio {

struct Person {
  std::int64_t id = 0;
  std::string uid;
  std::string name;
  std::vector<std::string> emails;  // lower case, in the user's order
  std::vector<std::string> phones;
  std::string company;
  std::string notes;
  std::int64_t updated_at = 0;
  bool deleted = false;
  bool operator==(const Person&) const = default;

  // True for an empty query, or when the lower-cased name or company, or one of the stored
  // addresses, contains the (already lower-cased) query.
  bool matches(std::string_view lowered_query) const;
};

}  // namespace velmio
