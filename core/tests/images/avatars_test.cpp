// Sender pictures: the address and domain rules, the accepted pictures, and the "avatar" command
// against two loopback HTTPS fakes of the avatar and site-icon services (the tests' CA, their
// names resolved by a table, only 127.0.0.1 counted as public), with the engine's clock moved to
// age the cache.
#include "images/avatars.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "secrets/secrets.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/holding_server.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "support/table_resolver.h"
#include "support/tls_peer.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using namespace std::chrono_literals;
using testing::HoldingServer;
using testing::http_answer;
using testing::LoopbackServer;
using testing::PeerConn;
using testing::PeerOptions;
using testing::sql_value;
using testing::TableResolver;
using testing::TestCa;

// The address the fakes' names resolve to, and also the one exempted from the private ranges in
// make_engine. The two uses must agree or no download could reach a fake.
const net::IpAddress kLoopback = net::IpAddress::v4_of(127, 0, 0, 1);
// In seconds, the unit in which the fixture's shift_ moves the clock.
constexpr std::int64_t kDay = 86'400;

// Most significant byte first, as PNG stores its numbers: 64 becomes 00 00 00 40.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Just the start of a PNG: 8 bytes of signature, the length 13, "IHDR", the two sides and five
// more header bytes, 29 in all. The width sits at offset 16 and the height at 20. There are no
// pixels and no checksum, so a check that decoded the picture would refuse these samples. The
// explicit lengths keep the zero bytes in the literals from ending the strings early.
std::string png(std::uint32_t width, std::uint32_t height) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
         std::string("\x08\x06\0\0\0", 5);
}

// An icon directory with one entry per side given (0 standing for 256).
std::string ico(std::initializer_list<int> sides) {
  // Two zero bytes, the type 1, and then the count in two bytes with the low one first. For {16,
  // 48} that makes 6 + 2 * 16 = 38 bytes, with no image data behind the entries.
  std::string out("\0\0\1\0", 4);
  out += static_cast<char>(sides.size());
  out += '\0';
  for (int side : sides) {
    std::string entry(16, '\0');
    // The first two bytes of an entry are its width and height. The remaining 14 stay zero, so the
    // entry's data size and offset are zero as well.
    entry[0] = entry[1] = static_cast<char>(side);
    out += entry;
  }
  return out;
}

const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + std::string(20, 'j');
const std::string kGif = "GIF89a" + std::string(20, 'g');
// "WEBP" stands at offset 8, after "RIFF" and a four-byte size left at zero. The explicit length
// of 16 is needed because of those zero bytes.
const std::string kWebp = std::string("RIFF\0\0\0\0WEBPVP8 ", 16) + std::string(20, 'w');

// The form in which the engine both answers and stores a picture, so the same expected value
// serves for the reply and for the row.
std::string data_url(const std::string& type, const std::string& bytes) {
  return "data:" + type + ";base64," + base64::encode(bytes);
}

TEST(AvatarRules, CleanAddress) {
  struct Row {
    std::string_view text;
    const char* address;  // nullptr: not usable
    const char* domain;
  };
  // White space around the address is trimmed and capitals are lowered. The refused rows cover a
  // domain without a dot, an underscore, an empty local part, a second or missing "@", an inner
  // space or control character, a label that starts or ends with a hyphen, an empty label, a
  // trailing dot, a digit in the last label and a letter outside ASCII.
  const Row rows[] = {
      {" Anna@Example.COM ", "anna@example.com", "example.com"},
      {"\tbo.b+tag@Mail.Example.co.uk\n", "bo.b+tag@mail.example.co.uk", "mail.example.co.uk"},
      {"x@a-1.example.org", "x@a-1.example.org", "a-1.example.org"},
      {"anna@localhost", nullptr, nullptr},
      {"anna@ex_ample.com", nullptr, nullptr},
      {"@example.com", nullptr, nullptr},
      {"anna@b@example.com", nullptr, nullptr},
      {"anna", nullptr, nullptr},
      {"an na@example.com", nullptr, nullptr},
      {"an\x01na@example.com", nullptr, nullptr},
      {"anna@-example.com", nullptr, nullptr},
      {"anna@example-.com", nullptr, nullptr},
      {"anna@example..com", nullptr, nullptr},
      {"anna@example.com.", nullptr, nullptr},
      {"anna@example.c0m", nullptr, nullptr},
      {"anna@exämple.com", nullptr, nullptr},
  };
  for (const auto& row : rows) {
    auto got = avatars::clean_address(row.text);
    // Refused rows hold null pointers, so the loop must move on before the comparisons below.
    if (row.address == nullptr) {
      EXPECT_FALSE(got) << row.text;
      continue;
    }
    ASSERT_TRUE(got) << row.text;
    EXPECT_EQ(got->address, row.address);
    EXPECT_EQ(got->domain, row.domain);
  }
  // 253 characters of domain pass, 254 do not.
  std::string label(60, 'a');
  // Four labels of 60 with three dots make 243, and the ten characters of ".abcdefghi" bring it to
  // 253.
  std::string domain = label + "." + label + "." + label + "." + label + ".abcdefghi";
  ASSERT_EQ(domain.size(), 253u);
  EXPECT_TRUE(avatars::clean_address("a@" + domain));
  // The extra "b" joins the first label, which grows to 61 and stays under the DNS limit of 63 for
  // a label. So it is the total length of 254 that gets the domain refused.
  EXPECT_FALSE(avatars::clean_address("a@b" + domain));
}

TEST(AvatarRules, CompanyDomainAndPublicMail) {
  // The last two labels are kept, or three where the ending itself has two parts:
  // "a.b.example.co.uk" gives "example.co.uk". A domain that is already that short comes back
  // unchanged, even a bare "co.uk", and an empty label further left does no harm.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"a.b.example.co.uk", "example.co.uk"}, {"a.b.example.com", "example.com"},
      {"example.com", "example.com"},         {"shop.example.com.au", "example.com.au"},
      {"mail.gmail.com", "gmail.com"},        {"co.uk", "co.uk"},
      {"localhost", "localhost"},             {"a..example.com", "example.com"},
  };
  for (const auto& [domain, company] : rows) EXPECT_EQ(avatars::company_domain(domain), company) << domain;
  for (const char* d : {"gmail.com", "googlemail.com", "outlook.com", "hotmail.com", "icloud.com", "proton.me",
                        "gmx.net", "mail.ru", "mail.com", "163.com", "yandex.ru"}) {
    EXPECT_TRUE(avatars::public_mail_domain(d)) << d;
  }
  // The match is exact and minds capitals: a subdomain, a similar name and "Gmail.com" are all off
  // the list. A caller must therefore pass a lowered domain, such as clean_address gives.
  for (const char* d : {"mail.gmail.com", "example.com", "gmail.co", "Gmail.com"}) {
    EXPECT_FALSE(avatars::public_mail_domain(d)) << d;
  }
}

TEST(AvatarRules, CheckedImage) {
  struct Row {
    const char* name;
    std::string bytes;
    const char* type;  // nullptr: not acceptable
  };
  // Both sides of a PNG must reach 32: 500 by 32 passes and 64 by 31 does not. Cut to 23 bytes,
  // the header lacks the last byte of its height. For an icon one large enough entry will do, but
  // the count must fit the data: 9 entries announced with one present is refused. The last two
  // rows sit around the size limit, as 6 bytes of signature plus kMaxBytes - 5 is one too many and
  // plus kMaxBytes - 6 is exactly the limit.
  const Row rows[] = {
      {"png 64", png(64, 64), "image/png"},
      {"png 32x500", png(500, 32), "image/png"},
      {"png 16", png(16, 16), nullptr},
      {"png 64x31", png(64, 31), nullptr},
      {"png cut short", png(64, 64).substr(0, 23), nullptr},
      {"ico 16 only", ico({16, 16}), nullptr},
      {"ico with 48", ico({16, 48}), "image/x-icon"},
      {"ico 0 is 256", ico({0}), "image/x-icon"},
      {"ico count past the end", ico({16}).replace(4, 1, "\x09"), nullptr},
      {"jpeg", kJpeg, "image/jpeg"},
      {"gif", kGif, "image/gif"},
      {"webp", kWebp, "image/webp"},
      {"riff not webp", std::string("RIFF\0\0\0\0WAVEfmt ", 16), nullptr},
      {"svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", nullptr},
      {"too short", "GIF89a", nullptr},
      {"too long", "GIF89a" + std::string(avatars::kMaxBytes - 5, 'g'), nullptr},
      {"largest", "GIF89a" + std::string(avatars::kMaxBytes - 6, 'g'), "image/gif"},
  };
  for (const auto& row : rows) {
    auto got = avatars::checked_image(row.bytes);
    if (row.type == nullptr) {
      EXPECT_FALSE(got) << row.name;
    } else {
      // The fallback "none" makes a wrongly refused picture fail as a plain mismatch, with no
      // empty result being read.
      EXPECT_EQ(got.value_or("none"), data_url(row.type, row.bytes)) << row.name;
    }
  }
  EXPECT_EQ(avatars::address_hash("anna@example.com").size(), 64u);
  // The well-known SHA-256 test value for "abc". It fixes the algorithm and the lower-case hex
  // form, on which both the request path and the fake's table depend.
  EXPECT_EQ(avatars::address_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// One fake service: answers by path from a table (404 for anything else) and records every
// request's path with its query and User-Agent.
class FakeService {
 public:
  struct Seen {
    std::string target, user_agent;
  };

  // Serves one request per connection. The target is what lies between the first two spaces of the
  // request: "GET /avatar/ab?s=128 HTTP/1.1" gives "/avatar/ab?s=128".
  void operator()(PeerConn& c) {
    std::string request = c.read_http_request();
    auto sp = request.find(' ');
    std::string target = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
    auto ua = request.find("\r\nUser-Agent: ");
    // 14 is the length of "\r\nUser-Agent: ", so the text starts right behind it and runs to the
    // end of the line. A request without the header is recorded with an empty agent.
    std::string agent = ua == std::string::npos ? "" : request.substr(ua + 14, request.find("\r\n", ua + 14) - ua - 14);
    std::string answer;
    {
      // The lock covers the record and the lookup but ends before the sleep and the write below.
      // Held any longer, a stalled answer would block the test's own calls to seen() and answer().
      std::lock_guard lock(mutex_);
      seen_.push_back({target, agent});
      // The table is keyed without the query. When there is no "?", find gives npos and substr
      // keeps the whole target.
      auto it = answers_.find(target.substr(0, target.find('?')));
      answer = it == answers_.end() ? http_answer("404 Not Found", "") : it->second;
    }
    // This word is a marker in the table and is never sent. A valid picture goes out in the end,
    // so what fails the lookup is its lateness and not its content.
    if (answer == "stall") {
      // Longer than the engine's wait below, so the call answers before the picture comes.
      std::this_thread::sleep_for(12s);
      answer = http_answer("200 OK", png(64, 64));
    }
    c.write(answer);
  }

  // Takes a whole raw response, status line and headers included, or the word "stall". A second
  // call for the same path replaces the first.
  void answer(const std::string& path, std::string raw) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(raw);
  }
  void picture(const std::string& path, const std::string& bytes) { answer(path, http_answer("200 OK", bytes)); }
  // Returns a copy made under the lock, so a test can walk through it while the server goes on
  // recording.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Counts by path alone, whatever the query. It goes through seen() and must not take the lock
  // itself, because std::mutex cannot be locked twice by one thread.
  int requests(const std::string& path) {
    int n = 0;
    for (const auto& s : seen()) n += s.target.substr(0, s.target.find('?')) == path;
    return n;
  }
  // Drops the recorded requests but keeps the answers, so a test can count afresh halfway through.
  void forget() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  std::vector<Seen> seen_;
};

// Runs a real engine over an in-memory store, with its avatar lookups pointed at the two fakes.
// Tests reach it through avatar() and then look from three sides: the reply, the requests the
// fakes recorded and the rows left in the store.
class SenderPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    PeerOptions options;
    // One certificate names both hosts, so the same options serve both servers.
    options.tls = ca_.issue({"avatars.test", "icons.test"}, {});
    avatar_server_ = std::make_unique<LoopbackServer>(options, [this](PeerConn& c) { person(c); });
    icon_server_ = std::make_unique<LoopbackServer>(options, [this](PeerConn& c) { logo(c); });
    // A wait long enough for a TLS fetch from loopback on a loaded machine under the sanitizers
    // (one second was not), still shorter than the stalled answer.
    engine_ = make_engine(base("avatars.test", *avatar_server_) + "/avatar", 8s);
  }

  std::string base(const std::string& host, const LoopbackServer& server) {
    return "https://" + host + ":" + std::to_string(server.port());
  }

  // Reads icon_server_, so the servers must be running first. The seams refer back to the
  // fixture's clock shift and resolver, so an engine made here must not outlive the fixture.
  std::unique_ptr<Engine> make_engine(std::string person_base, std::chrono::milliseconds wait) {
    auto store = Store::open_in_memory();
    EXPECT_TRUE(store) << store.error().message();
    Seams seams;
    // Real time plus the shift: a test ages rows by weeks without waiting. The shift is atomic
    // because this may run on a thread other than the test's.
    seams.clock = [this] { return std::chrono::system_clock::now() + std::chrono::seconds(shift_.load()); };
    seams.avatars.person_base = std::move(person_base);
    seams.avatars.logo_base = base("icons.test", *icon_server_) + "/ip3";
    seams.avatars.resolver = &dns_;
    // Only the fakes' own address counts as public; every other private range stays closed.
    seams.avatars.is_private = [](const net::IpAddress& ip) { return ip != kLoopback && net::private_address(ip); };
    seams.avatars.tls = tls::Options{ca_.cert_pem()};
    seams.avatars.wait = wait;
    return std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>(), Host{},
                                    sync::Limits{}, std::move(seams));
  }

  // A failed call is recorded as a test failure and gives a null Json, so this can be used inside
  // expressions and on other threads, where a fatal assertion could not end the test.
  Json avatar(const std::string& address) {
    auto r = engine_->call("avatar", Json{{"address", address}});
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : Json();
  }

  // Pass the address already trimmed and lowered: the engine hashes the cleaned form, and any
  // other spelling would give a path that is never asked for.
  std::string person_path(const std::string& address) { return "/avatar/" + avatars::address_hash(address); }
  // The stored data of a key: "none" without a row, "null" for nothing there.
  std::string row(const std::string& key) {
    auto r = store::avatar(engine_->store(), key);
    EXPECT_TRUE(r);
    if (!r || !*r) return "none";
    return (*r)->first.value_or("null");
  }
  // Counts across all keys, so it also catches a row stored under a key the test did not expect.
  std::int64_t rows() { return sql_value<std::int64_t>(engine_->store(), "SELECT COUNT(*) FROM avatars"); }

  // The order of these members matters. They are destroyed from the last to the first: the engine
  // goes before the servers, and the servers before the resolver and the fakes whose handlers they
  // call.
  TestCa ca_{"Velmio Sender Picture Test CA"};
  FakeService person;
  FakeService logo;
  TableResolver dns_{{
      {"avatars.test", {kLoopback}},
      {"icons.test", {kLoopback}},
      {"private.test", {net::IpAddress::v4_of(10, 0, 0, 7)}},
  }};
  std::atomic<std::int64_t> shift_{0};
  std::unique_ptr<LoopbackServer> avatar_server_;
  std::unique_ptr<LoopbackServer> icon_server_;
  std::unique_ptr<Engine> engine_;
};

TEST_F(SenderPictures, AddressesAreCleanedHashedAndKeyed) {
  person.picture(person_path("anna@example.com"), png(64, 64));
  // The request's hash, the row's key and the reply must all come from the cleaned address,
  // although this one has spaces and capitals.
  Json got = avatar(" Anna@Example.COM ");
  EXPECT_EQ(got, (Json{{"picture", data_url("image/png", png(64, 64))}, {"kind", "person"}}));
  ASSERT_EQ(person.seen().size(), 1u);
  // The query is checked here because the fake ignores it when it picks an answer.
  EXPECT_EQ(person.seen()[0].target, person_path("anna@example.com") + "?s=128&d=404&r=g");
  EXPECT_EQ(person.seen()[0].user_agent, "Mail");
  EXPECT_EQ(row("person:anna@example.com"), data_url("image/png", png(64, 64)));
  EXPECT_TRUE(logo.seen().empty());

  person.forget();
  // Cleared along with the requests, so the empty lists below speak for the refused addresses
  // alone.
  dns_.asked.clear();
  // An unusable address is a normal reply without a picture, not an error. It must cause no
  // lookup, no request and no row: the one row counted at the end is the earlier one for anna.
  for (const char* address : {"anna@localhost", "anna@ex_ample.com", "@example.com", "anna@b@example.com", ""}) {
    EXPECT_EQ(avatar(address), (Json{{"picture", nullptr}})) << address;
  }
  EXPECT_TRUE(person.seen().empty());
  EXPECT_TRUE(logo.seen().empty());
  EXPECT_TRUE(dns_.asked.empty());
  EXPECT_EQ(rows(), 1);
}

TEST_F(SenderPictures, PersonThenLogoThenNothing) {
  person.picture(person_path("boss@acme.com"), kJpeg);
  logo.picture("/ip3/acme.com.ico", ico({16, 48}));
  // Set up so that the missing request for gmail.com further down is the engine's choice and not
  // the lack of an icon.
  logo.picture("/ip3/gmail.com.ico", png(64, 64));
  logo.picture("/ip3/example.co.uk.ico", kGif);

  EXPECT_EQ(avatar("boss@acme.com"), (Json{{"picture", data_url("image/jpeg", kJpeg)}, {"kind", "person"}}));
  EXPECT_EQ(logo.requests("/ip3/acme.com.ico"), 0) << "a person's picture asks no logo";
  // The fake answers 404 for this person, which is stored as "null". The domain is then cut from
  // sales.acme.com to acme.com, and both the icon's path and the row's key use the short form.
  EXPECT_EQ(avatar("clerk@sales.acme.com"), (Json{{"picture", data_url("image/x-icon", ico({16, 48}))}, {"kind", "logo"}}));
  EXPECT_EQ(row("person:clerk@sales.acme.com"), "null");
  EXPECT_EQ(row("logo:acme.com"), data_url("image/x-icon", ico({16, 48})));

  // A public mail domain has no logo to ask for; its subdomains are not on the list.
  EXPECT_EQ(avatar("someone@gmail.com"), (Json{{"picture", nullptr}}));
  EXPECT_EQ(logo.requests("/ip3/gmail.com.ico"), 0);
  // The list is checked with the full domain mail.gmail.com, which is not on it, and the icon is
  // asked for under gmail.com. Checking after shortening would turn this into no picture.
  EXPECT_EQ(avatar("someone@mail.gmail.com"), (Json{{"picture", data_url("image/png", png(64, 64))}, {"kind", "logo"}}));
  EXPECT_EQ(logo.requests("/ip3/gmail.com.ico"), 1);
  EXPECT_EQ(avatar("x@a.b.example.co.uk")["kind"], "logo");
  EXPECT_EQ(logo.requests("/ip3/example.co.uk.ico"), 1);
  EXPECT_EQ(avatar("x@a.b.nothing.com"), (Json{{"picture", nullptr}}));
  EXPECT_EQ(logo.requests("/ip3/nothing.com.ico"), 1);
  // A 404 from the icon service is remembered as well, so the next sender at this domain need not
  // ask again within the row's lifetime.
  EXPECT_EQ(row("logo:nothing.com"), "null");
}

TEST_F(SenderPictures, WhatIsStoredForEachAnswer) {
  struct Row {
    const char* domain;
    std::string answer;     // the icon service's raw answer
    const char* type;       // the picture's type; nullptr: no picture
    const char* stored;     // "picture", "null" (nothing there) or "none" (no row)
  };
  // Sent behind a valid GIF signature, so the size is the one thing that can get it refused.
  const std::string big(300'000, 'g');
  // A 200 whose body is not an acceptable picture is an answer and is stored as "null". A 500, a
  // 410 or a stall counts as no answer and leaves no row. A 404, shown in the test before, belongs
  // to the first group, so 410 and 404 are treated differently.
  const Row rows[] = {
      {"png16.example", http_answer("200 OK", png(16, 16)), nullptr, "null"},
      {"ico16.example", http_answer("200 OK", ico({16, 16})), nullptr, "null"},
      {"png64.example", http_answer("200 OK", png(64, 64)), "image/png", "picture"},
      {"ico48.example", http_answer("200 OK", ico({16, 48})), "image/x-icon", "picture"},
      {"jpeg.example", http_answer("200 OK", kJpeg), "image/jpeg", "picture"},
      {"gif.example", http_answer("200 OK", kGif), "image/gif", "picture"},
      {"webp.example", http_answer("200 OK", kWebp), "image/webp", "picture"},
      {"big.example", http_answer("200 OK", "GIF89a" + big), nullptr, "null"},
      // No length announced: only counting while reading stops it.
      {"bigdrip.example", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nGIF89a" + big, nullptr, "null"},
      {"html.example", http_answer("200 OK", "<html>hello</html>"), nullptr, "null"},
      {"fail.example", http_answer("500 Internal Server Error", "GIF89a" + big), nullptr, "none"},
      {"gone.example", http_answer("410 Gone", ""), nullptr, "none"},
      {"stall.example", "stall", nullptr, "none"},
  };
  for (const auto& r : rows) {
    logo.answer("/ip3/" + std::string(r.domain) + ".ico", r.answer);
    // The person fake has no answers in this test and gives 404, so the icon's answer alone
    // decides each row.
    Json got = avatar(std::string("someone@") + r.domain);
    std::string key = "logo:" + std::string(r.domain);
    if (r.type == nullptr) {
      EXPECT_EQ(got, (Json{{"picture", nullptr}})) << r.domain;
      EXPECT_EQ(row(key), r.stored) << r.domain;
    } else {
      EXPECT_EQ(got["kind"], "logo") << r.domain;
      EXPECT_TRUE(got["picture"].get<std::string>().starts_with(std::string("data:") + r.type + ";base64,")) << r.domain;
      EXPECT_EQ(row(key), got["picture"].get<std::string>()) << r.domain;
    }
  }
  // No answer leaves no row, so the next call asks again (once the fake, which serves one
  // connection at a time, is done with the stalled one).
  std::this_thread::sleep_for(5s);
  // The stalled answer takes 12 s and the engine stopped waiting after 8, so about 4 s were left,
  // which the 5 s above cover. Forgetting is needed too, or the loop's own request would make the
  // count 2.
  logo.forget();
  (void)avatar("someone@fail.example");
  EXPECT_EQ(logo.requests("/ip3/fail.example.ico"), 1);
}

TEST_F(SenderPictures, TheCacheClock) {
  const std::string pic = data_url("image/png", png(64, 64));
  person.picture(person_path("old@acme.com"), kGif);
  // Rows are put in directly while the shift is 0, so their age is simply the shift set later. The
  // first two stand for "asked, nothing there" and the third for a stored picture.
  ASSERT_TRUE(store::save_avatar(engine_->store(), "person:old@acme.com", std::nullopt));
  ASSERT_TRUE(store::save_avatar(engine_->store(), "logo:acme.com", std::nullopt));
  ASSERT_TRUE(store::save_avatar(engine_->store(), "person:kept@example.com", pic));

  // At six days a "nothing there" row still counts, so the new picture at the person fake is not
  // noticed yet.
  shift_ = 6 * kDay;
  EXPECT_EQ(avatar("old@acme.com"), (Json{{"picture", nullptr}}));
  EXPECT_TRUE(person.seen().empty());
  EXPECT_TRUE(logo.seen().empty());

  // At 29 days a picture row is still served, well past the age at which an empty row is dropped.
  shift_ = 29 * kDay;
  EXPECT_EQ(avatar("kept@example.com"), (Json{{"picture", pic}, {"kind", "person"}}));
  EXPECT_TRUE(person.seen().empty());

  // The clock goes back to day 8, where the empty row has run out; its lifetime thus ends between
  // six and eight days. The person is asked again, and the picture found replaces the empty row.
  shift_ = 8 * kDay;
  EXPECT_EQ(avatar("old@acme.com"), (Json{{"picture", data_url("image/gif", kGif)}, {"kind", "person"}}));
  EXPECT_EQ(person.requests(person_path("old@acme.com")), 1);
  EXPECT_EQ(row("person:old@acme.com"), data_url("image/gif", kGif));

  // The fake has no picture for this address, so the reply is of no interest. What counts is that
  // a request was made at all.
  shift_ = 31 * kDay;
  (void)avatar("kept@example.com");
  EXPECT_EQ(person.requests(person_path("kept@example.com")), 1) << "a picture row lives 30 days";
}

TEST_F(SenderPictures, OneAddressAskedTenTimesAtOnce) {
  person.picture(person_path("many@acme.com"), png(64, 64));
  std::vector<std::thread> callers;
  std::atomic<int> pictures{0};
  for (int i = 0; i < 10; ++i) {
    // The comparison adds 1 for each caller that got the picture. The counter is atomic because
    // ten threads add to it.
    callers.emplace_back([&] { pictures += avatar("many@acme.com")["kind"] == "person"; });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(pictures.load(), 10);
  EXPECT_GE(person.requests(person_path("many@acme.com")), 1);
  // Four downloads may run at once, so up to four callers can start before the first picture is
  // stored. A caller that waited for its turn must find the row and not download again, or the
  // count could rise to ten.
  EXPECT_LE(person.requests(person_path("many@acme.com")), 4);
  person.forget();
  // Once the callers are done, the picture must come from the store without a request.
  EXPECT_EQ(avatar("many@acme.com")["kind"], "person");
  EXPECT_TRUE(person.seen().empty());
}

TEST_F(SenderPictures, NeverMoreThanFourDownloadsAtOnce) {
  HoldingServer holding;
  // A long wait, so the held downloads end only when the server lets them go.
  engine_ = make_engine("https://avatars.test:" + std::to_string(holding.port()) + "/avatar", 30s);
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; ++i) {
    // Six different addresses share no person row, and gmail.com is a public mail domain, so no
    // logo request follows. Each caller therefore makes exactly one connection, which the exact
    // counts below rely on. The index is captured by value because it changes while the threads
    // run.
    callers.emplace_back([&, i] { (void)avatar("p" + std::to_string(i) + "@gmail.com"); });
  }
  auto until = std::chrono::steady_clock::now() + 10s;
  while (holding.accepted() < 4 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  // Gives a fifth download time to show itself. Checked at once, a missing limit could go
  // unnoticed.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(holding.accepted(), 4);
  holding.release();  // the four fail as no answer, and the other two get their permits
  for (auto& t : callers) t.join();
  EXPECT_EQ(holding.accepted(), 6);
  EXPECT_EQ(rows(), 0) << "a failed download stores nothing";
}

TEST_F(SenderPictures, TurnedOffAnswersNothingAndEmptiesTheCache) {
  const std::string pic = data_url("image/png", png(64, 64));
  ASSERT_TRUE(store::save_avatar(engine_->store(), "person:anna@example.com", pic));
  EXPECT_EQ(avatar("anna@example.com")["picture"], pic);
  // Turning the setting off deletes the stored rows at once, not at the next lookup.
  ASSERT_TRUE(engine_->call("set_setting", Json{{"key", "sender_pictures"}, {"value", "off"}}));
  EXPECT_EQ(rows(), 0);
  // Put back by hand while the setting is off, to show that the setting is checked before the
  // store. The last line finds the same row again, so turning the setting on deletes nothing.
  ASSERT_TRUE(store::save_avatar(engine_->store(), "person:anna@example.com", pic));
  EXPECT_EQ(avatar("anna@example.com"), (Json{{"picture", nullptr}}));
  EXPECT_TRUE(person.seen().empty());
  ASSERT_TRUE(engine_->call("set_setting", Json{{"key", "sender_pictures"}, {"value", "on"}}));
  EXPECT_EQ(avatar("anna@example.com")["picture"], pic);
}

TEST_F(SenderPictures, RedirectsOnlyToPublicHttps) {
  const std::string icons = base("icons.test", *icon_server_);
  const std::string avatars_plain = "http://avatars.test:" + std::to_string(avatar_server_->port());
  // A redirect to another host is followed when it stays on public HTTPS, and the result still
  // counts as the person's picture.
  person.answer(person_path("moved@acme.com"), http_answer("302 Found", "", "Location: " + icons + "/pic\r\n"));
  logo.picture("/pic", png(64, 64));
  person.answer(person_path("inside@acme.com"),
                http_answer("302 Found", "", "Location: https://private.test:" + std::to_string(icon_server_->port()) + "/pic\r\n"));
  person.answer(person_path("plain@acme.com"), http_answer("302 Found", "", "Location: " + avatars_plain + "/x\r\n"));
  // Three redirects in a row: the avatar path leads to /hop1, that to /hop2, and that to /pic. The
  // last two have relative locations, which must be resolved against the icon host.
  person.answer(person_path("loop@acme.com"), http_answer("302 Found", "", "Location: " + icons + "/hop1\r\n"));
  logo.answer("/hop1", http_answer("302 Found", "", "Location: /hop2\r\n"));
  logo.answer("/hop2", http_answer("302 Found", "", "Location: /pic\r\n"));
  // Gives the refused cases something to fall back on, which shows that a refused redirect does
  // not end the whole lookup.
  logo.picture("/ip3/acme.com.ico", kGif);

  EXPECT_EQ(avatar("moved@acme.com"), (Json{{"picture", data_url("image/png", png(64, 64))}, {"kind", "person"}}));
  for (const char* address : {"inside@acme.com", "plain@acme.com", "loop@acme.com"}) {
    logo.forget();
    // The person's lookup has no answer; the logo is still asked for.
    EXPECT_EQ(avatar(address)["kind"], "logo") << address;
    // A refused redirect counts as no answer and not as "nothing there", so no row is kept and the
    // next call may try again.
    EXPECT_EQ(row(std::string("person:") + address), "none") << address;
    EXPECT_EQ(logo.requests("/pic"), 0) << address;
  }
  // This relies on the loop address being last in the list: the requests are forgotten at the
  // start of each pass, so what remains belongs to that pass.
  EXPECT_EQ(logo.requests("/hop2"), 1) << "two redirects are followed, the third is not";
  // The name has to be looked up before its address can be judged; it is looked up once and
  // refused on the result.
  EXPECT_EQ(std::count(dns_.asked.begin(), dns_.asked.end(), "private.test"), 1);
}

}  // namespace
}  // namespace velmio
