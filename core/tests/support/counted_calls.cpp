// The counting doubles of counted_calls.h. Each __wrap_ function stands where our libraries call
// the real one; the linker names the real one __real_. The C++ functions are wrapped under their
// mangled names (CMakeLists.txt beside this file lists them), so their doubles are declared
// extern "C" with exactly those names; the calling convention is that of the C++ function.
#include "support/counted_calls.h"

#include <rnp/rnp.h>

#include <atomic>
#include <string_view>

#include "parse/parse.h"
#include "store/pgp_keys.h"

namespace {

std::atomic<std::uint64_t> contexts{0};
std::atomic<std::uint64_t> parses{0};
std::atomic<std::uint64_t> learns{0};

}  // namespace

extern "C" {

rnp_result_t __real_rnp_ffi_create(rnp_ffi_t* ffi, const char* pub_format, const char* sec_format);
rnp_result_t __wrap_rnp_ffi_create(rnp_ffi_t* ffi, const char* pub_format, const char* sec_format) {
  contexts.fetch_add(1);
  return __real_rnp_ffi_create(ffi, pub_format, sec_format);
}

// velmio::parse::parse_headers(std::string_view)
velmio::ParsedHeaders __real__ZN6velmio5parse13parse_headersESt17basic_string_viewIcSt11char_traitsIcEE(
    std::string_view raw);
velmio::ParsedHeaders __wrap__ZN6velmio5parse13parse_headersESt17basic_string_viewIcSt11char_traitsIcEE(
    std::string_view raw) {
  parses.fetch_add(1);
  return __real__ZN6velmio5parse13parse_headersESt17basic_string_viewIcSt11char_traitsIcEE(raw);
}

// velmio::store::pgp_learn(const velmio::Store&, const velmio::pgp::Offered&)
velmio::Result<void> __real__ZN6velmio5store9pgp_learnERKNS_5StoreERKNS_3pgp7OfferedE(
    const velmio::Store& store, const velmio::pgp::Offered& offered);
velmio::Result<void> __wrap__ZN6velmio5store9pgp_learnERKNS_5StoreERKNS_3pgp7OfferedE(
    const velmio::Store& store, const velmio::pgp::Offered& offered) {
  learns.fetch_add(1);
  return __real__ZN6velmio5store9pgp_learnERKNS_5StoreERKNS_3pgp7OfferedE(store, offered);
}

}  // extern "C"

namespace velmio::testing {

CountedCalls counted_calls() { return {contexts.load(), parses.load(), learns.load()}; }

}  // namespace velmio::testing
