// Reading signed and encrypted mail, against messages a real GnuPG makes at test time from keys
// the test holds: the sender (alice), the account's own key (me), someone else (carol) and a
// stranger whose key nobody saved (mallory).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/base64.h"
#include "parse/parse.h"
#include "pgp/pgp.h"
#include "support/gpg_home.h"

namespace velmio::pgp {
namespace {

using testing::GpgHome;

constexpr const char* kAlice = "alice@example.com";
constexpr const char* kMe = "me@example.org";

// One GnuPG home holding every key, made once for the suite (key generation is the slow part).
struct Keys {
  GpgHome gpg;
  // alice and alice_new are different keys for the same address, as when a sender changes keys.
  // mallory's key signs mail that claims to come from someone else.
  std::string alice, alice_new, me, carol, mallory;
  std::optional<SecretKey> own;
  Keys() {
    alice = gpg.make("Alice <alice@example.com>", "future-default", "default");
    alice_new = gpg.make("Alice again <alice@example.com>", "future-default", "default");
    me = gpg.make("Me <me@example.org>", "future-default", "default");
    carol = gpg.make("Carol <carol@example.net>", "future-default", "default");
    mallory = gpg.make("Mallory <mallory@example.net>", "future-default", "default");
    // A constructor can't return a failure: if the read fails, own stays empty and the rings
    // answer as if there were no own key, which makes the tests that decrypt fail.
    auto key = read_secret(gpg.secret_armor(me), std::nullopt);
    if (key) own = std::move(*key);
  }
};

Keys& keys() {
  // A function-local object, so its home (and the agent gpg started there) goes at exit.
  static Keys k;
  return k;
}

// A ring over a map of saved keys (address -> armour, source) and offers, with the own key or not;
// counts how often the own key is read.
struct TestRing {
  std::map<std::string, SavedKey> saved;
  std::map<std::string, std::string> offered;
  bool with_own = true;
  // Shared with the callback, not copied into it: the ring holds its own pointer and the test
  // reads the count through its TestRing. An int captured by value would leave the test's counter
  // at zero.
  std::shared_ptr<int> own_reads = std::make_shared<int>(0);
  // The callbacks hold copies of the maps and the flag and no pointer to this object, so a ring
  // can outlive its TestRing. Changes made to the TestRing's maps or flag after this call don't
  // reach the ring.
  Ring ring() const {
    RingSource source;
    auto reads = own_reads;
    const bool own = with_own;
    source.own_key = [reads, own]() -> std::optional<SecretKey> {
      ++*reads;
      if (!own || !keys().own) return std::nullopt;
      // A new SecretKey is built from the packet bytes on each call, which leaves keys().own in
      // place for the other rings.
      return SecretKey{SecretText(std::string(keys().own->packets.reveal()))};
    };
    auto s = saved;
    source.saved_key = [s](std::string_view a) -> std::optional<SavedKey> {
      auto it = s.find(std::string(a));
      if (it == s.end()) return std::nullopt;
      return it->second;
    };
    auto o = offered;
    source.offered_key = [o](std::string_view a) -> std::optional<std::string> {
      auto it = o.find(std::string(a));
      if (it == o.end()) return std::nullopt;
      return it->second;
    };
    return Ring(std::move(source));
  }
};

// Content-Type comes last, followed by the empty line, so a body can be appended directly, and a
// cut at "Content-Type:" leaves a bare MIME entity.
std::string headers(const std::string& from, const std::string& type) {
  return "From: " + from + "\r\nTo: me@example.org\r\nSubject: Hi\r\nMIME-Version: 1.0\r\nContent-Type: " + type +
         "\r\n\r\n";
}

// A multipart/signed message whose first part is `part`, signed (detached) by `signer` over the
// canonical CR LF form of the part.
std::string signed_mime(const std::string& from, const std::string& signer, const std::string& part,
                        const std::string& eol = "\r\n") {
  // A CR is added only before an LF that lacks one: "a\nb" becomes "a\r\nb", while "a\r\nb" stays
  // as it is. A doubled CR would change the signed bytes, and the signature would no longer fit
  // the part.
  std::string canonical;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '\n' && (i == 0 || part[i - 1] != '\r')) canonical += '\r';
    canonical += part[i];
  }
  const std::string sig = keys().gpg.ok({"--armor", "--local-user", signer, "--detach-sign"}, canonical);
  // The mail carries the part as given, not the canonical form, so with LF line ends the reader
  // has to convert before it verifies. The eol between the part and "--b1" belongs to the
  // delimiter: with kPart, the signed text ends in the CR LF after "noon.", and the second CR LF
  // is not covered.
  std::string out = "From: " + from + eol + "Subject: Hi" + eol + "MIME-Version: 1.0" + eol +
                    "Content-Type: multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"; "
                    "boundary=\"b1\"" + eol + eol + "--b1" + eol + part + eol + "--b1" + eol +
                    "Content-Type: application/pgp-signature; name=\"signature.asc\"" + eol + eol + sig + eol +
                    "--b1--" + eol;
  return out;
}

std::string encrypted_mime(const std::string& from, const std::string& armored) {
  return headers(from, "multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=\"e1\"") +
         "--e1\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n--e1\r\n"
         "Content-Type: application/octet-stream; name=\"encrypted.asc\"\r\n\r\n" + armored + "\r\n--e1--\r\n";
}

std::string encrypt(const std::vector<std::string>& to, const std::string& data, const std::string& signer = "") {
  std::vector<std::string> args{"--armor", "--trust-model", "always"};
  for (const auto& r : to) args.insert(args.end(), {"--recipient", r});
  // Signing happens in the same run, so the signature lies inside the encryption. An empty signer
  // leaves the message unsigned.
  if (!signer.empty()) args.insert(args.end(), {"--local-user", signer, "--sign"});
  args.push_back("--encrypt");
  return keys().gpg.ok(args, data);
}

const std::string kPart = "Content-Type: text/plain; charset=utf-8\r\n\r\nMeet at noon.\r\n";
// What the plain parser makes of kPart. Comparing with it checks that a protected part reads the
// same as an unprotected one, whatever line ends the parser settles on.
std::optional<std::string> kPartText() { return parse::parse_body(kPart).text; }

// The tests compare the whole PgpInfo, so a flag left at its default here is expected to be false,
// not ignored.
PgpInfo info(bool encrypted, bool signed_, bool verified, std::optional<std::string> signer,
             std::optional<std::string_view> problem, bool unconfirmed = false, bool changed = false,
             bool partial = false) {
  PgpInfo out;
  out.encrypted = encrypted;
  out.signed_ = signed_;
  out.verified = verified;
  out.signer = std::move(signer);
  if (problem) out.problem = std::string(*problem);
  out.signer_unconfirmed = unconfirmed;
  out.key_changed = changed;
  out.partial = partial;
  return out;
}

TEST(ReadBody, SignaturesAndKeysGiveTheWholeOutcome) {
  Keys& k = keys();
  const std::string alice_pub = k.gpg.public_armor(k.alice);
  const std::string alice_new_pub = k.gpg.public_armor(k.alice_new);
  const std::string by_alice = signed_mime(kAlice, k.alice, kPart);
  const std::string by_alice_new = signed_mime(kAlice, k.alice_new, kPart);
  const std::string by_mallory = signed_mime(kAlice, k.mallory, kPart);
  struct Case {
    const char* name;
    std::string raw;
    std::map<std::string, SavedKey> saved;
    std::map<std::string, std::string> offered;
    bool own;
    PgpInfo want;
  };
  // A good signature counts for more or less depending on where its key came from: "imported"
  // verifies, "autocrypt" names the signer but stays unconfirmed, and a key that is merely offered
  // while another is saved gives kKeyChanged. If no known key fits, the problem is kNoMatch when
  // the sender has a saved key or is the own address, and kNoSenderKey when there is nothing to
  // compare with. A multipart/signed body without a signature part still counts as signed, but not
  // as verified.
  const std::vector<Case> cases = {
      {"imported key", by_alice, {{kAlice, {alice_pub, "imported"}}}, {}, true,
       info(false, true, true, kAlice, std::nullopt)},
      {"learned key", by_alice, {{kAlice, {alice_pub, "autocrypt"}}}, {}, true,
       info(false, true, false, kAlice, std::nullopt, true)},
      {"only the offered key", by_alice_new, {{kAlice, {alice_pub, "autocrypt"}}}, {{kAlice, alice_new_pub}}, true,
       info(false, true, false, kAlice, kKeyChanged, false, true)},
      {"unknown key, sender has a saved key", by_mallory, {{kAlice, {alice_pub, "imported"}}}, {}, true,
       info(false, true, false, std::nullopt, kNoMatch)},
      {"unknown key, no saved key", by_mallory, {}, {}, true, info(false, true, false, std::nullopt, kNoSenderKey)},
      {"own address, another key", signed_mime(kMe, k.mallory, kPart), {}, {}, true,
       info(false, true, false, std::nullopt, kNoMatch)},
      {"own key on own address", signed_mime(kMe, k.me, kPart), {}, {}, true, info(false, true, true, kMe, std::nullopt)},
      {"encrypted to someone else", encrypted_mime(kAlice, encrypt({k.carol}, kPart)), {}, {}, true,
       info(true, false, false, std::nullopt, kNotToYou)},
      {"no own key", encrypted_mime(kAlice, encrypt({k.me}, kPart)), {}, {}, false,
       info(true, false, false, std::nullopt, kNeedOwnKey)},
      {"one-part multipart/signed",
       headers(kAlice, "multipart/signed; protocol=\"application/pgp-signature\"; boundary=b1") + "--b1\r\n" + kPart +
           "\r\n--b1--\r\n",
       {}, {}, true, info(false, true, false, std::nullopt, kNoSenderKey)},
  };
  for (const Case& c : cases) {
    TestRing t{c.saved, c.offered, c.own};
    const Ring ring = t.ring();
    const Body body = read_body(c.raw, &ring);
    ASSERT_TRUE(body.pgp) << c.name;
    EXPECT_EQ(*body.pgp, c.want) << c.name << ": problem " << body.pgp->problem.value_or("-");
    // A signature that can't be verified doesn't hide the text: the rows that aren't encrypted
    // still show the part. The two encrypted rows can't be opened, so they have no text.
    if (!c.want.encrypted) {
      EXPECT_EQ(body.text, kPartText()) << c.name;
      EXPECT_TRUE(body.attachments.empty()) << c.name << ": the signature part is never an attachment";
    } else {
      EXPECT_FALSE(body.text) << c.name;
    }
  }
}

TEST(ReadBody, SignedPartsAreReadAsTheyStand) {
  Keys& k = keys();
  TestRing t{{{kAlice, {k.gpg.public_armor(k.alice), "imported"}}}, {}, true};
  const Ring ring = t.ring();
  const PgpInfo good = info(false, true, true, kAlice, std::nullopt);
  // Bare LF line ends: the signature was made over the CR LF form.
  std::string lf_part = "Content-Type: text/plain\n\nMeet at noon.\n";
  EXPECT_EQ(read_body(signed_mime(kAlice, k.alice, lf_part, "\n"), &ring).pgp, good);

  // Capitals in type, subtype and protocol; a delimiter with trailing spaces and tabs counts.
  std::string caps = signed_mime(kAlice, k.alice, kPart);
  caps.replace(caps.find("multipart/signed"), 16, "Multipart/Signed");
  // The closing quote in the search picks the protocol parameter, as the signature part's own
  // header goes on with a semicolon. The 25 characters replaced leave that quote in place.
  caps.replace(caps.find("application/pgp-signature\""), 25, "Application/PGP-Signature");
  const std::string spaced = "--b1 \t\r\n";
  // Searching with the next header included finds the second delimiter, not the first. The 6
  // characters replaced are "--b1" and its CR LF.
  caps.replace(caps.find("--b1\r\nContent-Type: application/pgp-signature"), 6, spaced);
  EXPECT_EQ(read_body(caps, &ring).pgp, good);

  // A delimiter line with other text is content: the signature part then never starts.
  std::string other = signed_mime(kAlice, k.alice, kPart);
  other.replace(other.find("--b1\r\nContent-Type: application/pgp-signature"), 6, "--b1 x\r\n");
  // The first part now runs on to "--b1--" and takes the signature in as content. With no
  // signature to check and a saved key for alice, the answer is kNoMatch; the one-part row above,
  // without a saved key, gives kNoSenderKey.
  EXPECT_EQ(read_body(other, &ring).pgp, info(false, true, false, std::nullopt, kNoMatch));

  // The signature armour inside a base64 and a quoted-printable part is found.
  for (const std::string_view encoding : {std::string_view("base64"), std::string_view("quoted-printable")}) {
    std::string canonical = kPart;
    const std::string sig = k.gpg.ok({"--armor", "--local-user", k.alice, "--detach-sign"}, canonical);
    std::string body = encoding == "base64" ? base64::encode(sig) : sig;
    if (encoding == "quoted-printable") {
      std::string qp;
      // Armour is ASCII in short lines, so "=" is the one character that needs escaping here:
      // "=AbCd" becomes "=3DAbCd".
      for (char c : body) qp += c == '=' ? std::string("=3D") : std::string(1, c);
      body = qp;
    }
    const std::string raw =
        headers(kAlice, "multipart/signed; protocol=\"application/pgp-signature\"; boundary=b1") + "--b1\r\n" + kPart +
        "\r\n--b1\r\nContent-Type: application/pgp-signature\r\nContent-Transfer-Encoding: " + std::string(encoding) +
        "\r\n\r\n" +
        body + "\r\n--b1--\r\n";
    EXPECT_EQ(read_body(raw, &ring).pgp, good) << encoding;
  }
}

TEST(ReadBody, EncryptionNestsOnce) {
  Keys& k = keys();
  TestRing t{{{kAlice, {k.gpg.public_armor(k.alice), "imported"}}}, {}, true};
  const Ring ring = t.ring();
  const std::string inner_signed = signed_mime(kAlice, k.alice, kPart);
  // Drops From, Subject and MIME-Version, because what gets encrypted is a MIME entity that starts
  // with its own Content-Type, not a whole mail.
  const std::string inner_mime = inner_signed.substr(inner_signed.find("Content-Type:"));

  // Sign-then-encrypt: the inner first part shows, with both flags and the inner verification.
  const Body both = read_body(encrypted_mime(kAlice, encrypt({k.me}, inner_mime)), &ring);
  EXPECT_EQ(both.pgp, info(true, true, true, kAlice, std::nullopt));
  EXPECT_EQ(both.text, kPartText());

  // A verified signature on the encryption layer wins; the content is still the inner part.
  const std::string by_mallory = signed_mime(kAlice, k.mallory, kPart);
  // The two layers disagree here: mallory signed the inner part, alice the encrypted message. The
  // outcome expected is that of the outer signature, and the inner one that fits no saved key
  // doesn't replace it.
  const Body outer = read_body(
      encrypted_mime(kAlice, encrypt({k.me}, by_mallory.substr(by_mallory.find("Content-Type:")), k.alice)), &ring);
  EXPECT_EQ(outer.pgp, info(true, true, true, kAlice, std::nullopt));
  EXPECT_EQ(outer.text, kPartText());

  // Encrypted inside encrypted: the inner layer is opened, with the outer outcome; a third layer
  // is left as the second one's decrypted MIME.
  auto wrap = [&](const std::string& mime) {
    const std::string whole = encrypted_mime(kAlice, encrypt({k.me}, mime));
    return whole.substr(whole.find("Content-Type:"));
  };
  // wrap cuts off the mail headers at each level, so its result is a bare entity; the From line in
  // front gives the outermost one a sender again.
  const std::string two = "From: alice@example.com\r\n" + wrap(wrap(kPart));
  EXPECT_EQ(read_body(two, &ring).text, kPartText());
  const Body three = read_body("From: alice@example.com\r\n" + wrap(wrap(wrap(kPart))), &ring);
  // Stopping at the third layer isn't reported as a problem: the outer layer did open, so the
  // problem stays empty.
  EXPECT_EQ(three.pgp, info(true, false, false, std::nullopt, std::nullopt));
  EXPECT_EQ(three.text.value_or("").find("Meet at noon"), std::string::npos);
  EXPECT_EQ(three.attachments.size(), 2u);  // the third layer, still encrypted: its two parts

  // readable_raw hands the opened MIME on (attachments are saved from it).
  EXPECT_EQ(readable_raw(encrypted_mime(kAlice, encrypt({k.me}, kPart)), ring), kPart);
  const std::string locked = encrypted_mime(kAlice, encrypt({k.carol}, kPart));
  EXPECT_EQ(readable_raw(locked, ring), locked);
}

TEST(ReadBody, InlineBlocks) {
  Keys& k = keys();
  TestRing t{{{kAlice, {k.gpg.public_armor(k.alice), "imported"}}}, {}, true};
  const Ring ring = t.ring();
  const std::string plain = headers(kAlice, "text/plain; charset=utf-8");
  const std::string block = encrypt({k.me}, "Line one\r\nLine two\r\n");

  const Body whole = read_body(plain + block, &ring);
  EXPECT_EQ(whole.text, "Line one\nLine two\n");
  EXPECT_FALSE(whole.html);
  EXPECT_EQ(whole.pgp, info(true, false, false, std::nullopt, std::nullopt));

  const Body greeted = read_body(plain + "Hello Bob,\r\n\r\n" + block, &ring);
  // The decrypted text comes first, although the greeting stood before the block, and the marker
  // line separates the two. CR LF has become LF, and the empty lines after the greeting are gone.
  EXPECT_EQ(greeted.text,
            "Line one\nLine two\n\n----- Not encrypted: added outside the encrypted part -----\n\nHello Bob,");
  EXPECT_EQ(greeted.pgp, info(true, false, false, std::nullopt, kPartlyEncrypted, false, false, true));

  const std::string signed_block = encrypt({k.me}, "Signed words\n", k.alice);
  const Body signed_around = read_body(plain + signed_block + "\r\nP.S. added\r\n", &ring);
  // verified stays false although alice signed the block and her key is imported: the line after
  // the block isn't covered, so her signature can't stand for the whole body. She is still named
  // as the signer.
  EXPECT_EQ(signed_around.pgp, info(true, true, false, kAlice, kPartlySigned, false, false, true));

  const std::string no_end = plain + "-----BEGIN PGP MESSAGE-----\r\n\r\nhQEMA\r\n";
  // Without an END line this is no block, and the result is exactly what the plain parser gives.
  // The clear-signed text below is left to the plain parser in the same way.
  EXPECT_EQ(read_body(no_end, &ring), parse::parse_body(no_end));

  const std::string clear = plain + k.gpg.ok({"--local-user", k.alice, "--clearsign"}, "Clear words\n");
  EXPECT_EQ(read_body(clear, &ring), parse::parse_body(clear));

  const Body other = read_body(plain + encrypt({k.carol}, "x"), &ring);
  EXPECT_EQ(other.pgp, info(true, false, false, std::nullopt, kNotToYou));
}

TEST(OpenMessage, BinaryCompressedAndTheSizeLimit) {
  Keys& k = keys();
  TestRing t{{{kAlice, {k.gpg.public_armor(k.alice), "imported"}}}, {}, true};
  const Ring ring = t.ring();
  // A compressed, binary signed message.
  const std::string binary = k.gpg.ok({"--compress-algo", "zlib", "--local-user", k.alice, "--sign"}, "Packed\n");
  auto opened = open_message(binary, ring, kAlice);
  // The result is either the opened message or a string naming the problem. The alternative is
  // checked first because std::get throws when the other one is held.
  ASSERT_TRUE(std::holds_alternative<OpenedMessage>(opened));
  EXPECT_EQ(std::get<OpenedMessage>(opened).bytes, "Packed\n");
  EXPECT_EQ(std::get<OpenedMessage>(opened).verified_by, (VerifiedBy{kAlice, Trust::Verified}));
  EXPECT_FALSE(std::get<OpenedMessage>(opened).encrypted);

  // A key block is no message.
  auto key_block = open_message(k.gpg.public_armor(k.carol), ring, kAlice);
  ASSERT_TRUE(std::holds_alternative<std::string>(key_block));
  EXPECT_EQ(std::get<std::string>(key_block), kDamaged);

  // The limit is inclusive: exactly kMaxLiteralBytes opens, one byte more gives kDamaged. A run of
  // one letter packs very small, so it is the unpacked size that counts, not the size of the
  // message.
  for (std::size_t size : {kMaxLiteralBytes, kMaxLiteralBytes + 1}) {
    const std::string message =
        k.gpg.ok({"--compress-algo", "zlib", "--trust-model", "always", "--recipient", k.me, "--encrypt"},
                 std::string(size, 'a'));
    auto got = open_message(message, ring, kAlice);
    if (size == kMaxLiteralBytes) {
      ASSERT_TRUE(std::holds_alternative<OpenedMessage>(got));
      EXPECT_EQ(std::get<OpenedMessage>(got).bytes.size(), size);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(got));
      EXPECT_EQ(std::get<std::string>(got), kDamaged);
    }
  }
}

TEST(ReadBody, PlainMailNeverReadsTheOwnKey) {
  TestRing t;
  const Ring ring = t.ring();
  // The armour words stand in the middle of a line, where they are just text, so this mail has to
  // come out as the plain parser reads it.
  const std::string plain = headers(kAlice, "text/plain") + "Just text, about -----BEGIN PGP SIGNATURE----- maybe.\r\n";
  const std::string html = headers(kAlice, "multipart/alternative; boundary=a") +
                           "--a\r\nContent-Type: text/plain\r\n\r\nx\r\n--a\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--a--\r\n";
  for (const auto& raw : {plain, html}) EXPECT_EQ(read_body(raw, &ring), parse::parse_body(raw));
  EXPECT_EQ(*t.own_reads, 0);
  // The first protected body reads it, once for the ring's life.
  const std::string encrypted = encrypted_mime(kAlice, encrypt({keys().me}, kPart));
  (void)read_body(encrypted, &ring);
  (void)read_body(encrypted, &ring);
  // The callback made in TestRing::ring keeps nothing and adds one per call, so a count of 1 after
  // two encrypted mails means that the Ring held on to the first answer.
  EXPECT_EQ(*t.own_reads, 1);
}

}  // namespace
}  // namespace velmio::pgp
