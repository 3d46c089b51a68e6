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
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace velmio::pgp::rnp {

// Every library handle owned once, released by the library's own destroy function.
template <auto destroy>
struct Release {
  template <typename T>
  void operator()(T* handle) const {
    destroy(handle);
  }
};
template <typename Handle, auto destroy>
using Owned = std::unique_ptr<std::remove_pointer_t<Handle>, Release<destroy>>;

using Ffi = Owned<rnp_ffi_t, rnp_ffi_destroy>;
using Input = Owned<rnp_input_t, rnp_input_destroy>;
using Output = Owned<rnp_output_t, rnp_output_destroy>;
using Key = Owned<rnp_key_handle_t, rnp_key_handle_destroy>;
using Uid = Owned<rnp_uid_handle_t, rnp_uid_handle_destroy>;
using Sig = Owned<rnp_signature_handle_t, rnp_signature_handle_destroy>;
using OpGenerate = Owned<rnp_op_generate_t, rnp_op_generate_destroy>;
using Buffer = Owned<char*, rnp_buffer_destroy>;

// A new context, its diagnostics sent nowhere (they may quote what they were given). None only
// when the library cannot start.
std::optional<Ffi> context();

// Loads keys (public, and secret when asked) from memory; the fingerprints of the primary keys
// loaded, in the order they came, each once. None when nothing could be read.
std::optional<std::vector<std::string>> load(rnp_ffi_t ffi, std::string_view bytes, bool with_secret);

Key locate(rnp_ffi_t ffi, const std::string& fingerprint);

// An input over the caller's bytes (not copied: they must outlive it); empty on failure.
Input input(std::string_view bytes);

// A string the library allocated, copied out; empty on failure.
std::string take(char* raw);

// What the library writes for `key` with the export flags, or its failure text.
Result<std::string> write(rnp_key_handle_t key, std::uint32_t flags);

// The packet tag of the first packet of armoured text (0 when it doesn't dearmour or holds no
// packet): 2 for a signature, 6 for a public key. Lets a caller pick the one reader that fits,
// since each of the library's readers writes a line to standard error for the packets it refuses.
int first_packet_tag(std::string_view armoured);

// The library's text for a result code.
std::string describe(rnp_result_t rc);

}  // namespace velmio::pgp::rnp
