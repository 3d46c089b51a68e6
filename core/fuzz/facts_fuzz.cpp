// Fuzz target for reading facts out of HTML: any bytes give at most 50 facts without crashing or
// running away, each of one of the five kinds with exactly its kind's keys, and small limits are
// kept as well (the bytes read first decide them, so short inputs reach every bound).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "classify/facts.h"
#include "model/read.h"
#include "require.h"

namespace {

std::set<std::string> keys_of(const nlohmann::json& value) {
  std::set<std::string> out;
  for (const auto& [key, v] : value.items()) out.insert(key);
  return out;
}

void require_shape(const velmio::facts::Fact& f) {
  static const std::set<std::string> flight{"flight", "from", "to", "departs", "arrives", "booking"},
      lodging{"name", "checkin", "checkout", "booking"}, order{"seller", "number", "amount"},
      parcel{"carrier", "tracking", "expected"}, invoice{"provider", "amount", "due"};
  require(f.value.is_object());
  const std::set<std::string> keys = keys_of(f.value);
  if (f.kind == "flight") {
    require(keys == flight);
  } else if (f.kind == "lodging") {
    require(keys == lodging);
  } else if (f.kind == "order") {
    require(keys == order && f.value["seller"] == f.place);
  } else if (f.kind == "parcel") {
    require(keys == parcel && f.value["carrier"] == f.place);
  } else {
    require(f.kind == "invoice" && keys == invoice && f.value["provider"] == f.place);
  }
  // The stored text is written without failing, whatever the sender's bytes were.
  require(!velmio::dump_json(f.value).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const auto& f : velmio::facts::facts_in(input)) require_shape(f);
  require(velmio::facts::facts_in(input).size() <= 50);

  if (size < 3) return 0;
  velmio::facts::Limits small;
  small.max_depth = data[0] % 4;
  small.max_blocks = data[1] % 4;
  small.max_facts = data[2] % 4;
  small.max_block_bytes = 64;
  const auto found = velmio::facts::facts_in(input.substr(3), small);
  require(found.size() <= small.max_facts);
  for (const auto& f : found) require_shape(f);
  return 0;
}
