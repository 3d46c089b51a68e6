// The JSON form of a CoreError, and its text.
#include "base/error_json.h"

namespace velmio {

nlohmann::ordered_json to_json(const CoreError& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["code"] = e.code();
  j["message"] = e.message();
  return j;
}

std::string CoreError::to_json_text() const {
  return to_json(*this).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velmio
