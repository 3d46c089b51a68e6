// The OpenPGP layer of outgoing mail, built with GMime.
//
// Design note: what the signature covers. A signed message's first part must stand in the
// written message exactly as the bytes that were signed: the body written once as a MIME entity
// (CR LF line ends, every part in a 7-bit transfer encoding so no server rewrites it), signed
// without its final CR LF, which belongs to the delimiter after it. The part put into the
// multipart/signed is read back from those very bytes, so GMime writes its headers and contents
// as they were, and never chooses a boundary or an encoding again. GMime always ends a
// multipart it writes with a line break and then puts another one before the parent's next
// delimiter; a multipart body is therefore told to write its closing delimiter line as its
// epilogue, which the parent follows with its delimiter directly.
#include "openpgp/protect.h"

#include <gmime/gmime.h>

#include <algorithm>

#include "base/text.h"
#include "openpgp/keys.h"
#include "parse/charset.h"
#include "pgp/outgoing.h"
#include "smtp/envelope.h"
#include "store/accounts.h"
#include "store/pgp_keys.h"

namespace velmio::openpgp {
namespace {

using parse::GPtr;
using parse::written;

CoreError bad_message(std::string text) { return CoreError::send("bad_message", std::move(text)); }

// One MIME entity read back from bytes (copied into the object's own stream).
GPtr<GMimeObject> read_back(std::string_view bytes) {
  auto stream = GPtr<GMimeStream>(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  auto parser = GPtr<GMimeParser>(g_mime_parser_new_with_stream(stream.get()));
  return GPtr<GMimeObject>(g_mime_parser_construct_part(parser.get(), nullptr));
}

// A leaf part of the content type given as text, its body the ASCII text as it stands.
Result<GPtr<GMimeObject>> ascii_part(const char* type_text, const char* disposition, const char* file_name,
                                     std::string_view content) {
  auto type = GPtr<GMimeContentType>(g_mime_content_type_parse(nullptr, type_text));
  if (!type) {
    std::string text = "This message couldn't be prepared: the content type ";
    text += type_text;
    text += " couldn't be read.";
    return fail(bad_message(std::move(text)));
  }
  auto part = GPtr<GMimePart>(g_mime_part_new());
  g_mime_object_set_content_type(GMIME_OBJECT(part.get()), type.get());
  if (disposition != nullptr) {
    g_mime_object_set_disposition(GMIME_OBJECT(part.get()), disposition);
    g_mime_part_set_filename(part.get(), file_name);
  }
  auto stream = GPtr<GMimeStream>(g_mime_stream_mem_new_with_buffer(content.data(), content.size()));
  auto wrapper =
      GPtr<GMimeDataWrapper>(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_7BIT));
  g_mime_part_set_content(part.get(), wrapper.get());
  g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_7BIT);
  return GPtr<GMimeObject>(GMIME_OBJECT(part.release()));
}

GPtr<GMimeObject> multipart(const char* subtype, const char* protocol, const char* micalg) {
  auto out = GPtr<GMimeObject>(GMIME_OBJECT(g_mime_multipart_new_with_subtype(subtype)));
  g_mime_object_set_content_type_parameter(out.get(), "protocol", protocol);
  if (micalg != nullptr) g_mime_object_set_content_type_parameter(out.get(), "micalg", micalg);
  return out;
}

// The body as the signed message's first part, standing in the written message as `signed_bytes`
// (the entity without its final CR LF).
GPtr<GMimeObject> signed_first_part(std::string_view entity, std::string_view signed_bytes) {
  auto first = read_back(entity);
  if (!first || !GMIME_IS_MULTIPART(first.get()) || signed_bytes.size() == entity.size())
    return read_back(signed_bytes);
  GMimeMultipart* body = GMIME_MULTIPART(first.get());
  const char* boundary = g_mime_multipart_get_boundary(body);
  const char* epilogue = g_mime_multipart_get_epilogue(body);
  std::string closing = "--";
  closing += boundary ? boundary : "";
  closing += "--\r\n";
  if (epilogue != nullptr) closing += epilogue;
  body->write_end_boundary = FALSE;
  g_mime_multipart_set_epilogue(body, closing.c_str());
  return first;
}

Result<GPtr<GMimeObject>> signed_message(GMimeObject* body, const pgp::SecretKey& own) {
  g_mime_object_encode(body, GMIME_ENCODING_CONSTRAINT_7BIT);
  const std::string entity = written(body);
  std::string_view signed_bytes = entity;
  if (signed_bytes.ends_with("\r\n")) signed_bytes.remove_suffix(2);
  auto signature = pgp::sign_detached(signed_bytes, own);
  if (!signature) return fail(signature.error());

  auto first = signed_first_part(entity, signed_bytes);
  if (!first) return fail(bad_message("This message couldn't be prepared: the body could not be read back."));
  auto second = ascii_part("application/pgp-signature; name=\"signature.asc\"", "attachment", "signature.asc",
                           smtp::crlf_lines(*signature));
  if (!second) return fail(second.error());
  auto out = multipart("signed", "application/pgp-signature", "pgp-sha256");
  g_mime_multipart_add(GMIME_MULTIPART(out.get()), first.get());
  g_mime_multipart_add(GMIME_MULTIPART(out.get()), second->get());
  return out;
}

std::vector<std::string> recipients_of(const Draft& draft) {
  std::vector<std::string> out;
  for (const auto* list : {&draft.to, &draft.cc, &draft.bcc})
    for (const Addr& a : *list) out.push_back(a.address);
  return out;
}

Result<GPtr<GMimeObject>> encrypted_message(const Store& store, const Draft& draft, const Account& account,
                                            GMimeObject* body, const pgp::SecretKey& own) {
  const auto addresses = recipients_of(draft);
  auto found = pgp_recipient_keys(store, account, own, addresses);
  if (!found) return fail(found.error());
  if (!found->missing.empty()) {
    std::string text = "This can't be sent encrypted, because there's no encryption key for ";
    for (std::size_t i = 0; i < found->missing.size(); ++i) {
      if (i > 0) text += ", ";
      text += found->missing[i];
    }
    text += ". Ask for their public key, or turn encryption off.";
    return fail(CoreError::send("pgp_missing_keys", std::move(text)));
  }
  // The sender's own key too, so the copy in Sent can be read.
  auto own_public = pgp::public_half(own);
  if (!own_public) return fail(own_public.error());
  found->keys.push_back(std::move(*own_public));
  auto armored = pgp::encrypt_entity(written(body), found->keys, own);
  if (!armored) return fail(armored.error());

  auto version = ascii_part("application/pgp-encrypted", nullptr, nullptr, "Version: 1\r\n");
  if (!version) return fail(version.error());
  auto ciphertext = ascii_part("application/octet-stream; name=\"encrypted.asc\"", "inline", "encrypted.asc",
                               smtp::crlf_lines(*armored));
  if (!ciphertext) return fail(ciphertext.error());
  auto out = multipart("encrypted", "application/pgp-encrypted", nullptr);
  g_mime_multipart_add(GMIME_MULTIPART(out.get()), version->get());
  g_mime_multipart_add(GMIME_MULTIPART(out.get()), ciphertext->get());
  return out;
}

}  // namespace

Result<RecipientKeys> pgp_recipient_keys(const Store& store, const Account& account,
                                         const std::optional<pgp::SecretKey>& own,
                                         std::span<const std::string> addresses) {
  const auto own_addresses = pgp::own_addresses(account);
  std::optional<pgp::PublicKey> own_public;
  // An own key revoked or expired is no key to encrypt to, as for anyone else.
  if (own)
    if (auto half = pgp::public_half(*own); half && pgp::encryption_key(*half)) own_public = std::move(*half);
  RecipientKeys out;
  auto missing = [&](const std::string& address) {
    return std::find(out.missing.begin(), out.missing.end(), address) != out.missing.end();
  };
  for (const std::string& written_address : addresses) {
    std::string address = text::lower(text::trim(written_address));
    if (address.empty() || missing(address)) continue;
    if (std::find(own_addresses.begin(), own_addresses.end(), address) != own_addresses.end()) {
      if (own_public) out.keys.push_back(*own_public);
      else out.missing.push_back(std::move(address));
      continue;
    }
    auto row = store::pgp_key(store, address);
    if (!row) return fail(row.error());
    if (*row) {
      auto publics = pgp::read_publics((*row)->armored);
      if (publics && !publics->empty() && pgp::encryption_key(publics->front())) {
        out.keys.push_back(std::move(publics->front()));
        continue;
      }
    }
    out.missing.push_back(std::move(address));
  }
  return out;
}

Result<PgpCanEncrypt> pgp_can_encrypt(const Store& store, SecretStore& secrets, std::int64_t account_id,
                                      std::span<const std::string> to) {
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  auto own = pgp_own_key(secrets, account_id);
  if (!own) return fail(own.error());
  auto found = pgp_recipient_keys(store, *account, *own, to);
  if (!found) return fail(found.error());
  return PgpCanEncrypt{own->has_value(), std::move(found->missing)};
}

Result<GPtr<GMimeObject>> protect(const Store& store, SecretStore& secrets, const Draft& draft, const Account& account,
                                  GMimeObject* body) {
  if (!draft.encrypt && !draft.sign) return parse::share(body);
  auto own = pgp_own_key(secrets, account.id);
  if (!own) return fail(own.error());
  if (!*own)
    return fail(CoreError::send("pgp_no_key",
                                "Set up an encryption key for this inbox before sending encrypted or signed email."));
  parse::init_gmime();
  if (draft.encrypt) return encrypted_message(store, draft, account, body, **own);
  return signed_message(body, **own);
}

}  // namespace velmio::openpgp
