/*
 * Decides whether a package was signed by the holder of the given key and whether its signed
 * comment permits this update. Both the key and the signature arrive as base64 of a small text
 * file, whose lines hold base64 again, so reading goes through base64, lines_of and base64 once
 * more. verify returns the comment only after both signatures hold, and comment_allows expects
 * that comment, since it checks the text alone.
 */
#include "updates/signature.h"

#include <vector>

#include <sodium.h>

namespace velmio::updates {

namespace {

constexpr std::size_t kIdBytes = 8;

std::optional<std::vector<unsigned char>> base64(std::string_view text) {
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, sodium stops at the first foreign character and still reports
  // success, so `end` must be compared with the text's end. No characters are ignored: a line
  // break inside the text makes it fail.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a small text file; a final line break is optional, "\r\n" is accepted.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool init_sodium() {
  // Runs once, on the first call; sodium_init answers 1, not an error, when the library was
  // already started.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

tl::unexpected<std::string> refuse(const char* why) { return tl::unexpected(std::string(why)); }

}  // namespace

std::optional<PublicKey> read_public_key(std::string_view line) {
  const auto file = base64(line);
  if (!file) return std::nullopt;
  const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) return std::nullopt;
  const auto raw = base64(lines[1]);
  // 42 bytes: the letters "Ed", 8 of key id and 32 of key. The size is tested first, so the
  // indexing and copies stay in range.
  if (!raw || raw->size() != 2 + kIdBytes + 32 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::copy_n(raw->begin() + 2, kIdBytes, key.id.begin());
  std::copy_n(raw->begin() + 2 + kIdBytes, 32, key.key.begin());
  return key;
}

tl::expected<std::string, std::string> verify(const PublicKey& key, std::string_view package,
                                              std::string_view signature_b64) {
  if (!init_sodium()) return refuse("the signature library did not start");
  const auto file = base64(signature_b64);
  if (!file) return refuse("the signature is not base64");
  const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted)) {
    return refuse("the signature file does not read");
  }
  const auto sig = base64(lines[1]);
  // 74 bytes: two letters, 8 of key id and 64 of signature.
  if (!sig || sig->size() != 2 + kIdBytes + crypto_sign_BYTES) return refuse("the signature does not read");
  // Only the case of the second letter differs: "ED" signs the package's 64-byte hash, "Ed" the
  // package itself.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool plain = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !plain) return refuse("unknown signature algorithm");
  // The id gives a clear reason for the log; the proof is the signature check below.
  if (!std::equal(key.id.begin(), key.id.end(), sig->begin() + 2)) return refuse("signed with another key");
  const unsigned char* signature = sig->data() + 2 + kIdBytes;

  const auto* bytes = reinterpret_cast<const unsigned char*>(package.data());
  int checked = -1;
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes, package.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(signature, hash.data(), hash.size(), key.key.data());
  } else {
    checked = crypto_sign_verify_detached(signature, bytes, package.size(), key.key.data());
  }
  if (checked != 0) return refuse("the package's signature does not verify");

  const auto comment = lines[2].substr(kTrusted.size());
  const auto global = base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return refuse("the global signature does not read");
  // The second signature covers the 64 signature bytes followed by the comment without its prefix
  // or line ending. A comment taken from another package's signature file therefore fails here.
  std::vector<unsigned char> covered(signature, signature + crypto_sign_BYTES);
  covered.insert(covered.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), covered.data(), covered.size(), key.key.data()) != 0) {
    return refuse("the trusted comment's signature does not verify");
  }
  // Copied, because `comment` points into `file`, which ends with this function.
  return std::string(comment);
}

bool comment_allows(std::string_view comment, std::string_view version_text, std::string_view platform,
                    const SemVer& running) {
  constexpr std::string_view kProduct = "velmio ";
  constexpr std::string_view kRollback = " rollback";
  if (!comment.starts_with(kProduct)) return false;
  comment.remove_prefix(kProduct.size());
  // "velmio 1.4.0 linux-x86_64 rollback" loses its first word and its suffix, then splits at the
  // first space into version and platform. Both must match exactly.
  const bool rollback = comment.ends_with(kRollback);
  if (rollback) comment.remove_suffix(kRollback.size());
  const auto space = comment.find(' ');
  if (space == std::string_view::npos) return false;
  const auto version = comment.substr(0, space);
  if (version != version_text || comment.substr(space + 1) != platform) return false;
  const auto parsed = parse_semver(version);
  if (!parsed) return false;
  // Equal precedence passes, so a rebuild of the running number can be installed. With 1.5.0
  // running, 1.4.0 needs the suffix.
  return rollback || precedence(*parsed, running) >= 0;
}

}  // namespace velmio::updates
