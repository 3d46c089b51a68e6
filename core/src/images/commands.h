// The command of sender pictures: its argument and answer records, their field tables
// (commands.cpp) and the handler.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/read.h"

namespace velmio {

struct Services;

struct AvatarArg {
  std::string address;
};

// {"picture": data URL, "kind": "person" or "logo"}, or {"picture": null}.
struct SenderPicture {
  std::optional<std::string> picture;
  std::optional<std::string> kind;
};

const std::array<rd::Field<AvatarArg>, 1>& record_fields(AvatarArg*);
const std::array<rd::Field<SenderPicture>, 2>& record_fields(SenderPicture*);
inline std::string_view record_name(AvatarArg*) { return "AvatarArg"; }
inline std::string_view record_name(SenderPicture*) { return "SenderPicture"; }

}  // namespace velmio

namespace velmio::images::cmd {

// "avatar": the sender's own picture or their organisation's logo (images/avatars.h). Network
// failures only make the answer empty; a store failure is CoreError::Db.
[[nodiscard]] Result<SenderPicture> avatar(const Services& s, AvatarArg a);

}  // namespace velmio::images::cmd
