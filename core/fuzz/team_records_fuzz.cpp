// Fuzz target for the records teammates' computers seal under a team key (and the key list), and
// the account server's team replies: any text either reads or is refused as a whole, what reads
// writes back as text that reads equal, and any sealed text either opens as a record or gives
// the one opening error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "team/records.h"
#include "team/server.h"
#include "reply_round_trip.h"
#include "require.h"

namespace {

using namespace velmio::team;

const std::string kKey(64, '7');
const std::string kMessage = "Encrypted data could not be opened. It may be damaged.";

template <class T>
void require_round_trip(std::string_view text) {
  const auto record = read_text<T>(text);
  if (!record) return;
  // Read text is valid UTF-8, so writing it never fails.
  const auto written = record_text(*record);
  require(written.has_value());
  require(read_text<T>(*written) == record);
}

template <class T>
void require_opens_or_refuses(std::string_view text) {
  const auto opened = open_record<T>(kKey, text);
  require(opened || (opened.error().kind() == velmio::CoreError::Kind::Invalid && opened.error().message() == kMessage));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  require_round_trip<TeamKey>(text);
  require_round_trip<std::vector<TeamKey>>(text);
  require_round_trip<TeamInbox>(text);
  require_round_trip<TeamVault>(text);
  require_round_trip<CommentBody>(text);
  require_round_trip<TemplateBody>(text);
  require_reply_round_trip<TeamsReply>(text);
  require_reply_round_trip<VaultReply>(text);
  require_reply_round_trip<Changes>(text);
  require_opens_or_refuses<TeamVault>(text);
  require_opens_or_refuses<CommentBody>(text);
  require_opens_or_refuses<TemplateBody>(text);
  return 0;
}
