// The OpenPGP library's handles, each wrapped once, and the few steps every key function takes
// with them: a fresh library context per operation, keys loaded from memory, keys written to
// memory. Private to core/src/pgp/.
#pragma once

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmio::pgp::rnp {

struct FfiFree {
  void operator()(rnp_ffi_t f) const { rnp_ffi_destroy(f); }
};
struct InputFree {
  void operator()(rnp_input_t i) const { rnp_input_destroy(i); }
};
struct OutputFree {
  void operator()(rnp_output_t o) const { rnp_output_destroy(o); }
};
struct KeyFree {
  void operator()(rnp_key_handle_t k) const { rnp_key_handle_destroy(k); }
};
struct UidFree {
  void operator()(rnp_uid_handle_t u) const { rnp_uid_handle_destroy(u); }
};
struct SigFree {
  void operator()(rnp_signature_handle_t s) const { rnp_signature_handle_destroy(s); }
};
struct OpGenerateFree {
  void operator()(rnp_op_generate_t o) const { rnp_op_generate_destroy(o); }
};
struct BufferFree {
  void operator()(char* b) const { rnp_buffer_destroy(b); }
};

using Ffi = std::unique_ptr<std::remove_pointer_t<rnp_ffi_t>, FfiFree>;
using Input = std::unique_ptr<std::remove_pointer_t<rnp_input_t>, InputFree>;
using Output = std::unique_ptr<std::remove_pointer_t<rnp_output_t>, OutputFree>;
using Key = std::unique_ptr<std::remove_pointer_t<rnp_key_handle_t>, KeyFree>;
using Uid = std::unique_ptr<std::remove_pointer_t<rnp_uid_handle_t>, UidFree>;
using Sig = std::unique_ptr<std::remove_pointer_t<rnp_signature_handle_t>, SigFree>;
using OpGenerate = std::unique_ptr<std::remove_pointer_t<rnp_op_generate_t>, OpGenerateFree>;
using Buffer = std::unique_ptr<char, BufferFree>;

// A new context, its diagnostics sent nowhere (they may quote what they were given). None only
// when the library cannot start.
std::optional<Ffi> context();

// Loads keys (public, and secret when asked) from memory; the fingerprints of the primary keys
// loaded, in the order they came, each once. None when nothing could be read.
std::optional<std::vector<std::string>> load(rnp_ffi_t ffi, std::string_view bytes, bool with_secret);

Key locate(rnp_ffi_t ffi, const std::string& fingerprint);

// A string the library allocated, copied out; empty on failure.
std::string take(char* raw);

// What the library writes for `key` with the export flags, or its failure text.
Result<std::string> write(rnp_key_handle_t key, std::uint32_t flags);

// The library's text for a result code.
std::string describe(rnp_result_t rc);

}  // namespace velmio::pgp::rnp
