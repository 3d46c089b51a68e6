// Fuzz target for what the account server's cloud AI service answers: any body with any status is
// a JSON value or an AI failure with a code and a message, and any value either reads as each
// reply record or is refused; a record read writes back out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "paid/paid.h"
#include "require.h"

namespace {

template <class Reply>
void read_as(const velmio::rd::StrictDoc& value) {
  if (auto reply = velmio::paid::read_reply<Reply>(value)) {
    require(velmio::rd::write<velmio::Json>(*reply).is_object());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two bytes choose a status from 100 to 599, the rest is the body.
  if (size < 2) return 0;
  const long status = 100 + (data[0] << 8 | data[1]) % 500;
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  auto value = velmio::paid::read_answer(status, body);
  if (!value) {
    require(value.error().kind() == velmio::CoreError::Kind::Ai);
    require(!value.error().code().empty() && !value.error().message().empty());
    return 0;
  }
  require(status >= 200 && status <= 299);
  read_as<velmio::AskAnswer>(*value);
  read_as<velmio::SortAnswer>(*value);
  read_as<velmio::SpamOpinion>(*value);
  read_as<velmio::BriefAnswer>(*value);
  return 0;
}
