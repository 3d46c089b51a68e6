// The handler of sender pictures.
#include "images/commands.h"

#include "images/avatars.h"
#include "services/services.h"

namespace velmio {

using rd::field;
using P = rd::Presence;
using E = rd::Emit;

// The parameter is there to pick the overload by record type; its value is never read, so a null
// pointer will do.
const std::array<rd::Field<AvatarArg>, 1>& record_fields(AvatarArg*) {
  static const std::array f{field<&AvatarArg::address>("address", P::Required)};
  return f;
}

const std::array<rd::Field<SenderPicture>, 2>& record_fields(SenderPicture*) {
  // kind is emitted when set while picture has no such rule, which gives the empty answer its
  // {"picture": null} form.
  static const std::array f{
      field<&SenderPicture::picture>("picture", P::Optional),
      field<&SenderPicture::kind, E::WhenSet>("kind", P::Optional),
  };
  return f;
}

}  // namespace velmio

namespace velmio::images::cmd {

Result<SenderPicture> avatar(const Services& s, AvatarArg a) {
  auto found = avatars::sender_picture(s.store, s.avatars, s.unix_now(), a.address);
  if (!found) return fail(found.error());
  // A look-up that worked but found no picture is an empty answer, not an error.
  if (!*found) return SenderPicture{};
  return SenderPicture{std::move((*found)->picture), std::move((*found)->kind)};
}

}  // namespace velmio::images::cmd
