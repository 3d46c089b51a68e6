// Spam, trust and sender control: the records the store and the thread view share.
#pragma once

#include <array>
#include <string>

#include "model_read.h"

namespace velmio::spam {

// One reason behind a spam verdict: the sentence shown to the user, and whether it warns of fraud.
struct Reason {
  std::string text;
  bool scam = false;
  bool operator==(const Reason&) const = default;
};

const std::array<rd::Field<Reason>, 2>& record_fields(Reason*);
OrderedJson stored(const Reason& r);

}  // namespace velmio::spam
