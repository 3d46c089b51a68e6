// OpenPGP as mail reading needs it: a raw message read into its Body with PGP/MIME and inline
// armoured blocks opened, and the reading of Autocrypt headers that teaches correspondents' keys.
//
// This library stands before the store, so it never reaches the store itself: what reading needs
// of the saved keys comes through the Ring's lookups, which the engine fills, and learning is split
// into a pure reading here (which key, if any, a header offers) and the store steps beside the
// key table (store/pgp_keys.h).
//
// Reading never fails: every problem is a user-facing text in PgpInfo::problem, and the mail is
// shown as far as it can be. Every function may be called from any thread; a Ring may be shared
// by the threads reading one sync's bodies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "pgp/keys.h"

namespace velmio::pgp {

// How far a key that checked a signature is trusted.
enum class Trust {
  Verified = 0,     // a saved key the user imported, or the account's own key
  Unconfirmed = 1,  // a saved key learned from an Autocrypt header
  Changed = 2,      // a key offered in place of the saved one, not accepted yet
};

// A saved key as reading sees it.
struct SavedKey {
  std::string armored;
  std::string source;  // "imported" or "autocrypt"
};

// Where a Ring finds its keys. Each lookup may be empty (nothing found); a lookup that fails
// answers none, since reading never fails.
struct RingSource {
  // The account's own secret key; asked at most once per Ring, and only when a body needs it.
  std::function<std::optional<SecretKey>()> own_key;
  // The saved and the offered key of a lower-cased address.
  std::function<std::optional<SavedKey>(std::string_view)> saved_key;
  std::function<std::optional<std::string>(std::string_view)> offered_key;
};

// A key that may have made a signature: who it names and how far it is trusted.
struct Verifier {
  std::string label;
  PublicKey key;
  Trust trust = Trust::Verified;
};

struct VerifiedBy {
  std::string label;
  Trust trust = Trust::Verified;
  bool operator==(const VerifiedBy&) const = default;
};

// One account's means of reading protected mail. An empty Ring has no own key and no saved keys.
// Copies share the one reading of the own key.
class Ring {
 public:
  Ring();
  explicit Ring(RingSource source);

  // The own secret key, read on first use; null when the account has none or it can't be read.
  const SecretKey* own() const;
  // The candidates for a signature of mail from `sender` (lower-cased), in this order: the
  // sender's saved key, its offered key (only when the saved one was read), the own key.
  std::vector<Verifier> verifiers(std::string_view sender) const;
  // The PgpInfo of an outcome.
  PgpInfo info(bool encrypted, bool signed_, const std::optional<VerifiedBy>& verified_by,
               std::string_view sender) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The user-facing problem texts.
inline constexpr std::string_view kNeedOwnKey = "You need your encryption key on this computer to read this.";
inline constexpr std::string_view kNotToYou = "This email is encrypted, but not to your key.";
inline constexpr std::string_view kDamaged = "This encrypted email couldn't be opened. It may be damaged.";
inline constexpr std::string_view kNoMatch =
    "This email's signature doesn't match the sender's key, so it may have been changed on the way.";
inline constexpr std::string_view kNoSenderKey =
    "This email is signed, but you don't have the sender's key to check the signature.";
inline constexpr std::string_view kKeyChanged =
    "This email is signed with a different key from the one their earlier email gave. Someone else may have sent it.";
inline constexpr std::string_view kPartlySigned =
    "Only part of this email is signed. Text outside the signed part could have been added by anyone.";
inline constexpr std::string_view kPartlyEncrypted =
    "Only part of this email is encrypted. Text outside the encrypted part could have been added by anyone.";

// The most literal data one message may hold (50 MiB); the reader asks for one byte more and
// takes reaching it as too large.
inline constexpr std::size_t kMaxLiteralBytes = 52'428'800;

// The result of opening a PGP/MIME message: its content as a MIME entity, or nothing readable.
struct Readable {
  bool locked = false;
  std::string bytes;  // empty when locked
  PgpInfo info;
};

// What open_message read out of one OpenPGP message.
struct OpenedMessage {
  std::string bytes;
  std::optional<VerifiedBy> verified_by;
  bool encrypted = false;
  bool signed_ = false;
};

// The key parts of a public key that may verify a signature: fingerprints, primary first.
struct SigningParts {
  std::optional<std::string> primary;
  std::vector<std::string> subkeys;
};

// The Body of a raw message, its OpenPGP protection opened. Never fails.
Body read_body(std::string_view raw, const Ring* ring);
// The opened bytes when the message is PGP/MIME and could be opened, else the raw bytes.
std::string readable_raw(std::string_view raw, const Ring& ring);

// A PGP/MIME message (multipart/signed or multipart/encrypted) opened; none for other mail.
std::optional<Readable> open_mime(std::string_view raw, const Ring& ring, std::string_view sender, bool nested);
// The body's text with its first inline "PGP MESSAGE" block opened; the body as it is otherwise.
Body open_inline(Body body, const Ring& ring, std::string_view sender);
// The first armour of `kind` ("PGP MESSAGE", "PGP SIGNATURE") in a MIME part, also inside a
// base64 or quoted-printable body; with one line feed after its end marker.
std::optional<std::string> armor_block(std::string_view part, std::string_view kind);
// One OpenPGP message (armoured or binary) decrypted with the own key and its signatures checked,
// or the problem text.
std::variant<OpenedMessage, std::string> open_message(std::string_view data, const Ring& ring,
                                                      std::string_view sender);
SigningParts signing_parts(const PublicKey& key);
SigningParts signing_parts(const KeyView& key, std::int64_t now = now_seconds());
// The From address lower-cased, or empty.
std::string sender(std::string_view raw);
Readable locked(std::string_view problem);

// The key an Autocrypt header offers: what the store steps of learning save.
struct Offered {
  std::string sender;       // lower-cased From address
  PublicKey key;
  std::string fingerprint;  // upper-case hex
  bool prefer_encrypt = false;
  std::int64_t seen_at = 0;
};

// The account as learning reads it: its addresses decide nothing here (the store knows every
// account's), its IMAP host decides which authentication headers count.
struct LearnContext {
  std::string imap_host;
  std::int64_t now = 0;  // Unix seconds
};

// Whether the raw header section holds "autocrypt:" anywhere (ASCII case ignored): the one scan a
// header without the field costs.
bool mentions_autocrypt(std::string_view raw_header);

// The key this header section offers for its sender, when the receiving server authenticated
// the sender and the header is well formed; none for every reason not to learn. Whether the
// sender is one of the user's own addresses is the caller's check (it needs the store).
std::optional<Offered> offered_key(std::string_view raw_header, const LearnContext& context);

}  // namespace velmio::pgp
