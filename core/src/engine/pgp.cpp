// OpenPGP keys and draft folders as the sync and the account commands reach them.
#include "engine/pgp.h"

namespace velmio::engine {

// The ring carries no keys until OpenPGP keys are kept; reading a body then only parses MIME.
pgp::Ring pgp_ring(const SecretStore&, std::int64_t) { return {}; }

std::filesystem::path draft_dir(const std::filesystem::path& data_dir, std::int64_t draft_id) {
  return data_dir / "drafts" / std::to_string(draft_id);
}

}  // namespace velmio::engine
