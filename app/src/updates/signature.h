// The package signature: the key's signature-file format (Ed25519, over the package or its
// BLAKE2b-512 hash, plus a global signature over the signature and its trusted comment).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "updates/version.h"

namespace velmio::updates {

struct PublicKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};

// The built-in key's form: one line of base64 (152 characters) of the two-line public-key file.
std::optional<PublicKey> read_public_key(std::string_view line);

// Verifies `signature_b64` (base64 of the four-line signature file) over `package` with `key`:
// the key id must be the key's and both signatures must verify. Answers the trusted comment (the
// text after "trusted comment: "), which only the key's holder can have written.
tl::expected<std::string, std::string> verify(const PublicKey& key, std::string_view package,
                                              std::string_view signature_b64);

// The trusted comment a package must carry: "velmio <version> <platform>", with " rollback" when
// it may replace a newer version. The feed itself is not signed, so this is what ties the signed
// package to the feed entry's version and platform and to the feed's rollback flag.
bool comment_allows(std::string_view comment, std::string_view version_text, std::string_view platform,
                    const SemVer& running);

}  // namespace velmio::updates
