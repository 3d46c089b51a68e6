// The flags of one message as they travel from the server to the store: a flags fetch gives
// them (imap/connection.h), the store writes them (store/flags.h). One record, so the sync hands
// the answer over as it came.
//
// A plain record without a source file: the store includes it without linking the IMAP library.
#pragma once

#include <cstdint>

namespace velmio {

// (UID, seen, flagged) from a flags fetch.
struct RemoteFlags {
  std::uint32_t uid = 0;
  bool seen = false;
  bool flagged = false;
  bool operator==(const RemoteFlags&) const = default;
};

}  // namespace velmio
