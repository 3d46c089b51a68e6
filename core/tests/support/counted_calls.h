// Counting doubles around the steps that plain mail must never reach: the OpenPGP library (every
// operation on keys or messages opens a library context first), the header parse, and the store
// step of learning an offered key. An executable that links `velmio_test_counted_calls` has the
// linker route every call our libraries make to these functions through a counter on the way to
// the real one (the linker's --wrap), so nothing in the code under test changes.
#pragma once

#include <cstdint>

namespace velmio::testing {

struct CountedCalls {
  std::uint64_t library_contexts = 0;  // OpenPGP library contexts opened
  std::uint64_t header_parses = 0;     // parse::parse_headers
  std::uint64_t learn_steps = 0;       // store::pgp_learn

  CountedCalls operator-(const CountedCalls& earlier) const {
    return {library_contexts - earlier.library_contexts, header_parses - earlier.header_parses,
            learn_steps - earlier.learn_steps};
  }
  bool operator==(const CountedCalls&) const = default;
};

// The counts since the program started, from every thread.
CountedCalls counted_calls();

}  // namespace velmio::testing
