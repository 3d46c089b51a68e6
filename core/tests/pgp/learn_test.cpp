// Learning correspondents' keys from Autocrypt headers: which headers offer a key (pure), and
// what the store steps make of an offer. Keys come from a real GnuPG.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "classify/signals.h"
#include "pgp/pgp.h"
#include "store/pgp_keys.h"
#include "support/gpg_home.h"
#include "support/store_fixture.h"

namespace velmio::pgp {
namespace {

using testing::GpgHome;

constexpr std::int64_t kNow = 1'800'000'000;

struct LearnKeys {
  GpgHome gpg;
  std::string bob, bob_new, sign_only, other_name;
  LearnKeys() {
    bob = gpg.make("Bob <bob@mail.example.com>", "future-default", "default");
    bob_new = gpg.make("Bob again <bob@mail.example.com>", "future-default", "default");
    sign_only = gpg.make("Signer <bob@mail.example.com>", "ed25519", "sign");
    other_name = gpg.make("Someone <someone@example.com>", "future-default", "default");
  }
  std::string keydata(const std::string& fpr) const { return base64::encode(gpg.public_binary(fpr)); }
};

LearnKeys& keys() {
  // A function-local object, so its home (and the agent gpg started there) goes at exit.
  static LearnKeys k;
  return k;
}

const std::string kPass = "Authentication-Results: mx.example.net; dmarc=pass header.from=mail.example.com\r\n";

std::string message(const std::string& auth, const std::string& autocrypt,
                    const std::string& date = "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\n",
                    const std::string& from = "Bob <Bob@Mail.Example.com>") {
  return auth + "From: " + from + "\r\nTo: me@example.org\r\n" + date + "Subject: hi\r\n" + autocrypt + "\r\n";
}

std::string autocrypt(const std::string& attrs) { return "Autocrypt: " + attrs + "\r\n"; }

std::string folded(const std::string& keydata) {
  std::string out = "Autocrypt: addr=bob@mail.example.com; prefer-encrypt=MUTUAL; keydata=";
  for (std::size_t i = 0; i < keydata.size(); i += 60) out += "\r\n " + keydata.substr(i, 60);
  return out + "\r\n";
}

TEST(OfferedKey, WhichHeadersOfferAKey) {
  LearnKeys& k = keys();
  const std::string kd = k.keydata(k.bob);
  const std::string good = autocrypt("addr=bob@mail.example.com; keydata=" + kd);
  const LearnContext dovecot{"imap.example.net", kNow};
  struct Case {
    const char* name;
    std::string raw;
    bool learns;
  };
  const std::vector<Case> cases = {
      {"a plain good header", message(kPass, good), true},
      {"two headers", message(kPass, good + good), false},
      {"folded", message(kPass, folded(kd)), true},
      {"_x ignored", message(kPass, autocrypt("addr=bob@mail.example.com; _x=1; keydata=" + kd)), true},
      {"unknown attribute", message(kPass, autocrypt("addr=bob@mail.example.com; colour=red; keydata=" + kd)), false},
      {"addr missing", message(kPass, autocrypt("keydata=" + kd)), false},
      {"addr not the sender", message(kPass, autocrypt("addr=eve@mail.example.com; keydata=" + kd)), false},
      {"keydata missing", message(kPass, autocrypt("addr=bob@mail.example.com")), false},
      {"key not naming addr", message(kPass, autocrypt("addr=bob@mail.example.com; keydata=" + k.keydata(k.other_name))),
       false},
      {"key unable to encrypt",
       message(kPass, autocrypt("addr=bob@mail.example.com; keydata=" + k.keydata(k.sign_only))), false},
      {"no Authentication-Results", message("", good), false},
      {"dmarc fail with dkim pass",
       message("Authentication-Results: mx.example.net; dkim=pass header.d=mail.example.com; dmarc=fail\r\n", good),
       false},
      {"dkim pass of the parent domain",
       message("Authentication-Results: mx.example.net; dkim=pass header.d=example.com\r\n", good), true},
      {"dkim pass of a bare top-level label",
       message("Authentication-Results: mx.example.net; dkim=pass header.d=com\r\n", good), false},
      {"header.i @domain with a trailing ')'",
       message("Authentication-Results: mx.example.net; dkim=pass (good sig, header.i=@mail.example.com)\r\n", good),
       true},
      {"header.d with a trailing ','",
       message("Authentication-Results: mx.example.net; dkim=pass header.d=mail.example.com, x=y\r\n", good), true},
      {"only the first header counts",
       message("Authentication-Results: mx.example.net; dmarc=none\r\n" + kPass, good), false},
      {"provider spam", message(kPass + "X-Spam: Yes\r\n", good), false},
      {"provider spam by SCL", message(kPass + "X-MS-Exchange-Organization-SCL: 6\r\n", good), false},
  };
  for (const Case& c : cases) EXPECT_EQ(offered_key(c.raw, dovecot).has_value(), c.learns) << c.name;

  const auto mutual = offered_key(message(kPass, folded(kd)), dovecot);
  ASSERT_TRUE(mutual);
  EXPECT_TRUE(mutual->prefer_encrypt);
  EXPECT_EQ(mutual->sender, "bob@mail.example.com");
  EXPECT_EQ(mutual->fingerprint, k.bob);
  EXPECT_EQ(mutual->seen_at, 1'797'328'800);  // the Date
  EXPECT_FALSE(offered_key(message(kPass, good), dovecot)->prefer_encrypt);
  // A Date in the future is now.
  EXPECT_EQ(offered_key(message(kPass, good, "Date: Tue, 15 Dec 2099 10:00:00 +0000\r\n"), dovecot)->seen_at, kNow);
}

TEST(OfferedKey, OnGoogleOnlyGooglesOwnHeaderCounts) {
  const std::string good = autocrypt("addr=bob@mail.example.com; keydata=" + keys().keydata(keys().bob));
  const LearnContext google{"imap.gmail.com", kNow};
  const LearnContext dovecot{"imap.example.net", kNow};
  const std::string by_google = "Authentication-Results: mx.google.com; dmarc=pass header.from=mail.example.com\r\n";
  const std::string forged = "Authentication-Results: (forged) relay.example.org; dmarc=pass\r\n";
  EXPECT_TRUE(offered_key(message(by_google, good), google));
  EXPECT_FALSE(offered_key(message(forged, good), google));
  EXPECT_TRUE(offered_key(message(forged, good), dovecot));  // other servers keep the first-header rule
}

// Armour without its checksum line, as newer tools write it: the base64 lines only.
std::string without_checksum(const std::string& armour) {
  std::string out;
  std::size_t at = 0;
  while (at < armour.size()) {
    std::size_t end = armour.find('\n', at);
    end = end == std::string::npos ? armour.size() : end + 1;
    const std::string line = armour.substr(at, end - at);
    at = end;
    std::string bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.pop_back();
    if (bare.size() == 5 && bare.front() == '=') continue;
    out += line;
  }
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Keys whose packets are a multiple of three bytes long end their base64 without padding; the
// library's armour reader then needs the END line to end in a line break. Ed25519 signatures vary
// in length, so keys are made until every remainder is there.
TEST(OfferedKey, EveryPacketLengthArmourAndFolding) {
  GpgHome gpg;
  std::vector<std::string> made;
  int per_remainder[3] = {0, 0, 0};
  for (int i = 0; made.size() < 24 && (per_remainder[0] < 2 || per_remainder[1] < 2 || per_remainder[2] < 2); ++i) {
    const std::string fpr =
        gpg.make("Bob " + std::string(static_cast<std::size_t>(i), 'b') + " <bob@mail.example.com>", "future-default",
                 "default");
    ++per_remainder[gpg.public_binary(fpr).size() % 3];
    made.push_back(fpr);
  }
  for (int r = 0; r < 3; ++r) ASSERT_GE(per_remainder[r], 1) << "no key with remainder " << r;

  const LearnContext ctx{"imap.example.net", kNow};
  for (const std::string& fpr : made) {
    const std::string binary = gpg.public_binary(fpr);
    const std::string kd = base64::encode(binary);
    const std::string why = fpr + " of " + std::to_string(binary.size()) + " bytes";
    std::string tabbed = "Autocrypt: addr=bob@mail.example.com; keydata=";
    for (std::size_t i = 0; i < kd.size(); i += 76) tabbed += "\r\n\t" + kd.substr(i, 76);
    std::string spaced = "addr=bob@mail.example.com; keydata=";
    for (std::size_t i = 0; i < kd.size(); i += 4) spaced += kd.substr(i, 4) + " ";
    for (const auto& [shape, header] : std::vector<std::pair<std::string, std::string>>{
             {"one line", autocrypt("addr=bob@mail.example.com; keydata=" + kd)},
             {"folded CR LF space", folded(kd)},
             {"folded tab", tabbed + "\r\n"},
             {"spaces inside", autocrypt(spaced)},
             {"LF line ends", "Autocrypt: addr=bob@mail.example.com; keydata=\n " + kd + "\n"}}) {
      auto offered = offered_key(message(kPass, header), ctx);
      ASSERT_TRUE(offered) << shape << ", " << why;
      EXPECT_EQ(offered->fingerprint, fpr) << shape << ", " << why;
    }

    const std::string armour = gpg.public_armor(fpr);
    for (const auto& [shape, text] : std::vector<std::pair<std::string, std::string>>{
             {"with checksum", armour},
             {"with checksum, no last line end", trimmed(armour)},
             {"no checksum", without_checksum(armour)},
             {"no checksum, no last line end", trimmed(without_checksum(armour))},
             {"no checksum, CR LF", crlf(without_checksum(armour))},
             {"no checksum, CR LF, no last line end", trimmed(crlf(without_checksum(armour)))}}) {
      auto keys = read_publics(text);
      ASSERT_TRUE(keys) << shape << ", " << why;
      ASSERT_EQ(keys->size(), 1u) << shape << ", " << why;
      EXPECT_EQ(fingerprint(keys->front()), fpr) << shape << ", " << why;
    }
    auto secret = read_secret(trimmed(without_checksum(gpg.secret_armor(fpr))), std::nullopt);
    ASSERT_TRUE(secret) << "secret without checksum, " << why << ": " << secret.error().message();
  }
  // Binary packets are read as they are; text handed to them is not a key.
  EXPECT_EQ(read_public_packets(gpg.public_binary(made.front())).size(), 1u);
  EXPECT_TRUE(read_public_packets(gpg.public_armor(made.front())).empty());
  EXPECT_TRUE(read_public_packets("").empty());
}

TEST(ProviderSpam, EachFieldInItsOrder) {
  struct Case {
    const char* header;
    bool spam;
  };
  for (const Case& c : std::vector<Case>{{"X-Spam-Flag: YES", true},
                                         {"X-Spam-Flag: yes, score=9", true},
                                         {"X-Spam-Status: Yes, score=7", true},
                                         {"X-Spam: yes", true},
                                         {"X-Spam: no", false},
                                         {"X-MS-Exchange-Organization-SCL: 5", true},
                                         {"X-MS-Exchange-Organization-SCL: 9", true},
                                         {"X-MS-Exchange-Organization-SCL: 4", false},
                                         {"X-MS-Exchange-Organization-SCL: -1", false},
                                         {"Subject: yes", false}})
    EXPECT_EQ(spam::provider_marked_spam(std::string("From: a@b.c\r\n") + c.header + "\r\n\r\n"), c.spam) << c.header;
  EXPECT_TRUE(spam::is_within("mx.google.com", "mx.google.com"));
  EXPECT_TRUE(spam::is_within("a.mx.google.com", "mx.google.com"));
  EXPECT_FALSE(spam::is_within("evilmx.google.com", "mx.google.com"));
}

TEST(Learn, KeysAndDates) {
  LearnKeys& k = keys();
  const Store store = testing::open_store();
  (void)testing::add_account(store, "me@example.org");
  const LearnContext ctx{"imap.example.net", kNow};
  auto offer = [&](const std::string& fpr, const std::string& date) {
    auto o = offered_key(message(kPass, autocrypt("addr=bob@mail.example.com; keydata=" + k.keydata(fpr)),
                                 "Date: " + date + "\r\n"),
                         ctx);
    EXPECT_TRUE(o);
    return *o;
  };
  const std::string addr = "bob@mail.example.com";
  ASSERT_TRUE(store::pgp_learn(store, offer(k.bob, "Tue, 15 Dec 2026 10:00:00 +0000")));
  auto row = store::pgp_key(store, addr).value();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->source, "autocrypt");
  EXPECT_EQ(store::pgp_fingerprint(store, addr).value(), k.bob);  // the same fingerprint as gpg's

  // An older message changes nothing, even with another key.
  ASSERT_TRUE(store::pgp_learn(store, offer(k.bob_new, "Mon, 14 Dec 2026 10:00:00 +0000")));
  EXPECT_FALSE(store::pgp_offered_key(store, addr).value());
  // The same date, another key: an offer beside the saved one.
  ASSERT_TRUE(store::pgp_learn(store, offer(k.bob_new, "Tue, 15 Dec 2026 10:00:00 +0000")));
  EXPECT_EQ(store::pgp_offered_key(store, addr).value()->fingerprint, k.bob_new);
  // A later message with the saved key refreshes it and drops the offer.
  ASSERT_TRUE(store::pgp_learn(store, offer(k.bob, "Wed, 16 Dec 2026 10:00:00 +0000")));
  EXPECT_FALSE(store::pgp_offered_key(store, addr).value());
  EXPECT_EQ(store::pgp_key(store, addr).value()->seen_at, 1'797'415'200);

  // An imported key is never touched.
  ASSERT_TRUE(store::pgp_save_key(store, addr, "imported armour", "IMPORTED", "imported", false, 1));
  ASSERT_TRUE(store::pgp_learn(store, offer(k.bob_new, "Thu, 17 Dec 2026 10:00:00 +0000")));
  EXPECT_EQ(store::pgp_key(store, addr).value()->armored, "imported armour");
  EXPECT_FALSE(store::pgp_offered_key(store, addr).value());

  // Mail from the user's own account teaches nothing.
  Offered own = offer(k.bob, "Thu, 17 Dec 2026 10:00:00 +0000");
  own.sender = "me@example.org";
  ASSERT_TRUE(store::pgp_learn(store, own));
  EXPECT_FALSE(store::pgp_key(store, "me@example.org").value());
}

}  // namespace
}  // namespace velmio::pgp
