// JSON column helpers shared by the store's row readers and writers.
#include "store/json.h"

namespace velmio {

namespace spam {
const std::array<rd::Field<Reason>, 2>& record_fields(Reason*) {
  static const std::array fields{
      rd::field<&Reason::text>("text", rd::Presence::Required),
      rd::field<&Reason::scam>("scam", rd::Presence::Required),
  };
  return fields;
}

OrderedJson stored(const Reason& r) {
  OrderedJson j = OrderedJson::object();
  j["text"] = r.text;
  j["scam"] = r.scam;
  return j;
}
}  // namespace spam

namespace store {
std::optional<PgpInfo> pgp_info(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return rd::from_text<PgpInfo>(*text);
}
}  // namespace store

}  // namespace velmio
