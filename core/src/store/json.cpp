// JSON column helpers shared by the store's row readers and writers.
#include "store/json.h"

namespace velmio {

namespace store {
std::optional<PgpInfo> pgp_info(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return rd::from_text<PgpInfo>(*text);
}
}  // namespace store

}  // namespace velmio
