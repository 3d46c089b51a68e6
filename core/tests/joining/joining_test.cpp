// Joining the service account against the fake account server on loopback: the code sign-in and
// the state it leaves, a remembered computer's return, the sign-in with a Google mail sign-in's
// proof, the first computer's vault, and Sign in with Google with the listener played by hand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "engine/engine.h"
#include "identity/account_server.h"
#include "identity/kept.h"
#include "identity/link_keys.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "support/fake_account_server.h"
#include "support/fake_provider.h"
#include "support/memory_secret_store.h"
#include "support/service_computer.h"
#include "support/store_fixture.h"
#include "vault/document.h"
#include "vault/sync.h"

namespace velmio {
namespace {

using testing::FakeAccountServer;
using testing::ok;

// One computer named "Laptop", opening the browser with `opener`.
struct Computer : testing::ServiceComputer {
  // Tests lean on the two defaults. Without an opener the computer can't open a browser, so
  // auth_options answers google false; with a base that isn't the fake's address, as
  // OptionsAndRefusals passes, the answer is false as well.
  explicit Computer(FakeAccountServer& fake, UrlOpener opener = nullptr, const std::string& base = "")
      : ServiceComputer(fake, "Laptop", std::move(opener), base) {}
};

// Seals a vault with no entries at version 1, the version the seeding test also gives the server.
// A failed seal is reported with EXPECT, because ASSERT can't return from a function with a value;
// the caller then gets an empty blob and the test goes on, already marked as failed.
std::string sealed_empty_vault(const std::string& key) {
  vault::Vault v;
  v.version = 1;
  auto blob = vault::seal_vault(key, v);
  EXPECT_TRUE(blob);
  return blob ? *blob : "";
}

// The state comes from whether the account has a vault: the seeded address answers linking, the
// others needs_setup. The seeded blob is just the word "sealed", so a computer new to the account
// reaches linking without being able to open it.
TEST(SignInTest, TheRowKeepsTheTrimmedAddressAndTheStateFollowsTheVault) {
  FakeAccountServer fake;
  fake.seed_vault("vault@example.org", {1, "sealed"});
  struct Case {
    std::string typed;
    std::string stored;
    std::string state;
  } cases[] = {
      {" Anna@Example.ORG ", "anna@example.org", "needs_setup"},
      {"\xc3\x84rger@Example.org", "\xc3\x84rger@example.org", "needs_setup"},  // "Ä" keeps its case
      {"VAULT@example.org", "vault@example.org", "linking"},
  };
  for (const auto& c : cases) {
    // Each case gets its own computer while the fake server is shared, so the devices pile up on
    // the server and must be looked up by the id in the row.
    Computer pc(fake);
    auto r = pc.sign_in(fake, c.typed);
    ASSERT_TRUE(r) << c.typed << ": " << r.error().message();
    EXPECT_EQ(*r, (Json{{"state", c.state}})) << c.typed;
    const auto row = pc.row();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->email, c.stored);
    EXPECT_EQ(row->state, c.state);
    EXPECT_EQ(row->device_name, "Laptop");
    // The row's device id joins both sides: the server's record for it must hold the token stored
    // here as the session, and the commitment of the link keys in this secret store. A sign-in
    // that sent one pair of keys and stored another would fail here.
    const auto device = fake.device(row->device_id);
    ASSERT_TRUE(device);
    EXPECT_EQ(pc.secret("session"), device->token);
    auto keys = identity::link_keys(*pc.secrets);
    ASSERT_TRUE(keys);
    EXPECT_EQ(device->commitment, keys->commitment());
  }
}

// The computer is already signed in when the second attempt fails, so there is something to lose.
// The row, the session and the link keys are copied first and compared afterwards: a refused code
// must not replace them.
TEST(SignInTest, AWrongCodeLeavesTheRowAndTheSession) {
  FakeAccountServer fake;
  Computer pc(fake);
  ASSERT_TRUE(pc.sign_in(fake, "anna@example.org"));
  const auto before = pc.row();
  const auto session = pc.secret("session");
  const auto keys = pc.secret("link-keys");
  ASSERT_TRUE(pc.call("auth_start", {{"email", "anna@example.org"}}));
  // The fake's code could itself be 000000, and then that value would be accepted. In that case
  // 111111 is sent instead; for any other code, say 482913, 000000 is already wrong.
  const std::string wrong = fake.code_for("anna@example.org") == "000000" ? "111111" : "000000";
  auto r = pc.call("auth_verify", {{"email", "anna@example.org"}, {"code", wrong}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "wrong_code");
  ASSERT_TRUE(before && pc.row());
  EXPECT_EQ(pc.row()->email, before->email);
  EXPECT_EQ(pc.row()->device_id, before->device_id);
  EXPECT_EQ(pc.row()->state, before->state);
  EXPECT_EQ(pc.secret("session"), session);
  EXPECT_EQ(pc.secret("link-keys"), keys);
}

TEST(SignInTest, TheVerifyBodyHasItsFiveMembersInOrder) {
  FakeAccountServer fake;
  Computer pc(fake);
  ASSERT_TRUE(pc.sign_in(fake, " Anna@Example.org"));
  for (const auto& req : fake.requests()) {
    if (req.path != "/auth/verify") continue;
    // ordered_json keeps the members as they were sent. The plain json type sorts its keys, so it
    // would give this same list for any order and the comparison would prove nothing.
    const auto body = nlohmann::ordered_json::parse(req.body);
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"code", "commitment", "device_name", "email", "returns"}));
    EXPECT_EQ(body["email"], " Anna@Example.org");  // as typed
    // This request is the one that earns the session, so it must go out without an authorization
    // header.
    EXPECT_EQ(req.headers.count("authorization"), 0u);
  }
  EXPECT_TRUE(fake.problems().empty());
}

// A computer that signed out while remembered, signing in again with the same address.
TEST(SignInTest, ARememberedComputerComesBack) {
  constexpr const char* kMe = "me@example.org";
  const std::string key = crypto::random_hex(32);
  struct Case {
    const char* what;
    bool right_pass;          // the server lets the device back
    std::string kept_key;     // the vault key the kept record holds
    std::string vault_key;    // the key the server's vault is sealed with
    Json answer;              // empty: the sign-in fails
    std::string state;
    bool record_kept;
  } cases[] = {
      {"let back", true, key, key, {{"state", "ready"}}, "ready", false},
      {"not let back", false, key, key, {{"state", "linking"}}, "linking", false},
      {"let back, the vault unreadable", true, key, crypto::random_hex(32), {{"state", "ready"}}, "ready", false},
      {"let back with a damaged key", true, key.substr(0, 60), key, Json(), "linking", true},
  };
  for (const auto& c : cases) {
    FakeAccountServer fake;
    fake.seed_vault(kMe, {1, sealed_empty_vault(c.vault_key)});
    Computer pc(fake);
    // The earlier session of this computer ended with a remembered sign-out.
    const std::int64_t id = fake.seed_device(kMe, "old-session");
    // The session must be in the secret store before cloud_send, since the sign-out is addressed
    // to "self" and the server has to tell which device that is. The hash sent with it is what a
    // later pass is measured against.
    pc.secrets->items["session"] = "old-session";
    const std::string pass = crypto::random_hex(32);
    const Json out{{"return_hash", testing::sha256_hex(pass)}};
    ASSERT_TRUE(identity::cloud_send(pc.engine->services(), "POST", "/devices/self/sign-out", &out));
    // For a case that is not let back, a second random pass is kept. Its hash differs from the
    // return_hash sent above, so the server has no match. The id is the seeded device's, which a
    // successful return must take up again.
    const identity::KeptDevice kept{kMe, id, c.right_pass ? pass : crypto::random_hex(32), c.kept_key};
    ASSERT_TRUE(identity::save_kept(*pc.secrets, {kept}));

    auto r = pc.sign_in(fake, "Me@Example.org");
    // A default Json is null, which marks the case where the sign-in must fail. The row is there
    // even so, in state linking and with link keys stored, so the computer can still be linked
    // another way; the damaged key is not taken over as the vault key.
    if (c.answer.is_null()) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), "Encrypted data could not be opened. It may be damaged.") << c.what;
      EXPECT_FALSE(pc.secret("vault-key")) << c.what;
      EXPECT_TRUE(pc.secret("link-keys")) << c.what;
    } else {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message();
      EXPECT_EQ(*r, c.answer) << c.what;
    }
    EXPECT_EQ(pc.row()->state, c.state) << c.what;
    EXPECT_EQ(ok(identity::kept_devices(*pc.secrets)).size(), c.record_kept ? 1u : 0u) << c.what;
    // Ready means the kept key is back in place, the link keys are gone and the old device id is
    // in the row. This holds for the unreadable vault too: its blob is sealed with a different
    // key, yet the sign-in succeeds with the kept one.
    if (c.state == "ready") {
      EXPECT_EQ(pc.secret("vault-key"), c.kept_key) << c.what;
      EXPECT_FALSE(pc.secret("link-keys")) << c.what;
      EXPECT_EQ(pc.row()->device_id, id) << c.what;
    }
  }
}

TEST(MailProofTest, AProofIsOfferedOnceAndOnlyForItsAddress) {
  FakeAccountServer fake;
  Computer pc(fake);
  SignInService& sign_in = pc.engine->sign_in();
  // The server ties this token to robert, while the proofs below are noted for bob. The two differ
  // on purpose, so that the row at the end shows which of them decides the account.
  fake.allow_google_proof("id-token-1", "robert@example.org");

  // Another address: false, and the proof is gone for the right one too.
  sign_in.note_mail_proof("bob@example.org", "id-token-1", "nonce-1");
  // Asking for the wrong address uses the proof up. The next line asks for the noted address and
  // also gets false, although the server would accept that token, as the last part of the test
  // shows.
  EXPECT_EQ(*pc.call("auth_with_mail_sign_in", {{"email", "other@example.org"}}), (Json{{"signed_in", false}}));
  EXPECT_EQ(*pc.call("auth_with_mail_sign_in", {{"email", "bob@example.org"}}), (Json{{"signed_in", false}}));

  // The server refusing the token: false, nothing stored.
  sign_in.note_mail_proof("bob@example.org", "unknown-token", "nonce-2");
  EXPECT_EQ(*pc.call("auth_with_mail_sign_in", {{"email", "bob@example.org"}}), (Json{{"signed_in", false}}));
  EXPECT_FALSE(pc.row());
  EXPECT_FALSE(pc.secret("session"));

  // Accepted: the session of the address the server names, whatever was typed.
  sign_in.note_mail_proof("Bob@Example.org", "id-token-1", "nonce-3");
  auto r = pc.call("auth_with_mail_sign_in", {{"email", " bob@example.ORG "}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Json{{"signed_in", true}, {"state", "needs_setup"}}));
  EXPECT_EQ(pc.row()->email, "robert@example.org");
  const auto sent = fake.requests().back();
  ASSERT_EQ(sent.path, "/auth/google-proof");
  const auto body = nlohmann::ordered_json::parse(sent.body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"commitment", "device_name", "id_token", "nonce", "returns"}));
  // Three proofs were noted, each with its own nonce. Finding nonce-3 shows that the last one was
  // sent and nothing was left over from the earlier attempts.
  EXPECT_EQ(body["nonce"], "nonce-3");
}

TEST(FinishSetupTest, TheFirstComputerMakesTheVault) {
  FakeAccountServer fake;
  Computer pc(fake);
  ASSERT_TRUE(pc.sign_in(fake, "anna@example.org"));
  const Store& store = pc.engine->store();
  auto with_secret = ok(store::insert_account(store, "a@example.org", "A", "imap.example.org", 993, Security::Tls, "a"));
  // The secret is written straight into the store under the name made from the account's id. The
  // account added next gets none, which should keep it out of the vault.
  pc.secrets->items[secrets::account_secret(with_secret.id)] = "pw-a";
  (void)ok(store::insert_account(store, "nosecret@example.org", "N", "imap.example.org", 993, Security::Tls, "n"));
  auto team = ok(store::insert_account(store, "team@example.org", "T", "imap.example.org", 993, Security::Tls, "t"));
  team.prefs.team_shared = true;
  ASSERT_TRUE(store::save_account(store, team));
  // The team inbox has a password as well, so the team_shared flag is the one thing that can keep
  // it out. Of the three accounts here, one ends up in the vault.
  pc.secrets->items[secrets::account_secret(team.id)] = "pw-t";

  auto r = pc.call("finish_setup");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(r->at("state"), "ready");
  const std::string recovery = r->at("recovery_key");
  // Eight groups of four characters make 32, and the seven hyphens between them bring it to 39.
  EXPECT_EQ(recovery.size(), 39u);
  EXPECT_EQ(pc.row()->state, "ready");
  EXPECT_EQ(ok(store::vault_version(store)), 1);
  EXPECT_FALSE(pc.secret("link-keys"));
  const auto key = pc.secret("vault-key");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 64u);

  const auto held = fake.vault("anna@example.org");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->version, 1);
  // The recovery key splits into two parts. The server holds a hash of the proof, to check a
  // caller, and the vault key sealed with the wrap, which it is not given here. Opening that
  // sealed value must give exactly the key this computer stored.
  const auto parts = ok(crypto::recovery_parts(recovery));
  EXPECT_EQ(fake.recovery("anna@example.org")->auth_hash, testing::sha256_hex(parts.proof));
  EXPECT_EQ(ok(crypto::recovery_open(parts.wrap, fake.recovery("anna@example.org")->sealed)), *key);
  const auto doc = vault::read_vault_text(ok(crypto::vault_open(*key, held->blob)));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->version, 1);
  ASSERT_EQ(doc->entries.size(), 1u);
  // Entries are filed under the account's sync_id, not the row id of this one store.
  EXPECT_EQ(doc->entries.begin()->first, with_secret.sync_id);
  EXPECT_EQ(doc->entries.begin()->second.secret.reveal(), "pw-a");

  // Asked again, the linked computer keeps its place and its key.
  r = pc.call("finish_setup");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "This device is already part of your Velmio account.");
  EXPECT_EQ(pc.row()->state, "ready");
  EXPECT_EQ(pc.secret("vault-key"), key);
}

TEST(FinishSetupTest, TwoComputersAtOnceOneMakesItTheOtherLinks) {
  FakeAccountServer fake;
  Computer a(fake), b(fake);
  ASSERT_TRUE(a.sign_in(fake, "anna@example.org"));
  ASSERT_TRUE(b.sign_in(fake, "anna@example.org"));
  // launch::async forces a thread for each call. With the default policy the calls could be put
  // off until get() and run one after the other, and the race would never happen.
  auto first = std::async(std::launch::async, [&] { return a.call("finish_setup"); });
  auto second = std::async(std::launch::async, [&] { return b.call("finish_setup"); });
  auto ra = first.get();
  auto rb = second.get();
  ASSERT_TRUE(ra && rb);
  std::vector<std::string> states{ra->at("state"), rb->at("state")};
  // Either computer may win, so the states are sorted before comparing: "linking" comes before
  // "ready" whichever was first.
  std::sort(states.begin(), states.end());
  EXPECT_EQ(states, (std::vector<std::string>{"linking", "ready"}));
  Computer& linking = ra->at("state") == "linking" ? a : b;
  // The loser's answer is compared whole. It has the state and no recovery_key, because the vault
  // it would open is the other computer's.
  EXPECT_EQ(ra->at("state") == "linking" ? *ra : *rb, (Json{{"state", "linking"}}));
  EXPECT_EQ(linking.row()->state, "linking");
  EXPECT_FALSE(linking.secret("vault-key"));
  EXPECT_TRUE(linking.secret("link-keys"));
}

// ---------------------------------------------------------------- Sign in with Google

// The address the app opened, handed over by its opener.
struct Opened {
  // A promise can be set once, so one Opened serves one sign-in that reaches the browser. The
  // opener keeps a pointer to this object, which must therefore outlive the computer using it.
  std::promise<std::string> address;
  UrlOpener opener() {
    return [this](std::string_view a) -> Result<void> {
      address.set_value(std::string(a));
      return {};
    };
  }
};

std::string get(std::uint16_t port, const std::string& target) {
  return testing::raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// A connection that connects and says nothing; closed when it goes.
struct IdleConnection {
  explicit IdleConnection(std::uint16_t port) : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~IdleConnection() { ::close(fd); }
  int fd;
};

struct GoogleTest : ::testing::Test {
  GoogleTest() {
    fake.set_google_client_id("client-123");
    fake.allow_google("g-code", "gina@example.org");
    pc.engine->sign_in().with_google_authorize_for_testing("https://accounts.example.test/o/oauth2/v2/auth");
  }
  // Starts the sign-in on its own thread; the query of the address it opened.
  std::future<Result<Json>> start(testing::Form& query, Opened& by) {
    // The call blocks until the redirect comes, so it needs its own thread. Waiting for the
    // address also makes sure the redirect's port is known before the test sends anything to it.
    auto running = std::async(std::launch::async, [this] { return pc.call("google_sign_in"); });
    const std::string address = by.address.get_future().get();
    EXPECT_EQ(address.rfind("https://accounts.example.test/o/oauth2/v2/auth?", 0), 0u) << address;
    query = testing::parse_form(address.substr(address.find('?') + 1));
    return running;
  }
  static std::uint16_t port_of(const testing::Form& query) {
    const std::string& uri = query.at("redirect_uri");
    return static_cast<std::uint16_t>(std::stoi(uri.substr(std::string("http://127.0.0.1:").size())));
  }

  // The order matters: pc is built from the two members above it and is destroyed before them, so
  // its server and its opener stay alive as long as it does.
  FakeAccountServer fake;
  Opened opened;
  Computer pc{fake, opened.opener()};
};

TEST_F(GoogleTest, SignsInThroughTheRedirectWhateverComesFirst) {
  testing::Form query;
  auto running = start(query, opened);
  const std::uint16_t port = port_of(query);
  EXPECT_EQ(query.at("redirect_uri"), "http://127.0.0.1:" + std::to_string(port) + "/callback");
  EXPECT_EQ(query.at("client_id"), "client-123");
  EXPECT_EQ(query.at("scope"), "openid email");
  EXPECT_EQ(query.at("prompt"), "select_account");
  EXPECT_EQ(query.at("code_challenge_method"), "S256");
  EXPECT_EQ(query.at("state").size(), 32u);
  EXPECT_EQ(query.at("nonce").size(), 32u);
  // The code is good only with the verifier of the challenge this browser saw.
  fake.allow_google("g-code", "gina@example.org", query.at("code_challenge"));

  IdleConnection idle(port);  // says nothing while the real redirect arrives
  // None of the next three requests may end the sign-in. The wrong state gets 404 even with a good
  // code, and the POST gets no reply at all even with the right state; the real redirect after
  // them must still be served.
  EXPECT_NE(get(port, "/favicon.ico").find("404 Not Found"), std::string::npos);
  EXPECT_NE(get(port, "/callback?state=wrong&code=g-code").find("404 Not Found"), std::string::npos);
  EXPECT_EQ(testing::raw_exchange(port, "POST /callback?state=" + query.at("state") + "&code=g-code HTTP/1.1\r\n\r\n"), "");
  const std::string page = get(port, "/callback?state=" + query.at("state") + "&code=g-code");
  EXPECT_NE(page.find("200 OK"), std::string::npos);
  EXPECT_NE(page.find("<title>All done \xc2\xb7 Velmio</title>"), std::string::npos);
  EXPECT_NE(page.find("<link rel=\"icon\" href=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);  // a PNG
  std::ifstream tokens(VELMIO_SOURCE_DIR "/ui/src/styles/tokens.css");
  const std::string sheet((std::istreambuf_iterator<char>(tokens)), std::istreambuf_iterator<char>());
  // find() with an empty string succeeds on any page, so a sheet that couldn't be read would make
  // the next check pass for nothing.
  ASSERT_FALSE(sheet.empty());
  EXPECT_NE(page.find(sheet), std::string::npos);  // the front end's own tokens, as written
  EXPECT_NE(page.find("You can close this tab and go back to Velmio."), std::string::npos);

  auto r = running.get();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Json{{"state", "needs_setup"}}));
  EXPECT_EQ(pc.row()->email, "gina@example.org");

  const auto sent = fake.requests().back();
  ASSERT_EQ(sent.path, "/auth/google");
  const auto body = nlohmann::ordered_json::parse(sent.body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "code_verifier", "commitment", "device_name", "nonce",
                                            "redirect_uri", "returns"}));
  EXPECT_EQ(body["code"], "g-code");
  EXPECT_EQ(body["nonce"], query.at("nonce"));
  EXPECT_EQ(body["redirect_uri"], query.at("redirect_uri"));
  // The browser's address carried the challenge; the verifier itself goes in this body. The fake
  // was told the challenge above, so the sign-in succeeds only if the two belong together.
  EXPECT_EQ(body["code_verifier"].get<std::string>().size(), 64u);
}

TEST_F(GoogleTest, EndsAsCancelledOrTimedOut) {
  {  // the browser comes back without a code
    testing::Form query;
    auto running = start(query, opened);
    const std::string page = get(port_of(query), "/callback?state=" + query.at("state") + "&error=access_denied");
    EXPECT_NE(page.find("Sign-in stopped"), std::string::npos);
    auto r = running.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "cancelled");
  }
  {  // google_cancel
    Opened again;
    Computer other(fake, again.opener());
    auto running = std::async(std::launch::async, [&] { return other.call("google_sign_in"); });
    (void)again.address.get_future().get();
    // The address has been opened by now, so there is a running sign-in for this call to end.
    // Without that wait the cancel could arrive first.
    EXPECT_EQ(*other.call("google_cancel"), (Json{{"cancelled", true}}));
    auto r = running.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "cancelled");
  }
  {  // a second sign-in ends the first
    std::promise<std::string> first_open, second_open;
    // A plain int is enough: the second sign-in starts only after the first address was received,
    // so the two openings can't overlap. That wait also fixes which sign-in is the first.
    int opened_count = 0;
    Computer twice(fake, [&](std::string_view a) -> Result<void> {
      (++opened_count == 1 ? first_open : second_open).set_value(std::string(a));
      return {};
    });
    auto first = std::async(std::launch::async, [&] { return twice.call("google_sign_in"); });
    (void)first_open.get_future().get();
    auto second = std::async(std::launch::async, [&] { return twice.call("google_sign_in"); });
    auto r = first.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "cancelled");
    const std::string address = second_open.get_future().get();
    const auto query = testing::parse_form(address.substr(address.find('?') + 1));
    (void)get(port_of(query), "/callback?state=" + query.at("state") + "&code=g-code");
    EXPECT_TRUE(second.get());
  }
  {  // the wait's limit
    Opened late;
    Computer slow(fake, late.opener());
    // Nobody visits the redirect, so the 300 ms run out and the call can be made on this thread.
    // The code is google_timeout, unlike the cancelled of the blocks above.
    slow.engine->sign_in().with_limits_for_testing(std::chrono::milliseconds(300), {});
    auto r = slow.call("google_sign_in");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "google_timeout");
    EXPECT_EQ(r.error().message(), "Google sign-in took too long. Please try again.");
  }
}

TEST_F(GoogleTest, OptionsAndRefusals) {
  EXPECT_EQ(*pc.call("auth_options"), (Json{{"google", true}}));
  Computer no_browser(fake);
  EXPECT_EQ(*no_browser.call("auth_options"), (Json{{"google", false}}));
  auto r = no_browser.call("google_sign_in");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "This app can't open a browser.");
  // This computer has an opener but is pointed away from the fake server. Asking for the options
  // must answer google false instead of failing.
  Computer offline(fake, opened.opener(), "http://127.0.0.1:9");
  EXPECT_EQ(*offline.call("auth_options"), (Json{{"google", false}}));

  // The same computer answered true a few lines above, so the answer has to follow the server's
  // present setting and not an earlier reply.
  fake.set_google_client_id(std::nullopt);
  EXPECT_EQ(*pc.call("auth_options"), (Json{{"google", false}}));
  r = pc.call("google_sign_in");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "google_off");
  EXPECT_EQ(r.error().message(), "Sign in with Google isn't available yet. Use your email instead.");
}

}  // namespace
}  // namespace velmio
