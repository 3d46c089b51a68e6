// OpenPGP keys and draft folders as the sync and the account commands reach them.
#pragma once

#include <cstdint>
#include <filesystem>

#include "pgp/pgp.h"

namespace velmio {
class SecretStore;
}  // namespace velmio

namespace velmio::engine {

// The account's decryption ring (its own secret key, "pgp_secret:" + id, when readable, and the
// saved keys of senders); never fails.
pgp::Ring pgp_ring(const SecretStore& secrets, std::int64_t account_id);
// The folder of a draft's attachment files: the data folder, "drafts", the draft id.
std::filesystem::path draft_dir(const std::filesystem::path& data_dir, std::int64_t draft_id);

}  // namespace velmio::engine
