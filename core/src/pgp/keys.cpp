// The key rules over the OpenPGP library.
//
// Design: a key is its binary packets. Each function opens a fresh library context, loads the
// packets from memory, reads or writes what it needs and drops the context; no keyring exists
// between calls, so no key leaks from one account's operation into another's.
//
// Signatures are read from the library's packet dump (type, and the key flags, key-expiration and
// creation time of the hashed area only: anyone can append unhashed subpackets) and checked with
// the library's verification. A signature counts as the key's own only when its issuer is the
// primary key and it verifies; everything else on the key (certifications by other people,
// revocations by designated revokers, packets that fail to verify) is ignored, so that nobody
// but the key's owner can expire or revoke it.
#include "pgp/keys.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/text.h"
#include "base/utf8.h"
#include "pgp/rnp_internal.h"

namespace velmio::pgp {
namespace {

// Sorts armoured blocks: a block whose first packet has this tag goes to with_signatures_from, any
// other to read_publics.
constexpr int kSignatureTag = 2;
constexpr std::uint8_t kKeyRevocation = 0x20;
constexpr std::uint8_t kSubkeyRevocation = 0x28;
constexpr std::uint8_t kSubkeyBinding = 0x18;
constexpr std::uint8_t kDirectKey = 0x1F;
// The four usage bits encryption_key looks at on a primary key. Flags that set none of them count
// there as saying nothing about use.
constexpr std::uint8_t kLowFlags = kCertify | kSign | kEncryptCommunications | kEncryptStorage;
// Either bit alone grants encryption, since grants_encryption only asks for a non-zero overlap.
constexpr std::uint8_t kEncryptFlags = kEncryptCommunications | kEncryptStorage;

// Key ids and fingerprints compare as upper-case hex whatever case the library answers in.
std::string upper(std::string s) {
  // Plain ASCII arithmetic, so the locale plays no part; digits and letters already in upper case
  // pass through unchanged.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The four certification types of OpenPGP, 0x10 to 0x13. The withdrawal of a certification (0x30)
// lies outside the range, so signatures_check doesn't take one as proof that a user id is bound.
bool is_certification(std::uint8_t type) { return type >= 0x10 && type <= 0x13; }

// RSA, RSA encrypt-only, Elgamal encrypt-only, ECDH, Elgamal sign-and-encrypt, Diffie-Hellman,
// X25519, X448.
bool can_encrypt(int algorithm) {
  // The 0 that algorithm_of answers when it can't read a key falls to the default, so such a part
  // is not chosen for encryption.
  switch (algorithm) {
    case 1: case 2: case 16: case 18: case 20: case 21: case 25: case 26:
      return true;
    default:
      return false;
  }
}

}  // namespace

// By OpenPGP number: RSA, RSA sign-only, DSA, ECDSA, Elgamal sign-and-encrypt, EdDSA, Ed25519 and
// Ed448. RSA (1) and Elgamal (20) are in can_encrypt too, so for these the number alone doesn't
// settle the use; the key flags do.
bool can_sign(int algorithm) {
  switch (algorithm) {
    case 1: case 3: case 17: case 19: case 20: case 22: case 27: case 28:
      return true;
    default:
      return false;
  }
}

namespace {

// One signature as the rules see it, with who made it and whether it verified.
struct Seen {
  Signature sig;
  std::string issuer;  // key id, upper-case hex; empty when the signature names none
  bool verified = false;
};

// Reads one signature into plain values; the handle stays the caller's to release. Whatever the
// dump lacks or gives in another shape keeps its default, and the issuer and the verification are
// asked of the library separately, so an unreadable dump doesn't stop them.
Seen see(rnp_signature_handle_t handle) {
  Seen out;
  char* raw_json = nullptr;
  if (rnp_signature_packet_to_json(handle, 0, &raw_json) == RNP_SUCCESS) {
    // With exceptions turned off, malformed JSON gives a discarded value, which is no array and so
    // leaves packet null.
    auto dump = nlohmann::json::parse(rnp::take(raw_json), nullptr, false);
    const nlohmann::json* packet = nullptr;
    // Points into dump, so it may be used only while dump is alive.
    if (dump.is_array() && !dump.empty() && dump[0].is_object()) packet = &dump[0];
    if (packet != nullptr && packet->contains("type") && (*packet)["type"].is_number_unsigned())
      out.sig.type = static_cast<std::uint8_t>((*packet)["type"].get<unsigned>());
    if (packet != nullptr && packet->contains("subpackets") && (*packet)["subpackets"].is_array()) {
      for (const auto& sub : (*packet)["subpackets"]) {
        // Drops a subpacket that isn't marked as hashed before its type is looked at, so nothing
        // below can take a value from the unsigned area.
        if (!sub.is_object() || !sub.value("hashed", false) || !sub.contains("type")) continue;
        // A type that is no unsigned number becomes 0, which matches none of the three cases
        // below.
        const unsigned type = sub["type"].is_number_unsigned() ? sub["type"].get<unsigned>() : 0;
        // If a subpacket type occurs more than once in the hashed area, the last one read wins;
        // the same holds for the flags and the expiration.
        if (type == 2 && sub.contains("creation time") && sub["creation time"].is_number_unsigned())
          out.sig.created = sub["creation time"].get<std::int64_t>();
        if (type == 27 && sub.contains("flags") && sub["flags"].is_number_unsigned())
          out.sig.flags = static_cast<std::uint8_t>(sub["flags"].get<unsigned>());
        // The value counts seconds from the creation of the key and is not a date; still_valid
        // adds it to the creation time of the part.
        if (type == 9 && sub.contains("key expiration") && sub["key expiration"].is_number_unsigned())
          out.sig.key_expiry = sub["key expiration"].get<std::uint32_t>();
      }
    }
  }
  char* keyid = nullptr;
  if (rnp_signature_get_keyid(handle, &keyid) == RNP_SUCCESS) out.issuer = upper(rnp::take(keyid));
  // Any answer but success counts as unverified, so a signature by someone whose key isn't in this
  // context ends up false as well.
  out.verified = rnp_signature_is_valid(handle, 0) == RNP_SUCCESS;
  return out;
}

// One key part (the primary or a subkey) with the signatures it carries directly.
struct Part {
  // Kept in the case the library answers in, unlike keyid, which is upper-cased because is_own
  // compares it with the issuer of a signature.
  std::string fingerprint;
  std::string keyid;
  int algorithm = 0;
  std::int64_t created = 0;
  std::vector<Seen> signatures;  // primary: direct-key and revocations; subkey: bindings and revocations
};

// Gives the numeric OpenPGP id, taken from the first packet of the dump, which is the key packet
// itself. Answers 0 when the dump fails or has no such number, and neither can_encrypt nor
// can_sign accepts 0.
int algorithm_of(rnp_key_handle_t key) {
  char* raw = nullptr;
  // The false asks for the public packets, so secret material stays out of the dump even when the
  // key was loaded with it.
  if (rnp_key_packets_to_json(key, false, 0, &raw) != RNP_SUCCESS) return 0;
  auto dump = nlohmann::json::parse(rnp::take(raw), nullptr, false);
  if (!dump.is_array() || dump.empty() || !dump[0].is_object()) return 0;
  const auto& packet = dump[0];
  if (!packet.contains("algorithm") || !packet["algorithm"].is_number_unsigned()) return 0;
  return packet["algorithm"].get<int>();
}

// Works for a primary and a subkey alike. A read that fails leaves its field at the default
// instead of failing the whole part, and a signature that can't be fetched is left out.
Part part_of(rnp_key_handle_t key) {
  Part out;
  char* raw = nullptr;
  if (rnp_key_get_fprint(key, &raw) == RNP_SUCCESS) out.fingerprint = rnp::take(raw);
  if (rnp_key_get_keyid(key, &raw) == RNP_SUCCESS) out.keyid = upper(rnp::take(raw));
  std::uint32_t created = 0;
  if (rnp_key_get_creation(key, &created) == RNP_SUCCESS) out.created = created;
  out.algorithm = algorithm_of(key);
  std::size_t count = 0;
  if (rnp_key_get_signature_count(key, &count) != RNP_SUCCESS) count = 0;
  for (std::size_t i = 0; i < count; ++i) {
    rnp_signature_handle_t sig = nullptr;
    if (rnp_key_get_signature_at(key, i, &sig) != RNP_SUCCESS) continue;
    rnp::Sig owned(sig);
    // see() copies everything into the Seen, so the list holds no library handle and can outlive
    // the key.
    out.signatures.push_back(see(sig));
  }
  return out;
}

struct UserId {
  // The raw bytes of the user id, which need not be valid UTF-8; key_emails_of checks that before
  // it reads them.
  std::string text;
  // Everybody's certifications, not just the owner's; is_own and signatures_check pick out those
  // that count.
  std::vector<Seen> signatures;
};

// A loaded key as the rules read it.
struct Facts {
  // Plain copies throughout, so a Facts stays usable after the context it was read from is gone,
  // as view_of relies on.
  Part primary;
  std::vector<UserId> user_ids;  // user ids only, not attributes such as photos
  std::vector<Part> subkeys;
};

Facts facts_of(rnp_key_handle_t key) {
  Facts out;
  out.primary = part_of(key);
  std::size_t uids = 0;
  if (rnp_key_get_uid_count(key, &uids) != RNP_SUCCESS) uids = 0;
  for (std::size_t i = 0; i < uids; ++i) {
    rnp_uid_handle_t raw = nullptr;
    if (rnp_key_get_uid_handle_at(key, i, &raw) != RNP_SUCCESS) continue;
    rnp::Uid uid(raw);
    std::uint32_t type = 0;
    // With attributes skipped here, a signature over a photo reaches neither signatures_check nor
    // the views.
    if (rnp_uid_get_type(uid.get(), &type) != RNP_SUCCESS || type != RNP_USER_ID) continue;
    UserId entry;
    void* data = nullptr;
    std::size_t size = 0;
    if (rnp_uid_get_data(uid.get(), &data, &size) == RNP_SUCCESS) {
      // Copied by length because the data is a byte buffer, not a terminated string. If the read
      // fails, the user id stays in the list with empty text and its signatures still count.
      entry.text.assign(static_cast<const char*>(data), size);
      rnp_buffer_destroy(data);
    }
    std::size_t sigs = 0;
    if (rnp_uid_get_signature_count(uid.get(), &sigs) != RNP_SUCCESS) sigs = 0;
    for (std::size_t j = 0; j < sigs; ++j) {
      rnp_signature_handle_t sig = nullptr;
      if (rnp_uid_get_signature_at(uid.get(), j, &sig) != RNP_SUCCESS) continue;
      rnp::Sig owned(sig);
      entry.signatures.push_back(see(sig));
    }
    out.user_ids.push_back(std::move(entry));
  }
  std::size_t subs = 0;
  if (rnp_key_get_subkey_count(key, &subs) != RNP_SUCCESS) subs = 0;
  for (std::size_t i = 0; i < subs; ++i) {
    rnp_key_handle_t raw = nullptr;
    if (rnp_key_get_subkey_at(key, i, &raw) != RNP_SUCCESS) continue;
    rnp::Key sub(raw);
    // Subkeys keep the order of the key, and encryption_key depends on it: the first one that fits
    // wins.
    out.subkeys.push_back(part_of(sub.get()));
  }
  return out;
}

// Both halves are needed: the issuer is only a claim until the signature verifies, and a verified
// signature may be another person's.
bool is_own(const Seen& s, const Part& primary) { return s.verified && s.issuer == primary.keyid; }

// Filters a part down to the signatures by the primary key. For the primary, user_ids is set and
// the self-certifications come in too, because flags and expiration often sit there; a subkey
// passes null. They go ahead of the direct signatures, which matters to still_valid: of two
// signatures made in the same second, the later in the list wins.
KeyPartView view_part(const Part& part, const Part& primary, const std::vector<UserId>* user_ids) {
  KeyPartView out{part.fingerprint, part.algorithm, part.created, {}};
  if (user_ids != nullptr)
    for (const UserId& u : *user_ids)
      for (const Seen& s : u.signatures)
        if (is_own(s, primary)) out.signatures.push_back(s.sig);
  for (const Seen& s : part.signatures)
    if (is_own(s, primary)) out.signatures.push_back(s.sig);
  return out;
}

KeyView view_from(const Facts& f) {
  KeyView out{view_part(f.primary, f.primary, &f.user_ids), {}};
  // Subkeys are measured against the primary as well, since it is the primary that signs their
  // bindings.
  for (const Part& sub : f.subkeys) out.subkeys.push_back(view_part(sub, f.primary, nullptr));
  return out;
}

// Missing flags answer false here; encryption_key handles silence about use as a case of its own.
bool grants_encryption(const Signature& s) { return s.flags && (*s.flags & kEncryptFlags); }

// Whether every signature the key claims to have made on itself verifies, and every user id and
// subkey carries at least one that does (one without is not bound to the key at all).
// Revocations are left out: one that fails is ignored, not a fault of the key.
bool signatures_check(const Facts& f) {
  // Goes by the named issuer alone, before verification. A failing signature that names the
  // primary therefore rejects the key, while one by somebody else is passed over whether it
  // verifies or not.
  auto claimed = [&](const Seen& s) { return s.issuer == f.primary.keyid; };
  for (const UserId& u : f.user_ids) {
    bool certified = false;
    for (const Seen& s : u.signatures) {
      if (!claimed(s) || !is_certification(s.sig.type)) continue;
      // One bad self-certification is enough to reject the key, even when the same user id also
      // carries a good one.
      if (!s.verified) return false;
      certified = true;
    }
    if (!certified) return false;
  }
  // A direct-key signature is optional: having none is fine, and only one that fails to verify
  // rejects the key.
  for (const Seen& s : f.primary.signatures)
    if (claimed(s) && s.sig.type == kDirectKey && !s.verified) return false;
  for (const Part& sub : f.subkeys) {
    bool bound = false;
    for (const Seen& s : sub.signatures) {
      if (!claimed(s) || s.sig.type != kSubkeyBinding) continue;
      if (!s.verified) return false;
      bound = true;
    }
    if (!bound) return false;
  }
  return true;
}

std::vector<std::string> texts_of(const Facts& f) {
  std::vector<std::string> out;
  for (const UserId& u : f.user_ids) out.push_back(u.text);
  return out;
}

// A context with the key loaded and its primary located.
struct Loaded {
  // Members are destroyed in reverse order, so the key handle goes before the context it belongs
  // to. Keep ffi declared first.
  rnp::Ffi ffi;
  rnp::Key primary;
};

// Loads the packets into a fresh context and insists on exactly one primary key; with none or
// several it answers nothing, so callers never have to choose between keys.
std::optional<Loaded> open(std::string_view packets, bool with_secret) {
  auto ffi = rnp::context();
  if (!ffi) return std::nullopt;
  auto primaries = rnp::load(ffi->get(), packets, with_secret);
  if (!primaries || primaries->size() != 1) return std::nullopt;
  rnp::Key key = rnp::locate(ffi->get(), primaries->front());
  if (!key) return std::nullopt;
  return Loaded{std::move(*ffi), std::move(key)};
}

CoreError not_a_private_key() {
  return CoreError::invalid(
      "This doesn't look like a private key. Paste the whole key, including the BEGIN and END lines.");
}

// Removes the passphrase protection of one key part; an unprotected part needs nothing.
bool unprotect(rnp_key_handle_t key, const std::string& passphrase) {
  // Answers true when the part ends up usable without a passphrase. A part with no secret half
  // counts as done, so a key that holds only some of its secret parts can still be imported.
  bool secret = false;
  if (rnp_key_have_secret(key, &secret) != RNP_SUCCESS) return false;
  if (!secret) return true;
  bool is_protected = false;
  if (rnp_key_is_protected(key, &is_protected) != RNP_SUCCESS) return false;
  if (!is_protected) return true;
  return rnp_key_unprotect(key, passphrase.c_str()) == RNP_SUCCESS;
}

CoreError not_made(std::string_view why) {
  return CoreError::invalid("The encryption key couldn't be made: " + std::string(why));
}

}  // namespace

std::int64_t now_seconds() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 would give a negative count; it becomes 0.
  return std::max<std::int64_t>(seconds, 0);
}

bool still_valid(std::int64_t created, std::span<const Signature> signatures, std::int64_t now) {
  // No signature means nothing limits the part. For a subkey this can't occur once
  // signatures_check has passed, as that demands a verified binding.
  if (signatures.empty()) return true;
  // Revocations are looked for first and their date is not compared with now: one of them ends the
  // part for good, even if a newer binding follows.
  for (const Signature& s : signatures)
    if (s.type == kKeyRevocation || s.type == kSubkeyRevocation) return false;
  // Only the newest signature decides on expiry, so an owner can extend or lift an earlier limit.
  // With one made at 10 that sets an expiration and one made at 20 that sets none, the part
  // doesn't expire. On equal times the later in the list wins.
  const Signature* newest = &signatures.front();
  for (const Signature& s : signatures)
    if (s.created >= newest->created) newest = &s;
  if (!newest->key_expiry || *newest->key_expiry == 0) return true;
  // The end is exclusive: created at 1000 with an expiration of 500, the part is valid at 1499 and
  // no longer at 1500. The sum is done in 64 bits, so a large 32-bit expiration can't wrap.
  return now < created + static_cast<std::int64_t>(*newest->key_expiry);
}

std::optional<KeyView> view_of(const PublicKey& key) {
  auto loaded = open(key.packets, false);
  if (!loaded) return std::nullopt;
  return view_from(facts_of(loaded->primary.get()));
}

// A key that can't be read counts as not valid.
bool key_valid(const PublicKey& key) {
  auto v = view_of(key);
  return v && key_valid(*v);
}

// Any revocation among the primary's own signatures makes still_valid answer false.
bool key_valid(const KeyView& key, std::int64_t now) {
  return still_valid(key.primary.created, key.primary.signatures, now);
}

std::optional<std::string> encryption_key(const PublicKey& key) {
  auto v = view_of(key);
  if (!v) return std::nullopt;
  return encryption_key(*v);
}

std::optional<std::string> encryption_key(const KeyView& key, std::int64_t now) {
  // A revoked or expired primary rules out all its subkeys, however valid their own bindings are.
  if (!key_valid(key, now)) return std::nullopt;
  // Chooses in three steps: a subkey flagged for encryption, then a subkey whose signatures set no
  // flags at all, then the primary. Within a step the order of the key decides, not the age. The
  // pointers refer into key.subkeys and don't outlive the call.
  std::vector<const KeyPartView*> candidates;
  for (const KeyPartView& sub : key.subkeys)
    if (can_encrypt(sub.algorithm) && still_valid(sub.created, sub.signatures, now)) candidates.push_back(&sub);
  for (const KeyPartView* sub : candidates)
    if (std::any_of(sub->signatures.begin(), sub->signatures.end(), grants_encryption)) return sub->fingerprint;
  // Older keys say nothing about use; a subkey whose bindings set flags without encryption was
  // made for something else and is never a fallback.
  for (const KeyPartView* sub : candidates)
    if (std::none_of(sub->signatures.begin(), sub->signatures.end(),
                     [](const Signature& s) { return s.flags.has_value(); }))
      return sub->fingerprint;
  // Reached only when no subkey fits. A primary flagged just for certifying and signing, as
  // generate_key makes it, gives no answer here; one that says nothing about use does, if its
  // algorithm can encrypt.
  if (!can_encrypt(key.primary.algorithm)) return std::nullopt;
  const auto& own = key.primary.signatures;
  // Looser than the test on subkeys: a primary whose flags are present but hold none of the four
  // usage bits still counts as silent, whereas a subkey must have no flags at all.
  const bool silent =
      std::none_of(own.begin(), own.end(), [](const Signature& s) { return s.flags && (*s.flags & kLowFlags); });
  if (silent || std::any_of(own.begin(), own.end(), grants_encryption)) return key.primary.fingerprint;
  return std::nullopt;
}

std::vector<std::string> key_emails(const PublicKey& key) {
  auto loaded = open(key.packets, false);
  if (!loaded) return {};
  const auto texts = texts_of(facts_of(loaded->primary.get()));
  return key_emails_of(texts);
}

std::vector<std::string> key_emails_of(std::span<const std::string> user_ids) {
  std::vector<std::string> out;
  for (const std::string& id : user_ids) {
    // Must come before the character walk below, which decodes the text as UTF-8.
    if (!utf8::is_valid(id)) continue;
    std::string_view address = id;
    // Searches from the back, so when a name itself contains angle brackets the last pair is the
    // one read. Without a proper pair the whole user id is tried as an address.
    const auto open_at = address.rfind('<');
    if (open_at != std::string_view::npos) {
      const auto close_at = address.rfind('>');
      if (close_at != std::string_view::npos && close_at > open_at)
        address = address.substr(open_at + 1, close_at - open_at - 1);
    }
    std::string lowered = text::lower(text::trim(address));
    if (lowered.find('@') == std::string::npos) continue;
    bool spaced = false;
    // The loop has no step of its own because next_char moves i past each character. Any white
    // space left after trimming means this is a name or a sentence, not an address, and the entry
    // is dropped.
    for (std::size_t i = 0; i < lowered.size() && !spaced;) spaced = text::is_white_space(utf8::next_char(lowered, i));
    if (spaced) continue;
    if (!out.empty() && out.back() == lowered) continue;
    out.push_back(std::move(lowered));
  }
  return out;
}

namespace {

// Appends each primary key in `bytes` (armour or binary) that loads and whose signatures check.
void append_verified(std::string_view bytes, std::vector<PublicKey>& out) {
  // Nothing here reports an error: bytes that can't be loaded add nothing, and a key that fails
  // its check is skipped while the others from the same bytes are kept. What is stored is the
  // library's own export in binary form, whatever form came in.
  auto ffi = rnp::context();
  if (!ffi) return;
  auto primaries = rnp::load(ffi->get(), bytes, false);
  if (!primaries) return;
  for (const std::string& fpr : *primaries) {
    rnp::Key key = rnp::locate(ffi->get(), fpr);
    if (!key || !signatures_check(facts_of(key.get()))) continue;
    auto packets = rnp::write(key.get(), RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS);
    if (!packets) continue;
    out.push_back(PublicKey{std::move(*packets)});
  }
}

// Each "PUBLIC KEY BLOCK" of the text, markers included, in order; a begin marker without an end
// marker after it ends the walk.
template <typename Fn>
void for_each_public_block(std::string_view text, Fn&& fn) {
  constexpr std::string_view kBegin = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
  constexpr std::string_view kEnd = "-----END PGP PUBLIC KEY BLOCK-----";
  std::size_t at = 0;
  while (true) {
    const auto begin = text.find(kBegin, at);
    if (begin == std::string_view::npos) break;
    // Searched from behind the begin marker, so a stray end marker earlier in the text can't close
    // the block.
    const auto end = text.find(kEnd, begin + kBegin.size());
    if (end == std::string_view::npos) break;
    // Moves past the end marker, so text between blocks is ignored and the walk always advances.
    // The block handed to fn is a view into text and lives only as long as it.
    at = end + kEnd.size();
    fn(text.substr(begin, at - begin));
  }
}

// How many verified signatures of its own the key carries, over all its parts.
std::size_t own_signature_count(const KeyView& view) {
  // The view holds only verified signatures by the primary key, so certifications by other people
  // never change this count.
  std::size_t n = view.primary.signatures.size();
  for (const KeyPartView& sub : view.subkeys) n += sub.signatures.size();
  return n;
}

}  // namespace

Result<std::vector<PublicKey>> read_publics(std::string_view text) {
  // One private block anywhere refuses the whole text, even if public blocks stand beside it.
  if (text.find("PRIVATE KEY BLOCK") != std::string_view::npos)
    return fail(CoreError::invalid(
        "This is a private key. To use it for one of your inboxes, import it in that inbox's settings."));
  std::vector<PublicKey> out;
  // A block of bare signatures (a revocation certificate) holds no key.
  for_each_public_block(text, [&](std::string_view block) {
    if (rnp::first_packet_tag(block) != kSignatureTag) append_verified(block, out);
  });
  // May be empty: a text without a readable key is a success with no keys, not an error.
  return out;
}

// The library merges a second load of a key it holds into the first: the union of both copies.
std::optional<PublicKey> merged(const PublicKey& saved, const PublicKey& incoming) {
  auto ffi = rnp::context();
  if (!ffi) return std::nullopt;
  auto first = rnp::load(ffi->get(), saved.packets, false);
  if (!first || first->size() != 1) return std::nullopt;
  auto second = rnp::load(ffi->get(), incoming.packets, false);
  // Two different keys are refused here, since the second would only sit beside the first and the
  // result would silently lack it.
  if (!second || second->size() != 1 || second->front() != first->front()) return std::nullopt;
  rnp::Key key = rnp::locate(ffi->get(), first->front());
  if (!key) return std::nullopt;
  auto packets = rnp::write(key.get(), RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS);
  if (!packets) return std::nullopt;
  return PublicKey{std::move(*packets)};
}

// Applies bare signature blocks, such as a revocation certificate, to the saved keys and answers
// only the keys that gained a verified signature of their own. A key that counted 2 before and 3
// after is returned; one that merely got somebody else's certification still counts 2 and is left
// out.
std::vector<PublicKey> with_signatures_from(std::span<const PublicKey> saved, std::string_view text) {
  std::vector<PublicKey> out;
  if (saved.empty() || text.find("PRIVATE KEY BLOCK") != std::string_view::npos) return out;
  auto ffi = rnp::context();
  if (!ffi) return out;
  // Each saved key with what it counted before, by fingerprint.
  std::vector<std::pair<std::string, std::size_t>> before;
  // All saved keys go into one context so that the library can attach each signature to the key it
  // belongs to. A saved key that can't be read is passed over.
  for (const PublicKey& key : saved) {
    auto view = view_of(key);
    auto loaded = view ? rnp::load(ffi->get(), key.packets, false) : std::nullopt;
    if (!loaded || loaded->size() != 1) continue;
    before.emplace_back(loaded->front(), own_signature_count(*view));
  }
  // Only says that the library accepted some block, which spares the export below when none was;
  // whether a key really changed is settled by the counts.
  bool imported = false;
  for_each_public_block(text, [&](std::string_view block) {
    // Blocks of keys are read_publics'.
    if (rnp::first_packet_tag(block) != kSignatureTag) return;
    // The armour reader wants a line end after the END line (see rnp::load).
    const std::string ended = std::string(block) + "\n";
    rnp::Input input = rnp::input(ended);
    char* results = nullptr;
    if (input && rnp_import_signatures(ffi->get(), input.get(), 0, &results) == RNP_SUCCESS) imported = true;
    (void)rnp::take(results);
  });
  if (!imported) return out;
  for (const auto& [fpr, count] : before) {
    rnp::Key key = rnp::locate(ffi->get(), fpr);
    if (!key) continue;
    auto packets = rnp::write(key.get(), RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS);
    if (!packets) continue;
    PublicKey changed{std::move(*packets)};
    // Counted by reading the exported packets afresh, the same way as the count before, so the two
    // numbers compare like with like.
    auto view = view_of(changed);
    if (view && own_signature_count(*view) > count) out.push_back(std::move(changed));
  }
  return out;
}

std::vector<PublicKey> read_public_packets(std::string_view packets) {
  std::vector<PublicKey> out;
  // The first byte of an OpenPGP packet has its top bit set. 0x99, an old-style public key header,
  // passes; the dash that starts armoured text, 0x2D, doesn't, so only binary input gets through.
  if (packets.empty() || !(static_cast<unsigned char>(packets.front()) & 0x80)) return out;
  append_verified(packets, out);
  return out;
}

Result<SecretKey> read_secret(std::string_view text, const std::optional<SecretText>& passphrase) {
  auto loaded = open(text::trim(text), true);
  if (!loaded) return fail(not_a_private_key());
  bool secret = false;
  // A public key loads without trouble, so it is caught here and gets the same answer as text that
  // is no key.
  if (rnp_key_have_secret(loaded->primary.get(), &secret) != RNP_SUCCESS || !secret) return fail(not_a_private_key());

  static const std::string kEmpty;
  const std::string& words = passphrase ? passphrase->reveal() : kEmpty;
  // An empty passphrase is treated like none at all: the user is asked for one rather than told
  // that it is wrong.
  auto wrong = [&] {
    return CoreError::invalid(words.empty() ? "This key is protected by a passphrase. Enter it to import the key."
                                            : "That passphrase isn't right for this key.");
  };
  // The primary and every subkey are unlocked with the same words, and a single part that stays
  // locked refuses the import. Without this step the key would be written out still protected, and
  // later uses have no passphrase to give.
  if (!unprotect(loaded->primary.get(), words)) return fail(wrong());
  std::size_t subs = 0;
  if (rnp_key_get_subkey_count(loaded->primary.get(), &subs) != RNP_SUCCESS) subs = 0;
  for (std::size_t i = 0; i < subs; ++i) {
    rnp_key_handle_t raw = nullptr;
    if (rnp_key_get_subkey_at(loaded->primary.get(), i, &raw) != RNP_SUCCESS) return fail(wrong());
    rnp::Key sub(raw);
    if (!unprotect(sub.get(), words)) return fail(wrong());
  }

  if (!signatures_check(facts_of(loaded->primary.get())))
    return fail(CoreError::invalid("This key is damaged, so it can't be used."));
  // The packets leave here without passphrase protection, which is why they go straight into a
  // SecretText.
  auto packets = rnp::write(loaded->primary.get(), RNP_KEY_EXPORT_SECRET | RNP_KEY_EXPORT_SUBKEYS);
  if (!packets) return fail(CoreError::invalid("This key is damaged, so it can't be used."));
  return SecretKey{SecretText(std::move(*packets))};
}

std::string user_id_for(std::string_view display_name, std::string_view address) {
  std::string name(display_name);
  // Angle brackets in the name would confuse the reading of the address, which key_emails_of finds
  // by them, and line breaks have no place in a user id. Each becomes one space; spaces at the
  // ends are trimmed afterwards, those inside stay.
  for (char& c : name)
    if (c == '<' || c == '>' || c == '\r' || c == '\n') c = ' ';
  const std::string_view cleaned = text::trim(name);
  // A name that is empty or merely repeats the address, in any case, is left out.
  if (cleaned.empty() || ascii::iequals(cleaned, address)) return "<" + std::string(address) + ">";
  return std::string(cleaned) + " <" + std::string(address) + ">";
}

// Makes a signing primary and an encryption subkey, both without expiry or passphrase. Their flags
// fit encryption_key, which finds the subkey in its first step.
Result<SecretKey> generate_key(std::string_view display_name, std::string_view address) {
  auto ffi = rnp::context();
  if (!ffi) return fail(not_made("the OpenPGP library could not start"));
  const std::string user_id = user_id_for(display_name, address);

  rnp_op_generate_t raw = nullptr;
  if (auto rc = rnp_op_generate_create(&raw, ffi->get(), "EDDSA"); rc != RNP_SUCCESS) return fail(not_made(rnp::describe(rc)));
  rnp::OpGenerate primary_op(raw);
  // The calls in the braces all run, left to right, before the loop looks at the first result.
  // Execute must therefore stay last, and each clear must precede its adds. The add order is the
  // order of preference, AES256 ahead of AES128. A failure reports the first bad code.
  for (auto rc : {rnp_op_generate_set_userid(raw, user_id.c_str()), rnp_op_generate_clear_usage(raw),
                  rnp_op_generate_add_usage(raw, "certify"), rnp_op_generate_add_usage(raw, "sign"),
                  rnp_op_generate_set_expiration(raw, 0), rnp_op_generate_clear_pref_ciphers(raw),
                  rnp_op_generate_add_pref_cipher(raw, "AES256"), rnp_op_generate_add_pref_cipher(raw, "AES128"),
                  rnp_op_generate_clear_pref_hashes(raw), rnp_op_generate_add_pref_hash(raw, "SHA256"),
                  rnp_op_generate_add_pref_hash(raw, "SHA512"), rnp_op_generate_clear_pref_compression(raw),
                  rnp_op_generate_add_pref_compression(raw, "ZLIB"), rnp_op_generate_add_pref_compression(raw, "ZIP"),
                  rnp_op_generate_execute(raw)})
    if (rc != RNP_SUCCESS) return fail(not_made(rnp::describe(rc)));
  rnp_key_handle_t raw_primary = nullptr;
  if (auto rc = rnp_op_generate_get_key(raw, &raw_primary); rc != RNP_SUCCESS) return fail(not_made(rnp::describe(rc)));
  rnp::Key primary(raw_primary);

  // The subkey needs the finished primary, in the same context, to sign its binding, so the
  // primary must have been executed and fetched first.
  rnp_op_generate_t raw_sub = nullptr;
  if (auto rc = rnp_op_generate_subkey_create(&raw_sub, ffi->get(), primary.get(), "ECDH"); rc != RNP_SUCCESS)
    return fail(not_made(rnp::describe(rc)));
  rnp::OpGenerate sub_op(raw_sub);
  for (auto rc : {rnp_op_generate_set_curve(raw_sub, "Curve25519"), rnp_op_generate_clear_usage(raw_sub),
                  rnp_op_generate_add_usage(raw_sub, "encrypt"), rnp_op_generate_set_expiration(raw_sub, 0),
                  rnp_op_generate_execute(raw_sub)})
    if (rc != RNP_SUCCESS) return fail(not_made(rnp::describe(rc)));

  // Exporting the primary with the subkeys flag takes the new subkey along, so its own handle is
  // never fetched.
  auto packets = rnp::write(primary.get(), RNP_KEY_EXPORT_SECRET | RNP_KEY_EXPORT_SUBKEYS);
  if (!packets) return fail(not_made(packets.error().message()));
  return SecretKey{SecretText(std::move(*packets))};
}

Result<PublicKey> public_half(const SecretKey& key) {
  // Loaded with the secret parts, but only the public flag is given to the export, so none of them
  // reach the result.
  auto loaded = open(key.packets.reveal(), true);
  if (!loaded) return fail(CoreError::invalid("The key could not be read."));
  auto packets = rnp::write(loaded->primary.get(), RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS);
  if (!packets) return fail(packets.error());
  return PublicKey{std::move(*packets)};
}

Result<std::string> armor_public(const PublicKey& key) {
  auto loaded = open(key.packets, false);
  if (!loaded) return fail(CoreError::invalid("The key could not be read."));
  return rnp::write(loaded->primary.get(), RNP_KEY_EXPORT_ARMORED | RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS);
}

Result<SecretText> armor_secret(const SecretKey& key) {
  auto loaded = open(key.packets.reveal(), true);
  if (!loaded) return fail(CoreError::invalid("The key could not be read."));
  // Armour is only an encoding: packets held without a passphrase come out as readable text
  // without one, hence the SecretText.
  auto text = rnp::write(loaded->primary.get(), RNP_KEY_EXPORT_ARMORED | RNP_KEY_EXPORT_SECRET | RNP_KEY_EXPORT_SUBKEYS);
  if (!text) return fail(text.error());
  return SecretText(std::move(*text));
}

// Always upper case, unlike the fingerprints in a KeyView, so bring both to one case before
// comparing them. An unreadable key answers an empty string.
std::string fingerprint(const PublicKey& key) {
  auto loaded = open(key.packets, false);
  if (!loaded) return {};
  char* raw = nullptr;
  if (rnp_key_get_fprint(loaded->primary.get(), &raw) != RNP_SUCCESS) return {};
  return upper(rnp::take(raw));
}

// Seconds since 1970, or 0 when the key can't be read.
std::int64_t created_at(const PublicKey& key) {
  auto loaded = open(key.packets, false);
  if (!loaded) return 0;
  std::uint32_t created = 0;
  if (rnp_key_get_creation(loaded->primary.get(), &created) != RNP_SUCCESS) return 0;
  return created;
}

std::vector<std::string> own_addresses(const Account& account) {
  // The account's main address comes first, then the aliases in their saved order, lower-cased but
  // otherwise as they stand.
  std::vector<std::string> out{text::lower(account.email)};
  for (const Addr& alias : account.prefs.aliases) out.push_back(text::lower(alias.address));
  return out;
}

std::string autocrypt_fold(std::string_view address, std::string_view keydata_base64) {
  // Each piece goes on a folded header line of its own, begun by a line break and one space, so a
  // full line has 77 characters. 160 characters of data give pieces of 76, 76 and 8; empty data
  // adds no line.
  constexpr std::size_t kPiece = 76;
  std::string out = "addr=" + std::string(address) + "; keydata=";
  for (std::size_t at = 0; at < keydata_base64.size(); at += kPiece) {
    out += "\r\n ";
    out += keydata_base64.substr(at, kPiece);
  }
  return out;
}

std::optional<std::string> autocrypt_value(std::string_view address, const SecretKey& key) {
  // Only the public half is encoded, as the value is meant to travel in a mail header. A key that
  // can't be read gives no value.
  auto half = public_half(key);
  if (!half) return std::nullopt;
  return autocrypt_fold(address, base64::encode(half->packets));
}

}  // namespace velmio::pgp
