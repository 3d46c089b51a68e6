// OpenPGP keys and draft folders as the sync and the account commands reach them.
#include "engine/engine.h"

namespace velmio {

// The ring carries no keys until OpenPGP keys are kept; reading a body then only parses MIME.
pgp::Ring Engine::pgp_ring(std::int64_t) { return {}; }

std::filesystem::path Engine::draft_dir(std::int64_t draft_id) const {
  return data_dir_ / "drafts" / std::to_string(draft_id);
}

}  // namespace velmio
