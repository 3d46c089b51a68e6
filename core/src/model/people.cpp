// The saved people of the address book: the match rule address suggestions use.
#include "model/people.h"

#include <algorithm>

#include "base/text.h"

namespace velmio {

bool Person::matches(std::string_view q) const {
  if (q.empty()) return true;
  if (text::lower(name).find(q) != std::string::npos) return true;
  if (text::lower(company).find(q) != std::string::npos) return true;
  return std::any_of(emails.begin(), emails.end(), [&](const std::string& e) { return e.find(q) != std::string::npos; });
}

}  // namespace velmio
