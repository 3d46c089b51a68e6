// Signing and encrypting outgoing mail with the OpenPGP library.
//
// Design: the own key is loaded (secret) into a fresh context, its signing part chosen by our rule
// over the key's verified self-signatures, and that part's handle (a subkey handle when a subkey
// was chosen) is what the library signs with; recipients are added by the handle of the part
// pgp::encryption_key chose for each. The library's choices are all pinned: hash, cipher, no
// AEAD, no compression, empty literal name.
#include "pgp/outgoing.h"

#include <algorithm>

#include "pgp/rnp_internal.h"

namespace velmio::pgp {
namespace {

using OpSign = rnp::Owned<rnp_op_sign_t, rnp_op_sign_destroy>;
using OpEncrypt = rnp::Owned<rnp_op_encrypt_t, rnp_op_encrypt_destroy>;

bool is_user_id_signature(std::uint8_t type) { return type >= 0x10 && type <= 0x13; }
bool grants_sign(const Signature& s) { return s.flags && (*s.flags & kSign); }

CoreError not_signed(std::string_view why) {
  return CoreError::send("pgp_failed", "This message couldn't be signed: " + std::string(why));
}
CoreError not_encrypted(std::string_view why) {
  return CoreError::send("pgp_failed", "This message couldn't be encrypted: " + std::string(why));
}

// The own key loaded with its secret parts, and the handle of the part that signs.
struct Signer {
  rnp::Ffi ffi;
  rnp::Key part;
};

// `failure` words every failure but the choice's own refusal.
Result<Signer> signer_for(const SecretKey& key, CoreError (*failure)(std::string_view)) {
  auto ffi = rnp::context();
  if (!ffi) return fail(failure("the OpenPGP library could not start"));
  auto primaries = rnp::load(ffi->get(), key.packets.reveal(), true);
  if (!primaries || primaries->size() != 1) return fail(failure("the key could not be read"));
  rnp::Key primary = rnp::locate(ffi->get(), primaries->front());
  auto half = public_half(key);
  auto view = half ? view_of(*half) : std::nullopt;
  if (!primary || !view) return fail(failure("the key could not be read"));

  std::vector<std::string> secret_subkeys;
  for (const KeyPartView& sub : view->subkeys) {
    rnp::Key handle = rnp::locate(ffi->get(), sub.fingerprint);
    bool secret = false;
    if (handle && rnp_key_have_secret(handle.get(), &secret) == RNP_SUCCESS && secret)
      secret_subkeys.push_back(sub.fingerprint);
  }
  auto chosen = signing_key(*view, secret_subkeys);
  if (!chosen) return fail(chosen.error());
  rnp::Key part = rnp::locate(ffi->get(), *chosen);
  if (!part) return fail(failure("the signing key could not be found"));
  return Signer{std::move(*ffi), std::move(part)};
}

Result<std::string> text_of(rnp_output_t output, CoreError (*failure)(std::string_view)) {
  std::uint8_t* buf = nullptr;
  std::size_t len = 0;
  if (auto rc = rnp_output_memory_get_buf(output, &buf, &len, false); rc != RNP_SUCCESS)
    return fail(failure(rnp::describe(rc)));
  return std::string(reinterpret_cast<const char*>(buf), len);
}

}  // namespace

Result<std::string> signing_key(const KeyView& key, std::span<const std::string> secret_subkeys) {
  const auto& own = key.primary.signatures;
  const bool primary_flagged =
      std::any_of(own.begin(), own.end(), [](const Signature& s) { return is_user_id_signature(s.type) && grants_sign(s); });
  if (!primary_flagged) {
    for (const KeyPartView& sub : key.subkeys) {
      if (std::find(secret_subkeys.begin(), secret_subkeys.end(), sub.fingerprint) == secret_subkeys.end()) continue;
      if (!can_sign(sub.algorithm)) continue;
      if (std::any_of(sub.signatures.begin(), sub.signatures.end(),
                      [](const Signature& s) { return s.type == 0x18 && grants_sign(s); }))
        return sub.fingerprint;
    }
  }
  if (!can_sign(key.primary.algorithm)) return fail(CoreError::invalid(std::string(kCannotSign)));
  return key.primary.fingerprint;
}

Result<std::string> sign_detached(std::string_view bytes, const SecretKey& key) {
  auto signer = signer_for(key, not_signed);
  if (!signer) return fail(signer.error());
  rnp::Input input = rnp::input(bytes);
  rnp_output_t raw_output = nullptr;
  if (!input || rnp_output_to_memory(&raw_output, 0) != RNP_SUCCESS) return fail(not_signed("out of memory"));
  rnp::Output output(raw_output);
  rnp_op_sign_t raw_op = nullptr;
  if (auto rc = rnp_op_sign_detached_create(&raw_op, signer->ffi.get(), input.get(), output.get()); rc != RNP_SUCCESS)
    return fail(not_signed(rnp::describe(rc)));
  OpSign op(raw_op);
  rnp_op_sign_signature_t sig = nullptr;
  for (auto rc : {rnp_op_sign_set_armor(op.get(), true), rnp_op_sign_set_hash(op.get(), "SHA256"),
                  rnp_op_sign_add_signature(op.get(), signer->part.get(), &sig)})
    if (rc != RNP_SUCCESS) return fail(not_signed(rnp::describe(rc)));
  if (auto rc = rnp_op_sign_signature_set_hash(sig, "SHA256"); rc != RNP_SUCCESS)
    return fail(not_signed(rnp::describe(rc)));
  if (auto rc = rnp_op_sign_execute(op.get()); rc != RNP_SUCCESS) return fail(not_signed(rnp::describe(rc)));
  return text_of(output.get(), not_signed);
}

Result<std::string> encrypt_entity(std::string_view bytes, std::span<const PublicKey> recipients,
                                   const SecretKey& key) {
  auto signer = signer_for(key, not_encrypted);
  if (!signer) return fail(signer.error());
  rnp_ffi_t ffi = signer->ffi.get();
  rnp::Input input = rnp::input(bytes);
  rnp_output_t raw_output = nullptr;
  if (!input || rnp_output_to_memory(&raw_output, 0) != RNP_SUCCESS) return fail(not_encrypted("out of memory"));
  rnp::Output output(raw_output);
  rnp_op_encrypt_t raw_op = nullptr;
  if (auto rc = rnp_op_encrypt_create(&raw_op, ffi, input.get(), output.get()); rc != RNP_SUCCESS)
    return fail(not_encrypted(rnp::describe(rc)));
  OpEncrypt op(raw_op);

  // One session-key packet per key part: a key named twice (a recipient written twice, or the
  // sender among the recipients) would only repeat the same packet.
  std::vector<std::string> added;
  for (const PublicKey& recipient : recipients) {
    auto view = view_of(recipient);
    auto part = view ? encryption_key(*view) : std::nullopt;
    if (!part || std::find(added.begin(), added.end(), *part) != added.end()) continue;
    if (!rnp::load(ffi, recipient.packets, false)) return fail(not_encrypted("a recipient's key could not be read"));
    rnp::Key handle = rnp::locate(ffi, *part);
    if (!handle) return fail(not_encrypted("a recipient's key could not be read"));
    if (auto rc = rnp_op_encrypt_add_recipient(op.get(), handle.get()); rc != RNP_SUCCESS)
      return fail(not_encrypted(rnp::describe(rc)));
    added.push_back(std::move(*part));
  }

  rnp_op_sign_signature_t sig = nullptr;
  for (auto rc : {rnp_op_encrypt_set_armor(op.get(), true), rnp_op_encrypt_set_cipher(op.get(), "AES256"),
                  rnp_op_encrypt_set_aead(op.get(), "None"), rnp_op_encrypt_set_compression(op.get(), "Uncompressed", 0),
                  rnp_op_encrypt_set_file_name(op.get(), ""), rnp_op_encrypt_set_hash(op.get(), "SHA256"),
                  rnp_op_encrypt_add_signature(op.get(), signer->part.get(), &sig)})
    if (rc != RNP_SUCCESS) return fail(not_encrypted(rnp::describe(rc)));
  if (auto rc = rnp_op_sign_signature_set_hash(sig, "SHA256"); rc != RNP_SUCCESS)
    return fail(not_encrypted(rnp::describe(rc)));
  if (auto rc = rnp_op_encrypt_execute(op.get()); rc != RNP_SUCCESS) return fail(not_encrypted(rnp::describe(rc)));
  return text_of(output.get(), not_encrypted);
}

}  // namespace velmio::pgp
