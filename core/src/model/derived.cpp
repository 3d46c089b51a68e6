// The stored form of the records worked out from a message.
#include "model/derived.h"

namespace velmio::spam {

const std::array<rd::Field<Reason>, 2>& record_fields(Reason*) {
  static const std::array fields{
      rd::field<&Reason::text>("text", rd::Presence::Required),
      rd::field<&Reason::scam>("scam", rd::Presence::Required),
  };
  return fields;
}

OrderedJson stored(const Reason& r) { return rd::write<OrderedJson>(r); }

}  // namespace velmio::spam
