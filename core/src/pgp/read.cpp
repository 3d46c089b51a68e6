// Reading signed and encrypted mail.
//
// Design: the MIME structure that decides what was signed is split here by our own delimiter
// rules, not the MIME library's, because the signed bytes must be exactly the bytes between the
// delimiters; the MIME library only reads the opened content afterwards. The OpenPGP library
// gets a fresh context per message holding only the candidate keys of this sender and the own
// secret key; which candidate verified is decided by our key rules (signing_parts) over the
// fingerprints the library reports, in candidate order.
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <algorithm>
#include <mutex>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/text.h"
#include "parse/parse.h"
#include "pgp/pgp.h"
#include "pgp/rnp_internal.h"

namespace velmio::pgp {
namespace {

constexpr std::string_view kBeginMessage = "-----BEGIN PGP MESSAGE-----";
constexpr std::string_view kEndMessage = "-----END PGP MESSAGE-----";

using OpVerify = rnp::Owned<rnp_op_verify_t, rnp_op_verify_destroy>;

// ---------------------------------------------------------------- header reading

// The header section's unfolded value of the first field called `name`; none without one.
std::optional<std::string> header_value(std::string_view raw, std::string_view name) {
  std::optional<std::string> out;
  // True while the lines read belong to the wanted field, so a folded line under another field is
  // skipped, not joined. The next unfolded line ends the search, which makes the first of two
  // fields with the same name win.
  bool in_field = false;
  std::size_t at = 0;
  while (at < raw.size()) {
    std::size_t end = raw.find('\n', at);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view line = raw.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      // Each folded line is joined by one space whatever its indent: "multipart/signed;" followed
      // by a tab and "boundary=x" reads as "multipart/signed; boundary=x".
      if (in_field) {
        // Appended in two steps: GCC 12 at -O3 warns falsely on `" " + std::string(...)`.
        *out += ' ';
        *out += text::trim(line);
      }
      continue;
    }
    if (in_field) return out;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (ascii::iequals(text::trim(line.substr(0, colon)), name)) {
      out = std::string(text::trim(line.substr(colon + 1)));
      in_field = true;
    }
  }
  return out;
}

// A Content-Type value: its type, subtype and parameters (names lower-cased, quotes removed).
struct ContentType {
  std::string type;
  std::string subtype;
  std::vector<std::pair<std::string, std::string>> params;
  // Names are stored in lower case and compared exactly, so callers must ask in lower case. The
  // first of a repeated parameter wins.
  std::optional<std::string> param(std::string_view name) const {
    for (const auto& [k, v] : params)
      if (k == name) return v;
    return std::nullopt;
  }
};

// For `multipart/signed; boundary="a;b"` this gives type "multipart", subtype "signed" and
// boundary "a;b": a quoted value is walked to its closing quote before the next semicolon is
// looked for. Type and subtype keep their case, so callers compare them case-insensitively.
ContentType content_type(std::string_view value) {
  ContentType out;
  std::size_t at = value.find(';');
  std::string_view head = text::trim(value.substr(0, at));
  const auto slash = head.find('/');
  out.type = std::string(text::trim(head.substr(0, slash)));
  if (slash != std::string_view::npos) out.subtype = std::string(text::trim(head.substr(slash + 1)));
  // Each round starts with `at` on a semicolon; npos means no parameter is left.
  while (at != std::string_view::npos && at < value.size()) {
    ++at;
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
    const auto eq = value.find('=', at);
    if (eq == std::string_view::npos) break;
    std::string name = ascii::lower(text::trim(value.substr(at, eq - at)));
    at = eq + 1;
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
    std::string v;
    if (at < value.size() && value[at] == '"') {
      ++at;
      while (at < value.size() && value[at] != '"') {
        // The backslash is dropped and the character after it taken literally, so an escaped quote
        // doesn't end the value.
        if (value[at] == '\\' && at + 1 < value.size()) ++at;
        v += value[at++];
      }
      at = value.find(';', at);
    } else {
      const auto semi = value.find(';', at);
      v = std::string(text::trim(value.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at)));
      at = semi;
    }
    out.params.emplace_back(std::move(name), std::move(v));
  }
  return out;
}

// The offset where the body starts: after the first line that is empty or holds only CR.
std::optional<std::size_t> body_start(std::string_view raw) {
  std::size_t at = 0;
  while (at < raw.size()) {
    std::size_t end = raw.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = raw.substr(at, end - at);
    // For "A\r\n\r\nB" the result is 5, the offset of "B". A blank last line without its line feed
    // doesn't count, and the message then has no body.
    if (line.empty() || line == "\r") return end + 1;
    at = end + 1;
  }
  return std::nullopt;
}

// The parts of a multipart body, each exactly as its bytes stand between the delimiters.
std::vector<std::string_view> split_parts(std::string_view raw, std::size_t from, std::string_view boundary) {
  // The parts are views into `raw` and live no longer than it does. Text before the first
  // delimiter is skipped because no part is open yet, and text after the closing one is never
  // reached.
  std::vector<std::string_view> parts;
  const std::string dash = "--" + std::string(boundary);
  std::optional<std::size_t> open;
  std::size_t at = from;
  while (at < raw.size()) {
    std::size_t end = raw.find('\n', at);
    const std::size_t next = end == std::string_view::npos ? raw.size() : end + 1;
    if (end == std::string_view::npos) end = raw.size();
    std::string_view line = raw.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(dash)) {
      std::string_view rest = line.substr(dash.size());
      const bool closing = rest.starts_with("--");
      if (closing) rest.remove_prefix(2);
      // Only blanks may follow the delimiter. With boundary "ab" the line "--abc" is content, so
      // an inner boundary that merely starts the same way doesn't cut the part short.
      if (rest.find_first_not_of(" \t") == std::string_view::npos) {
        if (open) {
          // The line break before the delimiter belongs to the delimiter.
          std::size_t stop = at;
          // Exactly one line break is removed: of a part ending in "x\r\n\r\n", "x\r\n" stays.
          // Taking more or less would change the signed bytes and fail a good signature. The
          // comparisons with `*open` keep an empty part from running backwards past its start.
          if (stop > *open && raw[stop - 1] == '\n') --stop;
          if (stop > *open && raw[stop - 1] == '\r') --stop;
          parts.push_back(raw.substr(*open, stop > *open ? stop - *open : 0));
        }
        if (closing) return parts;
        open = next;
      }
    }
    at = next;
  }
  return parts;  // a part still open at the end is dropped
}

// ---------------------------------------------------------------- transfer decoding

std::string quoted_printable(std::string_view in) {
  std::string out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '=') {
      out += in[i];
      continue;
    }
    // An equals sign at a line's end is a soft break, so it vanishes together with the LF or CRLF
    // after it.
    if (i + 1 < in.size() && in[i + 1] == '\n') {
      i += 1;
    } else if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') {
      i += 2;
    } else if (i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
      // "=3D" gives 3 * 16 + 13 = 61, the "=" character that armour uses for padding and its
      // checksum line.
      out += static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2]));
      i += 2;
    } else {
      // A malformed escape is kept as text: "=ZZ" comes out as "=ZZ".
      out += '=';
    }
  }
  return out;
}

std::optional<std::string> find_armor(std::string_view text, std::string_view kind) {
  const std::string begin = "-----BEGIN " + std::string(kind) + "-----";
  const std::string end = "-----END " + std::string(kind) + "-----";
  const auto b = text.find(begin);
  if (b == std::string_view::npos) return std::nullopt;
  // Searching from behind the begin marker passes over an end marker that stands earlier in the
  // text.
  const auto e = text.find(end, b + begin.size());
  if (e == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(b, e + end.size() - b)) + "\n";
}

// ---------------------------------------------------------------- the OpenPGP library

Trust trust_of(const SavedKey& row) { return row.source == "imported" ? Trust::Verified : Trust::Unconfirmed; }

// Only the first key of an armour counts. One that can't be read gives none, so it never becomes a
// candidate.
std::optional<PublicKey> first_public(std::string_view armored) {
  auto keys = read_publics(armored);
  if (!keys || keys->empty()) return std::nullopt;
  return std::move(keys->front());
}

// A context holding the candidates' public keys (and the own secret key when asked).
std::optional<rnp::Ffi> context_with(const std::vector<Verifier>& candidates, const SecretKey* own) {
  auto ffi = rnp::context();
  if (!ffi) return std::nullopt;
  // Load failures are ignored, so one bad key doesn't stop the others from being tried.
  for (const Verifier& v : candidates) (void)rnp::load(ffi->get(), v.key.packets, false);
  if (own != nullptr) (void)rnp::load(ffi->get(), own->packets.reveal(), true);
  return ffi;
}

// The fingerprints of the keys that made a good signature, as the library reports them.
std::vector<std::string> good_signers(rnp_op_verify_t op, std::size_t count) {
  // Every signature is judged by its own status, so a good one counts even beside others that
  // fail. The fingerprints are lower-cased here because first_verifier compares in lower case.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    rnp_op_verify_signature_t sig = nullptr;
    if (rnp_op_verify_get_signature_at(op, i, &sig) != RNP_SUCCESS) continue;
    if (rnp_op_verify_signature_get_status(sig) != RNP_SUCCESS) continue;
    rnp_key_handle_t raw = nullptr;
    if (rnp_op_verify_signature_get_key(sig, &raw) != RNP_SUCCESS || raw == nullptr) continue;
    rnp::Key key(raw);
    char* fpr = nullptr;
    if (rnp_key_get_fprint(key.get(), &fpr) == RNP_SUCCESS) out.push_back(ascii::lower(rnp::take(fpr)));
  }
  return out;
}

// The first candidate key, in list order, among those that made a good signature.
std::optional<VerifiedBy> first_verifier(const std::vector<Verifier>& candidates,
                                         const std::vector<std::string>& good) {
  // A good signature isn't enough by itself: its fingerprint must also be among the parts
  // signing_parts allows, so one made by an expired key or by a subkey without the sign flag
  // verifies nothing. When both the sender's saved key and the own key signed, the saved key is
  // named, as it comes first in the list.
  if (good.empty()) return std::nullopt;
  auto is_good = [&](const std::string& fpr) {
    return std::find(good.begin(), good.end(), ascii::lower(fpr)) != good.end();
  };
  for (const Verifier& v : candidates) {
    const SigningParts parts = signing_parts(v.key);
    if (parts.primary && is_good(*parts.primary)) return VerifiedBy{v.label, v.trust};
    for (const auto& sub : parts.subkeys)
      if (is_good(sub)) return VerifiedBy{v.label, v.trust};
  }
  return std::nullopt;
}

// The detached signature over the first part, checked against the candidates.
std::optional<VerifiedBy> check_detached(std::string_view signed_part, std::string_view signature, const Ring& ring,
                                         std::string_view sender) {
  // OpenPGP mail signatures are made over CRLF line ends, while stored mail may have bare line
  // feeds. "a\nb\r\n" becomes "a\r\nb\r\n"; a CR already there isn't doubled.
  std::string canonical;
  canonical.reserve(signed_part.size() + signed_part.size() / 40);
  for (std::size_t i = 0; i < signed_part.size(); ++i) {
    if (signed_part[i] == '\n' && (i == 0 || signed_part[i - 1] != '\r')) canonical += '\r';
    canonical += signed_part[i];
  }
  const auto candidates = ring.verifiers(sender);
  // Returning none doesn't hide the signature: the caller still reports the mail as signed, and
  // Ring::info picks the problem text.
  if (candidates.empty()) return std::nullopt;
  auto ffi = context_with(candidates, nullptr);
  if (!ffi) return std::nullopt;
  rnp::Input data = rnp::input(canonical), sig = rnp::input(signature);
  if (!data || !sig) return std::nullopt;
  rnp_op_verify_t raw = nullptr;
  if (rnp_op_verify_detached_create(&raw, ffi->get(), data.get(), sig.get()) != RNP_SUCCESS) return std::nullopt;
  // The overall result of the run below is dropped, since good_signers reads the status of each
  // signature instead.
  OpVerify op(raw);
  (void)rnp_op_verify_execute(op.get());
  std::size_t count = 0;
  if (rnp_op_verify_get_signature_count(op.get(), &count) != RNP_SUCCESS) return std::nullopt;
  return first_verifier(candidates, good_signers(op.get(), count));
}

bool begins_armored(std::string_view data) {
  // Leading blanks are skipped, so armour after empty lines is still recognised. Data of nothing
  // but blanks counts as binary.
  const auto at = data.find_first_not_of(" \t\r\n\f");
  return at != std::string_view::npos && data.substr(at).starts_with("-----BEGIN");
}

}  // namespace

// ---------------------------------------------------------------- Ring

struct Ring::State {
  RingSource source;
  // Guards the single filling of `own`. After call_once returns, `own` no longer changes, so
  // threads read it without a lock.
  std::once_flag once;
  std::optional<SecretKey> own;
};

// Even an empty Ring has a State, whose lookups are empty functions; that is why each lookup is
// tested before it is called.
Ring::Ring() : state_(std::make_shared<State>()) {}
Ring::Ring(RingSource source) : state_(std::make_shared<State>()) { state_->source = std::move(source); }

const SecretKey* Ring::own() const {
  // Threads arriving during the first lookup wait for it. A result of none is remembered too, so
  // an account without a key isn't asked again for every message.
  std::call_once(state_->once, [&] {
    if (state_->source.own_key) state_->own = state_->source.own_key();
  });
  // The pointer leads into the shared state, so it stays valid while any copy of this Ring lives.
  return state_->own ? &*state_->own : nullptr;
}

std::vector<Verifier> Ring::verifiers(std::string_view sender) const {
  std::vector<Verifier> out;
  if (!sender.empty() && state_->source.saved_key) {
    if (auto row = state_->source.saved_key(sender)) {
      if (auto key = first_public(row->armored)) {
        // The label is the sender's address, not a name taken from the key. The offered key is
        // looked up only within this branch, because Trust::Changed means something only against a
        // saved key that could be read.
        out.push_back(Verifier{std::string(sender), std::move(*key), trust_of(*row)});
        if (state_->source.offered_key)
          if (auto offered = state_->source.offered_key(sender))
            if (auto other = first_public(*offered))
              out.push_back(Verifier{std::string(sender), std::move(*other), Trust::Changed});
      }
    }
  }
  // The own key is a candidate for every sender, even an empty one, so mail the user signed can be
  // verified. Coming last, it never takes the place of the sender's keys.
  if (const SecretKey* key = own()) {
    if (auto half = public_half(*key)) {
      const auto emails = key_emails(*half);
      out.push_back(Verifier{emails.empty() ? std::string() : emails.front(), std::move(*half), Trust::Verified});
    }
  }
  return out;
}

PgpInfo Ring::info(bool encrypted, bool signed_, const std::optional<VerifiedBy>& verified_by,
                   std::string_view sender) const {
  PgpInfo out;
  out.encrypted = encrypted;
  out.signed_ = signed_;
  // Trust sets exactly one of the three flags below. A signature can therefore name a signer while
  // `verified` stays false, and one by a changed key still carries a problem text.
  if (verified_by) {
    out.signer = verified_by->label;
    out.verified = verified_by->trust == Trust::Verified;
    out.signer_unconfirmed = verified_by->trust == Trust::Unconfirmed;
    out.key_changed = verified_by->trust == Trust::Changed;
    if (out.key_changed) out.problem = std::string(kKeyChanged);
    return out;
  }
  if (!signed_) return out;
  // No candidate verified the signature. The text depends on whether there was a key to compare
  // with: "doesn't match" when one is saved for the sender, "don't have the key" otherwise.
  bool known = !sender.empty() && state_->source.saved_key && state_->source.saved_key(sender).has_value();
  // For mail in the user's own name the own key takes the place of a saved one, provided it lists
  // the sender's address.
  if (!known && !sender.empty())
    if (const SecretKey* key = own())
      if (auto half = public_half(*key)) {
        const auto emails = key_emails(*half);
        known = std::find(emails.begin(), emails.end(), sender) != emails.end();
      }
  out.problem = std::string(known ? kNoMatch : kNoSenderKey);
  return out;
}

// ---------------------------------------------------------------- reading

SigningParts signing_parts(const PublicKey& key) {
  auto view = view_of(key);
  // A key that can't be read has no signing parts, so it verifies nothing.
  if (!view) return {};
  return signing_parts(*view);
}

SigningParts signing_parts(const KeyView& key, std::int64_t now) {
  SigningParts out;
  // An invalid primary rules out its subkeys as well.
  if (!key_valid(key, now)) return out;
  constexpr std::uint8_t kLow = kCertify | kSign | kEncryptCommunications | kEncryptStorage;
  const auto& own = key.primary.signatures;
  const bool grants = std::any_of(own.begin(), own.end(), [](const Signature& s) { return s.flags && (*s.flags & kSign); });
  // A primary whose self-signatures state none of these four uses is allowed to sign. With only
  // kCertify set it is neither silent nor granted the sign flag, so it is left out; with no flags
  // at all it is accepted.
  const bool silent = std::none_of(own.begin(), own.end(), [&](const Signature& s) { return s.flags && (*s.flags & kLow); });
  if ((grants || silent) && can_sign(key.primary.algorithm)) out.primary = key.primary.fingerprint;
  for (const KeyPartView& sub : key.subkeys) {
    // Subkeys get no benefit of silence: the subkey must be valid now, and a binding signature
    // (type 0x18) must carry the sign flag.
    if (!can_sign(sub.algorithm) || !still_valid(sub.created, sub.signatures, now)) continue;
    if (std::any_of(sub.signatures.begin(), sub.signatures.end(),
                    [](const Signature& s) { return s.type == 0x18 && s.flags && (*s.flags & kSign); }))
      out.subkeys.push_back(sub.fingerprint);
  }
  return out;
}

std::string sender(std::string_view raw) {
  const ParsedHeaders headers = parse::parse_headers(parse::header_section(raw));
  // An empty sender makes Ring::verifiers skip the saved and offered keys. Lower case is what the
  // Ring's lookups expect.
  if (!headers.from) return {};
  return text::lower(headers.from->address);
}

Readable locked(std::string_view problem) {
  Readable out;
  out.locked = true;
  // Marks the mail as encrypted, so this fits only encrypted mail that couldn't be opened, not a
  // failed signature.
  out.info.encrypted = true;
  out.info.problem = std::string(problem);
  return out;
}

std::optional<std::string> armor_block(std::string_view part, std::string_view kind) {
  // Without a blank line there are no headers to trust for an encoding, and the part is only
  // searched as it stands.
  const auto start = body_start(part);
  const std::string encoding =
      start ? ascii::lower(header_value(part.substr(0, *start), "content-transfer-encoding").value_or("")) : "";
  // Quoted-printable leaves the markers readable but not the armour's "=" lines, so a part that
  // says it is quoted-printable is decoded before it is searched.
  if (encoding != "quoted-printable")
    if (auto found = find_armor(parse::valid_utf8(part), kind)) return found;
  if (!start) return std::nullopt;
  const std::string_view body = part.substr(*start);
  std::string decoded;
  if (encoding == "base64") {
    // Base64 bodies are wrapped into lines, so blanks and line breaks are taken out and the rest
    // is decoded as one run.
    std::string compact;
    for (char c : body)
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
    auto bytes = base64::decode(compact);
    if (!bytes) return std::nullopt;
    decoded = std::move(*bytes);
  } else if (encoding == "quoted-printable") {
    decoded = quoted_printable(body);
  } else {
    return std::nullopt;
  }
  return find_armor(parse::valid_utf8(decoded), kind);
}

std::variant<OpenedMessage, std::string> open_message(std::string_view data, const Ring& ring,
                                                      std::string_view sender) {
  const std::string damaged(kDamaged);
  if (begins_armored(data)) {
    const auto at = data.find("-----BEGIN");
    if (!data.substr(at).starts_with(kBeginMessage)) return damaged;  // a key block, or another armour
  }
  // The own secret key decrypts; the candidates only check signatures.
  const SecretKey* own = ring.own();
  const auto candidates = ring.verifiers(sender);
  auto ffi = context_with(candidates, own);
  if (!ffi) return damaged;
  rnp::Input input = rnp::input(data);
  if (!input) return damaged;
  rnp_output_t raw_output = nullptr;
  // The library stops writing past the cap, so a huge literal never lands in memory whole.
  if (rnp_output_to_memory(&raw_output, kMaxLiteralBytes + 1) != RNP_SUCCESS) return damaged;
  rnp::Output output(raw_output);
  rnp_op_verify_t raw_op = nullptr;
  if (rnp_op_verify_create(&raw_op, ffi->get(), input.get(), output.get()) != RNP_SUCCESS) return damaged;
  OpVerify op(raw_op);
  (void)rnp_op_verify_set_flags(op.get(), RNP_VERIFY_IGNORE_SIGS_ON_DECRYPT);
  const rnp_result_t rc = rnp_op_verify_execute(op.get());

  // These counts are read even after a failed run, because the right problem text depends on
  // whether the message was encrypted.
  std::size_t recipients = 0, passwords = 0, signatures = 0;
  (void)rnp_op_verify_get_recipient_count(op.get(), &recipients);
  (void)rnp_op_verify_get_symenc_count(op.get(), &passwords);
  (void)rnp_op_verify_get_signature_count(op.get(), &signatures);
  // Recipient and password session keys both mark encryption: 0 recipients and 1 password still
  // count as encrypted.
  const bool encrypted = recipients + passwords > 0;
  // Tested before the result code, since without an own key the failure would otherwise be
  // reported as mail meant for another key or as damage.
  if (encrypted && own == nullptr) return std::string(kNeedOwnKey);
  if (rc == RNP_ERROR_NO_SUITABLE_KEY) return std::string(encrypted ? kNotToYou : kDamaged);
  // A signed message whose signatures don't check is still read; the outcome says so.
  if (rc != RNP_SUCCESS && !(rc == RNP_ERROR_SIGNATURE_INVALID && signatures > 0)) return damaged;

  std::uint8_t* buf = nullptr;
  std::size_t len = 0;
  if (rnp_output_memory_get_buf(output.get(), &buf, &len, false) != RNP_SUCCESS) return damaged;
  // Exactly 52,428,800 bytes pass. The output holds one byte more, so a length of 52,428,801 shows
  // that the content went over the limit.
  if (len > kMaxLiteralBytes) return damaged;
  OpenedMessage out;
  // The `false` above leaves the buffer with the library, so the bytes are copied while `output`
  // still owns them.
  out.bytes.assign(reinterpret_cast<const char*>(buf), len);
  out.encrypted = encrypted;
  out.signed_ = signatures > 0;
  if (out.signed_) out.verified_by = first_verifier(candidates, good_signers(op.get(), signatures));
  return out;
}

namespace {

// The sender read only once a message turns out to be protected: plain mail never pays for it.
class LazySender {
 public:
  // Keeps only a view, so the raw message must outlive this object.
  explicit LazySender(std::string_view raw) : raw_(raw) {}
  // With a known sender the raw header is never parsed, even when that sender is empty.
  explicit LazySender(std::string known) : value_(std::move(known)) {}
  const std::string& get() {
    if (!value_) value_ = pgp::sender(raw_);
    return *value_;
  }

 private:
  std::string_view raw_;
  std::optional<std::string> value_;
};

// None means the mail isn't PGP/MIME and should be read as usual; a locked result means it is
// encrypted but couldn't be opened. The `nested` flag limits the unwrapping to one layer inside
// the encryption.
std::optional<Readable> open_mime_lazy(std::string_view raw, const Ring& ring, LazySender& who, bool nested) {
  const auto start = body_start(raw);
  const std::string_view head = start ? raw.substr(0, *start) : raw;
  const auto value = header_value(head, "content-type");
  if (!value) return std::nullopt;
  const ContentType type = content_type(*value);
  if (!ascii::iequals(type.type, "multipart") || type.subtype.empty()) return std::nullopt;
  const auto boundary = type.param("boundary");
  if (!boundary || !start) return std::nullopt;
  const std::string subtype = ascii::lower(type.subtype);
  const std::string protocol = ascii::lower(type.param("protocol").value_or(""));

  // The protocol must match too, so multipart/signed mail of another scheme, such as S/MIME, falls
  // through as ordinary mail.
  if (subtype == "signed" && protocol == "application/pgp-signature") {
    const auto parts = split_parts(raw, *start, *boundary);
    if (parts.empty()) return std::nullopt;
    std::optional<VerifiedBy> by;
    // A missing or unreadable signature part leaves `by` empty. The content is still shown,
    // reported as signed but not verified.
    if (parts.size() >= 2)
      if (auto sig = armor_block(parts[1], "PGP SIGNATURE")) by = check_detached(parts[0], *sig, ring, who.get());
    // Only the first part is handed on, so nothing outside the signed bytes is shown under its
    // signature.
    return Readable{false, std::string(parts[0]), ring.info(false, true, by, who.get())};
  }
  if (subtype == "encrypted" && protocol == "application/pgp-encrypted") {
    const auto parts = split_parts(raw, *start, *boundary);
    // The encrypted data sits in the second part; the first holds only control information and
    // isn't read.
    if (parts.size() < 2) return locked(kDamaged);
    const auto block = armor_block(parts[1], "PGP MESSAGE");
    if (!block) return locked(kDamaged);
    auto opened = open_message(*block, ring, who.get());
    if (auto* problem = std::get_if<std::string>(&opened)) return locked(*problem);
    auto& message = std::get<OpenedMessage>(opened);
    PgpInfo outer = ring.info(true, message.signed_, message.verified_by, who.get());
    if (!nested) {
      // Passes the outer sender down, so a From line inside the decrypted content can't choose
      // whose keys are tried.
      LazySender same(who.get());
      auto inner = open_mime_lazy(message.bytes, ring, same, true);
      if (inner && !inner->locked) {
        // The inner signature decides only when the outer one verified nobody. Otherwise the outer
        // outcome stands and just the inner content is taken.
        if (inner->info.signed_ && !message.verified_by) {
          // The inner reading saw a message that was only signed, so the encryption around it has
          // to be recorded here.
          inner->info.encrypted = true;
          inner->info.signed_ = true;
          return inner;
        }
        return Readable{false, std::move(inner->bytes), outer};
      }
    }
    // Reached when the content has no PGP/MIME layer of its own, or one that stayed locked; the
    // decrypted bytes are then returned as they are.
    return Readable{false, std::move(message.bytes), outer};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Readable> open_mime(std::string_view raw, const Ring& ring, std::string_view sender, bool nested) {
  LazySender who{std::string(sender)};
  return open_mime_lazy(raw, ring, who, nested);
}

Body open_inline(Body body, const Ring& ring, std::string_view sender) {
  // Only the plain text is searched, so a body with nothing but HTML comes back unchanged.
  if (!body.text) return body;
  const std::string& text = *body.text;
  const auto b = text.find(kBeginMessage);
  if (b == std::string::npos) return body;
  const auto e = text.find(kEndMessage, b + kBeginMessage.size());
  if (e == std::string::npos) return body;
  const std::size_t stop = e + kEndMessage.size();
  const std::string block = text.substr(b, stop - b) + "\n";
  auto opened = open_message(block, ring, sender);
  // On failure the text keeps its armoured block, and only the problem is added.
  if (auto* problem = std::get_if<std::string>(&opened)) {
    PgpInfo info;
    info.encrypted = true;
    info.problem = *problem;
    body.pgp = std::move(info);
    return body;
  }
  const auto& message = std::get<OpenedMessage>(opened);
  std::string inner = parse::valid_utf8(message.bytes);
  std::string lf;
  lf.reserve(inner.size());
  // CRLF becomes LF, while a lone CR stays: "a\r\nb\rc" turns into "a\nb\rc".
  for (std::size_t i = 0; i < inner.size(); ++i)
    if (!(inner[i] == '\r' && i + 1 < inner.size() && inner[i + 1] == '\n')) lf += inner[i];
  const std::string before(text::trim(std::string_view(text).substr(0, b)));
  const std::string after(text::trim(std::string_view(text).substr(stop)));
  PgpInfo info = ring.info(message.encrypted, message.signed_, message.verified_by, sender);
  // The HTML version still holds the unopened block, so it would contradict the opened text.
  body.html.reset();
  if (before.empty() && after.empty()) {
    body.text = std::move(lf);
    body.pgp = std::move(info);
    return body;
  }
  // A message both signed and encrypted is labelled "signed".
  const std::string label = message.signed_ ? "signed" : "encrypted";
  std::string outside = before;
  if (!after.empty()) outside += (outside.empty() ? "" : "\n\n") + after;
  std::string shown(lf);
  while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\t' || shown.back() == '\n' ||
                            shown.back() == '\r' || shown.back() == '\f' || shown.back() == '\v'))
    shown.pop_back();
  // The protected text moves to the front. "Hi", a signed block holding "X", then "Bye" shows "X",
  // the "Not signed" line, "Hi" and "Bye", with a blank line between each.
  shown += "\n\n----- Not " + label + ": added outside the " + label + " part -----\n\n" + outside;
  body.text = std::move(shown);
  info.partial = true;
  // Cleared even for a good signature, because it covers only part of the text now shown.
  info.verified = false;
  info.problem = std::string(message.signed_ ? kPartlySigned : kPartlyEncrypted);
  body.pgp = std::move(info);
  return body;
}

Body read_body(std::string_view raw, const Ring* ring) {
  // Stands in for a null ring. One instance can serve all threads, since it has no lookups and its
  // own key is settled once.
  static const Ring kEmpty;
  const Ring& keys = ring ? *ring : kEmpty;
  // Plain mail is by far the most common: only a PGP/MIME content type or the inline marker is
  // worth a look, so everything else costs one header scan and one search.
  LazySender who(raw);
  if (auto readable = open_mime_lazy(raw, keys, who, false)) {
    // A locked message yields a Body with only its PgpInfo, so the problem text is all there is to
    // show.
    if (readable->locked) {
      Body out;
      out.pgp = std::move(readable->info);
      return out;
    }
    Body out = parse::parse_body(readable->bytes);
    out.pgp = std::move(readable->info);
    return out;
  }
  Body body = parse::parse_body(raw);
  // The marker is searched in the parsed text, after transfer decoding, and the sender is read
  // only once it is found.
  if (!body.text || body.text->find(kBeginMessage) == std::string::npos) return body;
  return open_inline(std::move(body), keys, who.get());
}

std::string readable_raw(std::string_view raw, const Ring& ring) {
  LazySender who(raw);
  auto readable = open_mime_lazy(raw, ring, who, false);
  // Locked mail falls back to the raw bytes. A failed signature doesn't, so the caller gets the
  // signed content even when it is unverified.
  if (readable && !readable->locked) return std::move(readable->bytes);
  return std::string(raw);
}

}  // namespace velmio::pgp
