// Test failures that show header signals by their fields rather than their bytes.
#pragma once

#include <ostream>

#include "model/derived.h"

namespace velmio::spam {

inline void PrintTo(const Signals& s, std::ostream* os) {
  *os << "{" << s.category << ", " << s.unsubscribe.value_or("(no link)") << ", one-click " << s.unsubscribe_one_click
      << ", " << s.auth << ", provider spam " << s.provider_spam << "}";
}

}  // namespace velmio::spam
